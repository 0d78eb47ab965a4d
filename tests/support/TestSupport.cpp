#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir(const std::string& name) {
  previous_ = fs::current_path().string();
  fs::path p = fs::path(POKOPEN_BINARY_DIR) / "scratch" / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  path_ = p.string();
  fs::current_path(p);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

std::string SourceDir() { return POKOPEN_SOURCE_DIR; }
std::string SharedDir() { return POKOPEN_SHARED_DIR; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  // The scratch folder is made by whichever test comes first; a build's first run may start
  // several at once.
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out << data;
}

}  // namespace testsupport

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "Engine.h"
#include "SoundInternal.h"
#include "platform/Headless.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace {
// The machine's locale must not choose the edition a test sees: every test, and every game
// it starts as a program, is Japanese unless the test asks for English itself.
const bool g_languagePinned = [] { return setenv("POKOPEN_LANG", "ja", 1) == 0; }();
// Nor the player's cache (the pieces' own SoundFonts): each test program, and every game it
// starts, begins with an empty one of its own. A benchmark's processes share the one their
// parent made.
const bool g_cachePrivate = [] {
  if (std::getenv("POKOPEN_BENCH_CACHE")) return true;
  const std::string dir = std::string(POKOPEN_BINARY_DIR) + "/scratch/cache-" + std::to_string(::getpid());
  return setenv("XDG_CACHE_HOME", dir.c_str(), 1) == 0;
}();
}  // namespace

namespace testsupport {

void UseHeadless() {
  static std::string lockDir = [] {
    fs::path p = fs::path(POKOPEN_BINARY_DIR) / "scratch" / ("locks-" + std::to_string(::getpid()));
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
    return p.string();
  }();
  setenv("POKOPEN_LOCK_DIR", lockDir.c_str(), 1);
  // No test reads or writes the player's own settings.
  static std::string configDir = [] {
    fs::path p = fs::path(POKOPEN_BINARY_DIR) / "scratch" / ("config-" + std::to_string(::getpid()));
    return p.string();
  }();
  setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
  plat::SelectBackend("headless");
  plat::headless::Reset();
}

int StartHeadlessEngine(const char* caption) {
  UseHeadless();
  SetLogOutput(0);
  SetWindowCaption(caption);
  ChangeWindowMode(1);
  return StartEngine();
}

int StartEngineForSound(std::string* log, const std::string& folder) {
  plat::SetDebugOutputSink([](const char* text, void* user) { *static_cast<std::string*>(user) += text; }, log);
  SetLogOutput(1);
  SetLogFolder(folder.c_str());
  UseHeadless();
  ChangeWindowMode(1);
  if (StartEngine() != 0) return -1;
  if (IsSoundSystemInitialised() != 1) return -2;
  // The front screen's timer would present, and each present moves the clock on.
  SelectDrawTarget(-2);
  PumpMessages();
  plat::headless::SetAudioCapture(true);
  plat::headless::TakeCapturedAudio();
  return 0;
}

int RunProgram(const std::string& commandLine, std::string* errors) {
  std::string errFile = (fs::path(POKOPEN_BINARY_DIR) / "scratch" /
                         ("stderr-" + std::to_string(::getpid()) + ".txt")).string();
  std::string cmd = commandLine + " 2>" + errFile;
  int status = std::system(cmd.c_str());
  if (errors) *errors = ReadFile(errFile);
  std::remove(errFile.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string BinaryDir() { return POKOPEN_BINARY_DIR; }

}  // namespace testsupport

#include "Assets.h"
#include "Game.h"
#include "Language.h"

namespace testsupport {

GameSession::GameSession(const std::string& name, bool withContent, const char* language)
    : dir_(name), language_(language) {
  bool translated = language_ != "ja";
  if (withContent || translated) {
    for (const std::string& sub : {std::string("dat"), std::string("SE"), std::string("music"), std::string("en"),
                                   language_}) {
      fs::path from = fs::path(POKOPEN_SOURCE_DIR) / "content" / sub, to = fs::path(dir_.path()) / sub;
      if (fs::exists(from) && !fs::exists(to)) fs::create_directory_symlink(from, to);
    }
  }
  g_game = GameState();
  started_ = StartHeadlessEngine("ぽこぺんぱらりんぐ");
  if (started_ == 0) {
    SelectDrawTarget(-2);
    if (translated && StartTranslatedEdition(language_) != 0) translationFailed_ = true;
    LoadAssets();
    // The new window's own messages are taken first, as the game's first frames do, so that
    // a test's first click is not held behind them.
    for (int i = 0; i < 4; ++i) PumpMessages();
    // A screen that never leaves ends the test as a failure instead of hanging it.
    plat::headless::SetMaxFrames(presents() + 100000);
  }
}

GameSession::~GameSession() {
  EndTranslatedEdition();
  if (started_ == 0) {
    DeleteAllSounds(0);
    DeleteAllGraphs(0);
    EndEngine();
  }
}

int64_t GameSession::presents() const { return plat::headless::PresentCount(); }

void GameSession::Move(int64_t present, int x, int y) {
  plat::headless::ScriptEvent e;
  e.frame = present;
  e.verb = plat::headless::Verb::Move;
  e.x = x;
  e.y = y;
  plat::headless::QueueEvent(e);
}

void GameSession::Click(int64_t present, int x, int y) {
  Move(present, x, y);
  plat::headless::ScriptEvent e;
  e.frame = present;
  e.verb = plat::headless::Verb::Down;
  plat::headless::QueueEvent(e);
  e.frame = present + 1;
  e.verb = plat::headless::Verb::Up;
  plat::headless::QueueEvent(e);
}

void GameSession::Close(int64_t present) {
  plat::headless::ScriptEvent e;
  e.frame = present;
  e.verb = plat::headless::Verb::Close;
  plat::headless::QueueEvent(e);
}

}  // namespace testsupport

namespace testsupport {
std::vector<std::string> CatalogueLanguages() {
  std::vector<std::string> codes;
  for (const auto& entry : fs::directory_iterator(fs::path(POKOPEN_SOURCE_DIR) / "po")) {
    if (entry.path().extension() != ".po") continue;
    std::string text = ReadFile(entry.path().string());
    const std::string key = "\"Language: ";
    size_t at = text.find(key);
    if (at == std::string::npos) continue;
    size_t end = text.find("\\n", at);
    if (end != std::string::npos) codes.push_back(text.substr(at + key.size(), end - at - key.size()));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}
}  // namespace testsupport
