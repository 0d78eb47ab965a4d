// The save file's crash-safe write: killed at any moment, the file holds the old or the new
// bytes, never a mix, an empty file or a partial one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "Engine.h"
#include "TestSupport.h"

using namespace testsupport;

TEST(SaveFile, KilledWritersLeaveTheOldOrTheNewBytes) {
  ScratchDir dir("savefile-kill");
  const std::string a(24, 'A'), b(24, 'B');
  WriteFile("savedate.dat", a);
  std::mt19937 random(12345);
  for (int round = 0; round < 150; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        const std::string& next = i % 2 ? a : b;
        WriteWholeFileSafely("savedate.dat", next.data(), next.size());
      }
    }
    usleep(200 + random() % 3000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string now = ReadFile("savedate.dat");
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": \"" << now << "\"";
  }
  ASSERT_EQ(WriteWholeFileSafely("savedate.dat", a.data(), a.size()), 0);
  EXPECT_EQ(ReadFile("savedate.dat"), a);
  EXPECT_EQ(RunProgram("ls -A | grep -v '^savedate.dat$' | grep ."), 1) << "leftover temporary files";
}

// A save cut short leaves ".savedate.dat." and six letters or digits; the next save clears
// exactly those and leaves every other file alone.
TEST(SaveFile, TheNextSaveClearsLeftoverTemporariesAndNothingElse) {
  ScratchDir dir("savefile-leftovers");
  const char* stale[] = {".savedate.dat.Ab12Cd", ".savedate.dat.ZZZZZZ", ".savedate.dat.000000"};
  const char* kept[] = {".savedate.dat.Ab12C",  ".savedate.dat.Ab12Cde", "savedate.dat.Ab12Cd",
                        ".savedata.dat.Ab12Cd", ".savedate.dat.ab-1_c",  ".other.dat.Ab12Cd"};
  for (const char* name : stale) WriteFile(name, "left over");
  for (const char* name : kept) WriteFile(name, "someone's");
  ASSERT_EQ(RunProgram("mkdir .savedate.dat.folder && ln -s kept-target .savedate.dat.linkAB"), 0);
  const std::string data(24, 'S');
  ASSERT_EQ(WriteWholeFileSafely("savedate.dat", data.data(), data.size()), 0);
  EXPECT_EQ(ReadFile("savedate.dat"), data);
  for (const char* name : stale) EXPECT_NE(access(name, F_OK), 0) << name;
  for (const char* name : kept) EXPECT_EQ(ReadFile(name), "someone's") << name;
  EXPECT_EQ(RunProgram("test -d .savedate.dat.folder && test -L .savedate.dat.linkAB"), 0);
}

TEST(SaveFile, ReadsAtMostTheCapacityAndReportsTheFullSize) {
  ScratchDir dir("savefile-read");
  WriteFile("data.bin", std::string(30, 'x'));
  char buffer[24] = {};
  EXPECT_EQ(ReadWholeFile("data.bin", buffer, sizeof buffer), 30);
  EXPECT_EQ(std::string(buffer, 24), std::string(24, 'x'));
  EXPECT_EQ(ReadWholeFile("missing.bin", buffer, sizeof buffer), -1);
}
