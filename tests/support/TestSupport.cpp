#include "TestSupport.h"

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
  std::ofstream out(path, std::ios::binary);
  out << data;
}

}  // namespace testsupport

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "Engine.h"
#include "platform/Headless.h"
#include "platform/Window.h"

namespace testsupport {

void UseHeadless() {
  static std::string lockDir = [] {
    fs::path p = fs::path(POKOPEN_BINARY_DIR) / "scratch" / ("locks-" + std::to_string(::getpid()));
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
    return p.string();
  }();
  setenv("POKOPEN_LOCK_DIR", lockDir.c_str(), 1);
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
