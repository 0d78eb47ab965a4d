// The program's start on the desktop: the command line, the display check and the player's
// settings, all settled before the game's entry runs (the game itself reads no arguments).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Backend.h"
#include "platform/Desktop.h"
#include "platform/Files.h"
#include "platform/Window.h"

#ifndef POKOPEN_VERSION
#define POKOPEN_VERSION "unknown"
#endif

namespace plat {
namespace {

constexpr const char* kUsage =
    "Usage: pokopen [OPTION]...\n"
    "Play ぽこぺんぱらりんぐ, a puzzle adventure for one player.\n"
    "\n"
    "Options:\n"
    "  --fullscreen     play in full screen (remembered for the next start)\n"
    "  --window         play in a window (remembered for the next start)\n"
    "  --lang CODE      play in this language this time: ja (Japanese) or the code of\n"
    "                   a translation (en, fr, pt_BR, ...)\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "In the game: Esc or the gamepad's Start button opens the pause menu (volumes, full\n"
    "screen, scaling, language, quit); F11 or Alt+Enter switches full screen; the arrow keys or a\n"
    "gamepad move the cursor, Enter, Space or the A button click.\n"
    "Settings: $XDG_CONFIG_HOME/pokopen/settings.ini (by default ~/.config/pokopen/).\n"
    "Without a display: POKOPEN_PLATFORM=headless runs the game on a virtual clock.\n";

// A code as the game's catalogues are named ("fr", "pt_BR"), never anything that could
// name a path outside the content folder.
bool IsCatalogueCode(const std::string& code) {
  size_t letters = code.find('_');
  if (letters == std::string::npos) letters = code.size();
  if (letters < 2 || letters > 3) return false;
  for (size_t i = 0; i < letters; ++i)
    if (code[i] < 'a' || code[i] > 'z') return false;
  if (letters == code.size()) return true;
  return code.size() == letters + 3 && code[letters + 1] >= 'A' && code[letters + 1] <= 'Z' &&
         code[letters + 2] >= 'A' && code[letters + 2] <= 'Z';
}

bool HasCatalogue(const std::string& code) {
  return IsCatalogueCode(code) && FileExists((code + "/pokopen.mo").c_str());
}

// The languages the content folder has catalogues for, for the refusal of a wrong one.
std::string LanguagesOffered() {
  std::vector<std::string> codes = {"ja"};
  FindResult r;
  if (Find* f = FindFirst("*", &r)) {
    do {
      if (r.directory && HasCatalogue(r.name)) codes.push_back(r.name);
    } while (FindNext(f, &r));
    FindClose(f);
  }
  std::sort(codes.begin() + 1, codes.end());
  std::string out;
  for (const std::string& c : codes) out += (out.empty() ? "" : ", ") + c;
  return out;
}

struct Options {
  // Null when the option was not given; otherwise it points into argv, so it needs no copy and
  // stays valid while the program runs.
  const char* lang = nullptr;
  int fullscreen = -1;  // -1 as saved, 0 window, 1 full screen
};

// 0 to run, or the exit code plus 1 (so that exit code 0 can be returned too).
int ParseArguments(int argc, char** argv, Options* o) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
      continue;
    }
    if (!optionsEnd && (a == "--help" || a == "-h")) {
      std::fputs(kUsage, stdout);
      return 1;
    }
    if (!optionsEnd && (a == "--version" || a == "-V")) {
      std::printf("pokopen %s\n", POKOPEN_VERSION);
      return 1;
    }
    if (!optionsEnd && a == "--fullscreen") {
      o->fullscreen = 1;
      continue;
    }
    if (!optionsEnd && a == "--window") {
      o->fullscreen = 0;
      continue;
    }
    if (!optionsEnd && (a == "--lang" || a.rfind("--lang=", 0) == 0)) {
      const char* value = a == "--lang" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 7;
      if (!value || (std::strcmp(value, "ja") != 0 && !HasCatalogue(value))) {
        std::fprintf(stderr, "pokopen: --lang takes one of: %s\nTry 'pokopen --help' for more information.\n",
                     LanguagesOffered().c_str());
        return 3;
      }
      o->lang = value;
      continue;
    }
    if (!optionsEnd && a.size() > 1 && a[0] == '-')
      std::fprintf(stderr, "pokopen: unknown option '%s'\n", argv[i]);
    else
      std::fprintf(stderr, "pokopen: unexpected argument '%s' (the game takes no files)\n", argv[i]);
    std::fputs("Try 'pokopen --help' for more information.\n", stderr);
    return 3;
  }
  return 0;
}

void ApplyLanguage(const Options& o, const DesktopSettings& saved) {
  if (o.lang) {
    setenv("POKOPEN_LANG", o.lang, 1);
    return;
  }
  const char* env = std::getenv("POKOPEN_LANG");
  if (env && *env) return;
  if (saved.language != kFollowDesktop && IsLanguageCode(saved.language))
    setenv("POKOPEN_LANG", saved.language.c_str(), 1);
}

}  // namespace

int RunProgram(int argc, char** argv, int (*gameEntry)()) {
  Options o;
  if (int r = ParseArguments(argc, argv, &o)) return r - 1;
  if (!IsHeadless()) {
    std::string why;
    if (!DesktopDisplayAvailable(&why)) {
      std::fprintf(stderr,
                   "pokopen: no display was found (%s); run it on a desktop, or without a window "
                   "with POKOPEN_PLATFORM=headless\n", why.c_str());
      return 255;
    }
    // Only the desktop keeps the player's settings; headless runs leave them alone.
    UseSettingsFile(DefaultSettingsPath());
  }
  // Read only after the settings file has been chosen above, so that the saved values are the ones
  // compared and passed on.
  DesktopSettings s = CurrentSettings();
  ApplyLanguage(o, s);
  // Settings are changed only when the option differs from what is saved; -1 fails the first test
  // and leaves them alone.
  if (o.fullscreen >= 0 && bool(o.fullscreen) != s.fullscreen) {
    s.fullscreen = o.fullscreen != 0;
    ChangeSettings(s);
  }
  return gameEntry();
}

}  // namespace plat
