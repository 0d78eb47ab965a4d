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

TEST(SaveFile, ReadsAtMostTheCapacityAndReportsTheFullSize) {
  ScratchDir dir("savefile-read");
  WriteFile("data.bin", std::string(30, 'x'));
  char buffer[24] = {};
  EXPECT_EQ(ReadWholeFile("data.bin", buffer, sizeof buffer), 30);
  EXPECT_EQ(std::string(buffer, 24), std::string(24, 'x'));
  EXPECT_EQ(ReadWholeFile("missing.bin", buffer, sizeof buffer), -1);
}
