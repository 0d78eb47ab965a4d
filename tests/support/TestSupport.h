// Shared helpers for the test programs.
#pragma once
#include <string>

namespace testsupport {
// A fresh empty folder under the build tree, made the current directory while the
// object lives.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

std::string SourceDir();   // the repository
std::string SharedDir();   // the shared folder beside it (conformance suites)
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
}  // namespace testsupport

namespace testsupport {
// Selects the headless platform with a fresh virtual clock and no queued input, and makes
// the single-instance lock private to this process.
void UseHeadless();
// UseHeadless, then the game's own start-up settings and StartEngine; the result of it.
int StartHeadlessEngine(const char* caption = "test window");
// Runs a program and returns its exit status (-1 when it could not run); stderr output
// goes to *errors when given.
int RunProgram(const std::string& commandLine, std::string* errors = nullptr);
std::string BinaryDir();
}  // namespace testsupport
