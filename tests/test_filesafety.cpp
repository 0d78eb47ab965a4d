// The game's files against failing disks and against what another local user may plant:
// a file that cannot be read is never written over, nothing that is not a regular file is
// waited on, writers started at the same moment never undo each other, and the lock and
// temporaries are the player's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Engine.h"
#include "Game.h"
#include "Language.h"
#include "Screens.h"
#include "TestSupport.h"
#include "platform/Desktop.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/Headless.h"
#include "platform/MidiSequencer.h"
#include "platform/Window.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs step; when it has not returned after a long while (an open waiting on a FIFO for a
// writer), the FIFO is opened for writing so that the step can return, and the wait counts
// as the failure it is.
bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& step) {
  std::atomic<bool> done{false}, released{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !done; ++i) usleep(100000);
    if (done) return;
    released = true;
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    while (!done) usleep(10000);
    if (fd >= 0) close(fd);
  });
  step();
  done = true;
  watchdog.join();
  return !released;
}

std::string SaveBytes(int d1, int s1, int d2, int s2, int d3, int s3) {
  std::string out;
  for (int v : {d1, s1, d2, s2, d3, s3})
    for (int i = 0; i < 4; ++i) out += static_cast<char>((uint32_t(v) >> (8 * i)) & 0xFF);
  return out;
}

constexpr int kYesX = 200, kYesY = 270;
constexpr int kRightButtonX = 500, kRightButtonY = 440;
int SlotY(int n) { return 180 + 80 * (n - 1); }

// --- opening for reading ------------------------------------------------------------------

TEST(FileSafety, WhatIsNotARegularFileIsRefusedAtOnceWithOneLine) {
  ScratchDir dir("filesafety-kinds");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  fs::create_directory("folder");
  fs::create_symlink("/dev/null", "device");
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"fifo", "a FIFO"}, {"folder", "a folder"}, {"device", "a device"}};
  for (const Case& c : cases) {
    plat::FileProblem problem;
    plat::File* file = nullptr;
    EXPECT_TRUE(ReturnsWithoutAWriter("fifo", [&] { file = plat::FileOpenRead(c.name, &problem); })) << c.name;
    EXPECT_EQ(file, nullptr) << c.name;
    if (file) plat::FileClose(file);
    EXPECT_FALSE(problem.missing) << c.name;
    EXPECT_EQ(problem.why, std::string(c.kind) + ", not a regular file") << c.name;
    // Without a caller to say it, the file layer says it, once.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ReturnsWithoutAWriter("fifo", [&] { file = plat::FileOpenRead(c.name); })) << c.name;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "pokopen: " + std::string(c.name) + " is " + c.kind + ", not a regular file; it is not read\n");
  }
  plat::FileProblem problem;
  EXPECT_EQ(plat::FileOpenRead("missing", &problem), nullptr);
  EXPECT_TRUE(problem.missing);
}

// The engine's loaders, the settings and the save file all open through the same layer: a
// FIFO in place of any of them is refused instead of hanging the game before its first frame.
TEST(FileSafety, AFifoInPlaceOfAGameFileNeverHangsTheGame) {
  struct Case {
    const char* fifo;  // made in place of this file of the English edition
    const char* said;
  } cases[] = {{"en/pokopen.mo", "en/pokopen.mo is a FIFO"}, {"en/dat/bac.dat", "en/dat/bac.dat is a FIFO"}};
  for (const Case& c : cases) {
    ScratchDir dir("filesafety-fifo-game");
    for (const char* part : {"dat", "SE", "music"}) fs::create_directory_symlink(SourceDir() + "/content/" + part, part);
    fs::create_directories("en/dat");
    fs::copy_file(SourceDir() + "/content/en/pokopen.mo", "en/pokopen.mo");
    for (const auto& e : fs::directory_iterator(SourceDir() + "/content/en/dat"))
      fs::create_symlink(e.path(), "en/dat/" + e.path().filename().string());
    fs::remove(c.fifo);
    ASSERT_EQ(mkfifo(c.fifo, 0600), 0);
    fs::create_directory("lock");
    std::string errors;
    // timeout only ends a game that hangs; a game that does not returns long before.
    const int status = RunProgram("timeout 120 env POKOPEN_PLATFORM=headless POKOPEN_LANG=en POKOPEN_MAX_FRAMES=5 "
                                  "SDL_AUDIODRIVER=dummy POKOPEN_LOCK_DIR=" + dir.path() + "/lock " +
                                  BinaryDir() + "/game/pokopen >/dev/null", &errors);
    EXPECT_EQ(status, 0) << c.fifo << ": " << errors;
    EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
  }
}

// --- the save file ------------------------------------------------------------------------

// A save file that is there but cannot be read still holds the player's slots: the screen
// shows them empty, as for no file, but saving and deleting leave the file as it is, and
// each refusal names the file and why.
TEST(FileSafety, ASaveFileThatCannotBeReadIsNeverWrittenOver) {
  const std::string kept = SaveBytes(2, 3, 3, 5, 1, 4);
  struct Case {
    const char* what;
    int openError, readError;
    bool fifo;
    const char* why;
  } cases[] = {
      {"no permission", EACCES, 0, false, "Permission denied"},
      {"a failing disk", 0, EIO, false, "Input/output error"},
      {"a FIFO", 0, 0, true, "a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    GameSession s("filesafety-save-unreadable");
    if (c.fifo) ASSERT_EQ(mkfifo("savedate.dat", 0600), 0);
    else WriteFile("savedate.dat", kept);
    plat::SetFileFaultForTests("savedate.dat", c.openError, c.readError);
    g_game.Difficulty = 1;
    g_game.Stage = 2;
    int64_t p0 = s.presents();
    s.Click(p0 + 1, kYesX, kYesY);               // save? yes
    s.Click(p0 + 36, 300, SlotY(1));             // into slot 1: refused
    s.Click(p0 + 78, kRightButtonX, kRightButtonY);
    s.Click(p0 + 80, kYesX, kYesY);              // continue
    SaveLoadScreen screen;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ReturnsWithoutAWriter("savedate.dat", [&] { screen.Run(1); })) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    plat::SetFileFaultForTests("savedate.dat", 0, 0);
    EXPECT_EQ(g_game.SceneCode, kSceneTalkBefore) << c.what;
    EXPECT_EQ(screen.slots()[0].difficulty, 1) << c.what << ": the slot in memory keeps the change";
    EXPECT_EQ(screen.slots()[1].difficulty, 0) << c.what << ": the unreadable slots are shown empty";
    if (c.fifo) EXPECT_EQ(RunProgram("test -p savedate.dat"), 0) << c.what;
    else EXPECT_EQ(ReadFile("savedate.dat"), kept) << c.what;
    EXPECT_EQ(RunProgram("ls -A | grep -v -x -e savedate.dat -e dat -e SE -e music -e en | grep ."), 1)
        << c.what << ": stray files";
    EXPECT_NE(out.find(FileErrorMessage()), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(errors.find("pokopen: the save file savedate.dat could not be read (" + std::string(c.why) + ")"),
              std::string::npos) << c.what << ": " << errors;
    EXPECT_NE(errors.find("pokopen: not saved: the save file savedate.dat could not be read (" + std::string(c.why) +
                          ") and is left as it is\n"),
              std::string::npos) << c.what << ": " << errors;
    EndEngine();
  }
}

// With real permissions: only where they are kept (the superuser reads any file).
TEST(FileSafety, ASaveFileWithoutPermissionIsNeverWrittenOver) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads a file of mode 0000; the injected refusal above stands in";
  GameSession s("filesafety-save-mode");
  const std::string kept = SaveBytes(2, 3, 3, 5, 1, 4);
  WriteFile("savedate.dat", kept);
  chmod("savedate.dat", 0);
  g_game.Difficulty = 1;
  g_game.Stage = 2;
  int64_t p0 = s.presents();
  s.Click(p0 + 1, kYesX, kYesY);
  s.Click(p0 + 36, 300, SlotY(1));
  s.Click(p0 + 78, kRightButtonX, kRightButtonY);
  s.Click(p0 + 80, kYesX, kYesY);
  SaveLoadScreen screen;
  screen.Run(1);
  struct stat st {};
  ASSERT_EQ(stat("savedate.dat", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  chmod("savedate.dat", 0600);
  EXPECT_EQ(ReadFile("savedate.dat"), kept);
}

// --- the settings file ----------------------------------------------------------------------

// The settings of a copy that holds the single-instance lock (the headless window takes it).
class SettingsSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("filesafety-settings");
    path_ = dir_->path() + "/config/pokopen/settings.ini";
    fs::create_directories(dir_->path() + "/config/pokopen");
  }
  void TearDown() override {
    EndEngine();
    plat::UseSettingsFile("");
  }
  // The file's settings in use, and one change made to them.
  void ChangeVolume(int volume) {
    testing::internal::CaptureStderr();
    plat::UseSettingsFile(path_);
    plat::DesktopSettings s = plat::CurrentSettings();
    s.musicVolume = volume;
    plat::ChangeSettings(s);
    errors_ = testing::internal::GetCapturedStderr();
  }
  std::unique_ptr<ScratchDir> dir_;
  std::string path_, errors_;
};

TEST_F(SettingsSafety, TheFileKeepsItsModeAndALinkStaysALink) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  for (unsigned mode : {0600u, 0444u, 0640u}) {
    WriteFile(path_, "music_volume=10\n");
    chmod(path_.c_str(), mode);
    ChangeVolume(20);
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(plat::LoadSettingsFile(path_).musicVolume, 20) << std::oct << mode;
    fs::remove(path_);
  }
  // A dotfiles manager's link: the file it leads to is replaced, in its own folder.
  fs::create_directories(dir_->path() + "/dotfiles/pokopen");
  const std::string target = dir_->path() + "/dotfiles/pokopen/settings.ini";
  WriteFile(target, "music_volume=10\n");
  chmod(target.c_str(), 0600);
  fs::create_symlink("../../dotfiles/pokopen/settings.ini", path_);
  ChangeVolume(30);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(fs::read_symlink(path_), "../../dotfiles/pokopen/settings.ini");
  EXPECT_EQ(plat::LoadSettingsFile(target).musicVolume, 30);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_->path() + "/dotfiles/pokopen")) names.push_back(e.path().filename());
  for (const auto& e : fs::directory_iterator(dir_->path() + "/config/pokopen")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.ini", "settings.ini"})) << "temporaries left beside them";
}

// A settings file that is there but cannot be read, or is too large to be one, may hold
// the player's choices: it is never replaced with the defaults and this run's changes.
TEST_F(SettingsSafety, AFileThatCouldNotBeReadIsNeverReplaced) {
  ASSERT_EQ(StartHeadlessEngine(), 0);
  const std::string small = "music_volume=10\nfullscreen=true\n", large = small + std::string(70 * 1024, '#');
  struct Case {
    const char* what;
    const std::string* bytes;  // null: a FIFO
    int openError, readError;
    const char* why;
  } cases[] = {{"no permission", &small, EACCES, 0, "Permission denied"},
               {"a failing disk", &small, 0, EIO, "Input/output error"},
               {"larger than 64 KiB", &large, 0, 0, "it is larger than 64 KiB"},
               {"a FIFO", nullptr, 0, 0, "a FIFO, not a regular file"}};
  for (const Case& c : cases) {
    if (c.bytes) WriteFile(path_, *c.bytes);
    else ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    plat::SetFileFaultForTests(path_.c_str(), c.openError, c.readError);
    EXPECT_TRUE(ReturnsWithoutAWriter(path_, [&] { ChangeVolume(90); })) << c.what;
    plat::SetFileFaultForTests(path_.c_str(), 0, 0);
    EXPECT_EQ(plat::CurrentSettings().musicVolume, 90) << c.what << ": the change holds for this run";
    if (c.bytes) EXPECT_EQ(ReadFile(path_), *c.bytes) << c.what;
    else EXPECT_EQ(RunProgram("test -p " + path_), 0) << c.what;
    EXPECT_EQ(errors_, "pokopen: settings file " + path_ + " could not be read (" + c.why +
                           "); using the defaults, and changes are not saved over it\n") << c.what;
    fs::remove(path_);
  }
  // A missing file is simply made.
  ChangeVolume(40);
  EXPECT_EQ(plat::LoadSettingsFile(path_).musicVolume, 40);
  EXPECT_EQ(errors_, "");
}

// Copies started at the same moment (a double click) each apply the command line; only
// the one that takes the single-instance lock writes, and a change made before it took the
// lock is written when it does.
TEST_F(SettingsSafety, OnlyTheCopyHoldingTheLockWritesTheSettings) {
  UseHeadless();
  ChangeVolume(70);
  EXPECT_FALSE(fs::exists(path_)) << "written before the lock was held";
  SetLogOutput(0);
  SetWindowCaption("settings lock test");
  ChangeWindowMode(1);
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(plat::LoadSettingsFile(path_).musicVolume, 70) << "not written once the lock was held";
  // A second copy, refused by the lock, changes nothing on disk.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EndEngine();  // the child gives up its copy of the window's state, not the parent's lock
    plat::UseSettingsFile(path_);
    plat::DesktopSettings s = plat::CurrentSettings();
    s.musicVolume = 5;
    plat::ChangeSettings(s);
    SetWindowCaption("settings lock test");
    const int started = StartEngine();
    _exit(started == 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0) << "the second copy started";
  EXPECT_EQ(plat::LoadSettingsFile(path_).musicVolume, 70) << "the refused copy wrote the settings";
}

TEST(SettingsWithoutAHome, AreKeptInMemoryAndSaySoOnce) {
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(plat::DefaultSettingsPath(), "");
  testing::internal::CaptureStderr();
  plat::UseSettingsFile(plat::DefaultSettingsPath());
  plat::DesktopSettings s = plat::CurrentSettings();
  s.effectsVolume = 50;
  plat::ChangeSettings(s);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "pokopen: neither XDG_CONFIG_HOME nor HOME names a folder for the settings; they are kept "
                    "in memory for this run only\n");
  EXPECT_EQ(plat::CurrentSettings().effectsVolume, 50);
}

// The superuser writes into a read-only folder, but not past a file-size limit: a write that
// fails even so keeps the old file whole.
TEST(SettingsWrite, AFailedSaveKeepsTheOldFileEvenForTheSuperuser) {
  ScratchDir dir("filesafety-settings-limit");
  const std::string path = dir.path() + "/settings.ini";
  plat::DesktopSettings s;
  s.musicVolume = 10;
  ASSERT_TRUE(plat::SaveSettingsFile(path, s));
  const std::string before = ReadFile(path);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    s.musicVolume = 90;
    _exit(plat::SaveSettingsFile(path, s) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0) << "the save did not fail";
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(RunProgram("ls -A " + dir.path() + " | grep -v '^settings.ini$' | grep ."), 1) << "leftover temporaries";
}

// --- writers at the same moment -----------------------------------------------------------

// Copies started together each write the same file: none may take another's temporary for
// a killed writer's leftover and remove it under it.
TEST(FileSafety, WritersAtTheSameMomentNeverUndoEachOther) {
  ScratchDir dir("filesafety-writers");
  constexpr int kWriters = 3, kWrites = 300;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string bytes(24, char('A' + w));
      int failures = 0;
      for (int i = 0; i < kWrites; ++i)
        failures += WriteWholeFileSafely("savedate.dat", bytes.data(), bytes.size()) != 0;
      _exit(failures > 250 ? 250 : failures);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writes that failed in one writer";
  }
  const std::string now = ReadFile("savedate.dat");
  EXPECT_TRUE(now == std::string(24, 'A') || now == std::string(24, 'B') || now == std::string(24, 'C')) << now;
  EXPECT_EQ(RunProgram("ls -A | grep -v '^savedate.dat$' | grep ."), 1) << "leftover temporary files";
}

// A live writer's temporary stays, a killed one's goes.
TEST(FileSafety, OnlyTemporariesWithoutALiveWriterAreRemoved) {
  ScratchDir dir("filesafety-live-temporary");
  const int live = open(".savedate.dat.Live01", O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);  // as a writer in another process holds it
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string bytes(24, 'S');
    _exit(WriteWholeFileSafely("savedate.dat", bytes.data(), bytes.size()) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(".savedate.dat.Live01")) << "a live writer's temporary was removed";
  close(live);
  const std::string bytes(24, 'T');
  ASSERT_EQ(WriteWholeFileSafely("savedate.dat", bytes.data(), bytes.size()), 0);
  EXPECT_FALSE(fs::exists(".savedate.dat.Live01")) << "a leftover without a writer stayed";
  EXPECT_EQ(ReadFile("savedate.dat"), bytes);
}

// --- the lock and the temporaries of killed runs ------------------------------------------

// Without a runtime folder the lock lives in the temporary folder; another user who made
// its folder first would turn it off. Such a folder is refused in one line and the lock
// kept in the player's own cache folder: a second copy still finds the first.
TEST(FileSafety, ALockFolderThatIsNotThePlayersOwnIsRefused) {
  struct Case {
    const char* what;
    unsigned mode;
    uid_t owner;  // 0: this user
    const char* said;
  } cases[] = {{"open to all", 0777, 0, "others may write into it (mode 0777)"},
               {"another user's", 0700, 12345, "it belongs to user 12345"}};
  for (const Case& c : cases) {
    if (c.owner && geteuid() != 0) continue;  // only the superuser can give a folder away
    ScratchDir dir("filesafety-lock-folder");
    UseHeadless();
    unsetenv("POKOPEN_LOCK_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir.path() + "/cache").c_str(), 1);
    const std::string folder = dir.path() + "/pokopen-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    chmod(folder.c_str(), c.mode);
    if (c.owner) {
      ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
    }
    testing::internal::CaptureStderr();
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetWindowCaption("lock folder test");
    ASSERT_EQ(StartEngine(), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("pokopen: the lock folder " + folder + " is not used: " + c.said), std::string::npos)
        << c.what << ": " << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // A second copy, started now, finds this one.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(plat::WindowOfClassExists("lock folder test") ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0) << c.what << ": the second copy did not find the first";
    EXPECT_TRUE(fs::is_empty(folder)) << c.what << ": the refused folder was used";
    EndEngine();
    unsetenv("TMPDIR");
  }
}

// MIDI temporaries of killed runs are cleared once the lock is held: only the player's own,
// named by this program, of processes that have ended; anyone else's file stays.
TEST(FileSafety, TheMidiTemporariesOfKilledRunsAreClearedAtStart) {
  ScratchDir dir("filesafety-midi-temporaries");
  setenv("TMPDIR", dir.path().c_str(), 1);
  pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended), alive = std::to_string(getppid());
  const std::vector<std::string> cleared = {"tmppokopen-" + dead + "-Ab12Cd.mid", "tmppokopen-" + dead + "-ZZZZZZ.mid"};
  const std::vector<std::string> kept = {"tmppokopen-" + alive + "-Ab12Cd.mid",  // a live copy's
                                         "tmpAb12Cd.mid",                        // another program's
                                         "tmppokopen-" + dead + "-Ab12Cd.txt",
                                         "tmppokopen-" + dead + "-Ab12C.mid",
                                         "tmppokopen-x" + dead + "-Ab12Cd.mid"};
  for (const std::string& name : cleared) WriteFile(name, "MThd");
  for (const std::string& name : kept) WriteFile(name, "MThd");
  fs::create_directory("tmppokopen-" + dead + "-Folder.mid");
  fs::create_symlink("kept-target", "tmppokopen-" + dead + "-LinkAB.mid");
  WriteFile("kept-target", "not ours");
  if (geteuid() == 0) {
    WriteFile("tmppokopen-" + dead + "-Other1.mid", "MThd");
    ASSERT_EQ(chown(("tmppokopen-" + dead + "-Other1.mid").c_str(), 12345, 12345), 0);
  }
  ASSERT_EQ(StartHeadlessEngine(), 0);
  for (const std::string& name : cleared) EXPECT_FALSE(fs::exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(name)) << name;
  EXPECT_TRUE(fs::is_directory("tmppokopen-" + dead + "-Folder.mid"));
  EXPECT_TRUE(fs::is_symlink("tmppokopen-" + dead + "-LinkAB.mid"));
  EXPECT_EQ(ReadFile("kept-target"), "not ours");
  if (geteuid() == 0) {
    EXPECT_TRUE(fs::exists("tmppokopen-" + dead + "-Other1.mid")) << "another user's file";
  }
  // The program's own temporaries carry its mark.
  char path[4096];
  ASSERT_TRUE(plat::MciWriteTemporaryFile("MThd", 4, path, sizeof path));
  EXPECT_EQ(fs::path(path).filename().string().rfind("tmppokopen-" + std::to_string(getpid()) + "-", 0), 0u) << path;
  EXPECT_TRUE(plat::MciDeleteTemporaryFile(path));
  EndEngine();
  unsetenv("TMPDIR");
}

// The headless screenshot is written in place of a link planted at its path, never through it.
TEST(FileSafety, AScreenshotReplacesALinkInsteadOfFollowingIt) {
  ScratchDir dir("filesafety-shot");
  WriteFile("victim.txt", "the player's file");
  fs::create_symlink("victim.txt", "shot.png");
  const uint32_t pixels[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  ASSERT_TRUE(plat::headless::WritePng("shot.png", pixels, 2, 2));
  EXPECT_EQ(ReadFile("victim.txt"), "the player's file");
  EXPECT_FALSE(fs::is_symlink("shot.png"));
  EXPECT_EQ(ReadFile("shot.png").substr(1, 3), "PNG");
}

// The music cache checks its files with the 64-bit xxHash: the published algorithm's values
// (as xxhsum -H64 gives them), over every length the lanes and the tail treat differently.
TEST(CacheDigest, GivesTheReferenceXxHash64) {
  struct Case {
    std::string bytes;
    uint64_t digest;
  } cases[] = {{"", 0xef46db3751d8e999ull},
               {"a", 0xd24ec4f1a98c6e5bull},
               {"abc", 0x44bc2cf5ad770999ull},
               {"message digest", 0x066ed728fceeb3beull},
               {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0xd5000c4ac53d14a0ull}};
  for (const Case& c : cases) EXPECT_EQ(plat::Xxh64(c.bytes.data(), c.bytes.size()), c.digest) << c.bytes;
  // Longer runs of the pattern byte i * 7 + 3.
  for (auto [size, digest] : {std::pair<size_t, uint64_t>{100, 0xa61f8d4c170fe531ull},
                              {1000, 0x5f235fa033f1a3fbull}, {100000, 0x953e8a6a68df79c4ull}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + 3);
    EXPECT_EQ(plat::Xxh64(bytes.data(), bytes.size()), digest) << size;
  }
}

}  // namespace
