// Shared helpers for the test programs.
#pragma once
#include <string>
#include <vector>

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
// The sound tests' start: the engine's log gathered into *log (and written into folder), no
// front screen presenting on its own, the sound system up and the audio output captured
// from here on. 0, or -1 when the engine did not start, -2 when the sound system did not.
int StartEngineForSound(std::string* log, const std::string& folder);
// Runs a program and returns its exit status (-1 when it could not run); stderr output
// goes to *errors when given.
int RunProgram(const std::string& commandLine, std::string* errors = nullptr);
std::string BinaryDir();
// The code of every catalogue in po/ (from each file's "Language:" header), sorted: the
// translated editions the build made, which the tests check one by one.
std::vector<std::string> CatalogueLanguages();
}  // namespace testsupport

namespace testsupport {
// The game started on the headless platform the way its entry routine starts it, with its
// assets loaded (from content/ when withContent, else none: every picture and sound -1), in
// a scratch folder. Screens can then be run one by one with input queued by present count.
// Sessions are Japanese, as every test process is unless it sets POKOPEN_LANG itself; a
// translated session ("en", "fr", ...) loads the content with that catalogue and pictures.
class GameSession {
 public:
  explicit GameSession(const std::string& name, bool withContent = false,
                       const char* language = "ja");
  ~GameSession();
  // 0 when started (in a translation: with that edition loaded).
  int started() const { return translationFailed_ ? -2 : started_; }
  // Presents so far; an event queued for present N is seen by the frame after the N-th.
  int64_t presents() const;
  void Move(int64_t present, int x, int y);
  // Move and press at the present, release one present later.
  void Click(int64_t present, int x, int y);
  void Close(int64_t present);
  const std::string& folder() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  int started_ = -1;
  std::string language_;
  bool translationFailed_ = false;
};
}  // namespace testsupport
