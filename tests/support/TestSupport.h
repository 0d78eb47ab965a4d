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
