// The player's desktop settings: a small ini file in the XDG configuration folder, read
// entry by entry so that a damaged or hostile file loses only its bad entries, written
// through the crash-safe writer; and the settings of this run, applied to the mix and to
// the desktop layer's full screen.
#include "platform/Desktop.h"


#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Backend.h"
#include "platform/Files.h"
#include "platform/SoundBuffers.h"

namespace plat {
namespace {

// A settings file is a few lines; anything much larger is not one.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
// Limits the lines LoadSettingsFile prints: a file with 25 bad entries gives 10 messages and then
// one saying that 15 more were ignored.
constexpr size_t kMaxComplaints = 10;

// The lock guards both the settings and the path. It is held just long enough to copy or assign
// them; file access and calls into the backend happen after it is released.
struct State {
  std::mutex lock;
  DesktopSettings settings;
  std::string path;  // "" = kept in memory only
};

State& S() {
  static State s;
  return s;
}

// '\r' counts as blank here because ParseSettings splits at '\n' alone, so a file with CRLF line
// ends would otherwise keep a '\r' on each value and have it refused.
std::string Trim(const std::string& t) {
  size_t a = t.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = t.find_last_not_of(" \t\r");
  return t.substr(a, b - a + 1);
}

// Shows a value from the file in a complaint without letting it spoil the terminal.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  if (text.size() > 40) out += "...";
  return out;
}

bool ParsePercent(const std::string& v, int* out) {
  // Three digits at most keep n within 999, so it cannot overflow. "007" reads as 7, while "0050"
  // is refused for its length.
  if (v.empty() || v.size() > 3) return false;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 100) return false;
  *out = n;
  return true;
}

// Matches exact lower-case spellings; "True" is refused and leaves *out as it was.
bool ParseBool(const std::string& v, bool* out) {
  if (v == "true" || v == "yes" || v == "on" || v == "1") return *out = true, true;
  if (v == "false" || v == "no" || v == "off" || v == "0") return *out = false, true;
  return false;
}

// The word "desktop" is all letters, so it passes as a code and needs no case of its own.
bool ParseLanguage(const std::string& v, std::string* out) {
  if (!IsLanguageCode(v)) return false;
  *out = v;
  return true;
}

bool ParseScaling(const std::string& v, Scaling* out) {
  if (v == "auto") return *out = Scaling::Auto, true;
  if (v == "fit") return *out = Scaling::Fit, true;
  if (v == "pixel") return *out = Scaling::Pixel, true;
  return false;
}

// These names must stay the ones ParseScaling accepts, or a saved choice would be refused at the
// next load.
const char* ScalingName(Scaling s) { return s == Scaling::Fit ? "fit" : s == Scaling::Pixel ? "pixel" : "auto"; }

// One key=value line; false with the reason when the entry is not used.
bool ApplyEntry(const std::string& key, const std::string& value, DesktopSettings* s, std::string* why) {
  bool ok = false;
  // The parsers write to their field on success alone, so a refused value leaves the default, or
  // what an earlier valid line set.
  if (key == "language") ok = ParseLanguage(value, &s->language);
  else if (key == "fullscreen") ok = ParseBool(value, &s->fullscreen);
  else if (key == "scaling") ok = ParseScaling(value, &s->scaling);
  else if (key == "music_volume") ok = ParsePercent(value, &s->musicVolume);
  else if (key == "effects_volume") ok = ParsePercent(value, &s->effectsVolume);
  else return *why = "unknown entry \"" + Printable(key) + "\"", false;
  if (!ok) *why = "\"" + Printable(value) + "\" is not a value for " + key;
  return ok;
}

void ApplyToPlatform(const DesktopSettings& s) {
  SoundMixerSetCategoryVolumes(s.musicVolume, s.effectsVolume);
  detail::GetBackend().SetDesktopScaling(s.scaling);
  detail::GetBackend().SetDesktopFullscreen(s.fullscreen);
}

}  // namespace

// One to 15 ASCII letters, '_' or '-': "pt_BR" passes, "es-419" does not. With no line break or
// '=' possible, FormatSettings can write the code as a single entry.
bool IsLanguageCode(const std::string& code) {
  if (code.empty() || code.size() > 15) return false;
  for (char c : code)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) return false;
  return true;
}

std::string DefaultSettingsPath() {
  const std::string folder = UserFolder("XDG_CONFIG_HOME", ".config");
  return folder.empty() ? "" : folder + "/settings.ini";
}

// Starts from the defaults and overwrites them line by line, so missing keys keep their default
// and the last valid line of a repeated key wins.
DesktopSettings ParseSettings(const std::string& text, std::vector<std::string>* complaints) {
  DesktopSettings s;
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    // Section headings are skipped like remarks, so entries count the same under any heading.
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    std::string why;
    // Splits at the first '='; later ones belong to the value.
    size_t eq = line.find('=');
    if (line.find('\0') != std::string::npos) why = "a line holds a zero byte";
    else if (eq == std::string::npos) why = "\"" + Printable(line) + "\" is not key=value";
    else if (ApplyEntry(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), &s, &why)) continue;
    if (complaints) complaints->push_back("line " + std::to_string(number) + ": " + why);
  }
  return s;
}

// Out-of-range values are replaced on the way out, so the next load accepts them: a volume of 130
// is written as 100, a malformed language as kFollowDesktop. The checked language length and
// clamped volumes also bound the text, which fits the buffer.
std::string FormatSettings(const DesktopSettings& s) {
  char text[512];
  std::snprintf(text, sizeof text,
                "# ぽこぺんぱらりんぐ: the player's settings, written by the game.\n"
                "# language: desktop (follow the desktop) or a language code (ja, en, ...);\n"
                "# scaling: auto (fit in full screen, pixel-perfect in a window), fit or pixel;\n"
                "# volumes in percent.\n"
                "language=%s\nfullscreen=%s\nscaling=%s\nmusic_volume=%d\neffects_volume=%d\n",
                IsLanguageCode(s.language) ? s.language.c_str() : kFollowDesktop, s.fullscreen ? "true" : "false",
                ScalingName(s.scaling),
                std::clamp(s.musicVolume, 0, 100), std::clamp(s.effectsVolume, 0, 100));
  return text;
}

// A file that does not exist gives the defaults silently, as on a first start; one that exists but
// cannot be used gives them with a message.
DesktopSettings LoadSettingsFile(const std::string& path) {
  if (path.empty() || !FileExists(path.c_str())) return DesktopSettings{};
  File* f = FileOpenRead(path.c_str());
  int64_t size = f ? FileSize(f) : -1;
  std::string text;
  // A size of -1 stands for a failed open or a short read. An oversized file is not read at all,
  // and both cases end in the test below.
  if (size >= 0 && size_t(size) <= kMaxSettingsBytes) {
    text.resize(size_t(size));
    if (FileRead(f, text.data(), size) != size) size = -1;
  }
  if (f) FileClose(f);
  if (size < 0 || size_t(size) > kMaxSettingsBytes) {
    std::fprintf(stderr, "pokopen: settings file %s could not be read or is too large; using the defaults\n",
                 path.c_str());
    return DesktopSettings{};
  }
  std::vector<std::string> complaints;
  DesktopSettings s = ParseSettings(text, &complaints);
  for (size_t i = 0; i < complaints.size() && i < kMaxComplaints; ++i)
    std::fprintf(stderr, "pokopen: settings file %s, %s: ignored\n", path.c_str(), complaints[i].c_str());
  if (complaints.size() > kMaxComplaints)
    std::fprintf(stderr, "pokopen: settings file %s: %zu more entries ignored\n", path.c_str(),
                 complaints.size() - kMaxComplaints);
  return s;
}

bool SaveSettingsFile(const std::string& path, const DesktopSettings& settings) {
  if (path.empty()) return false;
  FileMakeFolders(path.substr(0, path.rfind('/')));
  std::string text = FormatSettings(settings);
  // A failed write is reported and leaves the old file in place. ChangeSettings does not look at
  // the result, so the new settings still hold for this run.
  if (FileWriteAtomic(path.c_str(), text.data(), text.size())) return true;
  std::fprintf(stderr, "pokopen: the settings could not be saved to %s\n", path.c_str());
  return false;
}

// Remembers the path for later saves, even when the file does not exist yet. An empty path gives
// the defaults and keeps later changes in memory.
void UseSettingsFile(const std::string& path) {
  DesktopSettings loaded = LoadSettingsFile(path);
  {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.path = path;
    s.settings = loaded;
  }
  ApplyToPlatform(loaded);
}

DesktopSettings CurrentSettings() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.settings;
}

// Settings are applied on each call but saved just when they differ from the current ones, which
// spares a disk write. The path is copied under the lock so that the save can run without it.
void ChangeSettings(const DesktopSettings& settings) {
  std::string path;
  bool changed;
  {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    changed = !(s.settings == settings);
    s.settings = settings;
    path = s.path;
  }
  ApplyToPlatform(settings);
  if (changed && !path.empty()) SaveSettingsFile(path, settings);
}

// Must be called without the lock held, since CurrentSettings and ChangeSettings each take it and
// it is not recursive.
void ToggleFullscreen() {
  DesktopSettings s = CurrentSettings();
  s.fullscreen = !s.fullscreen;
  ChangeSettings(s);
}

}  // namespace plat

namespace plat {
void SetMenuNavigation(bool on) { detail::GetBackend().SetMenuNavigation(on); }
// Reads the backend's own flag, which ApplyToPlatform sets, rather than the stored settings, so no
// lock is taken.
bool DesktopFullscreen() { return detail::GetBackend().desktopFullscreen; }
}  // namespace plat
