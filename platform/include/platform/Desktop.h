// What the player sets on the desktop, beside the game: the settings file, the desktop
// layer's full screen, the volumes of the mix, the pause of the sound while the pause menu
// is open, and the program's start (command line, display check).
//
// Callers: the program's entry (RunProgram), the engine's pause menu, the SDL backend (F11,
// Alt+Enter). The headless platform reads and writes no settings file unless a caller names
// one with UseSettingsFile.
#pragma once
#include <string>
#include <vector>

namespace plat {

// The language setting: "desktop" (follow the desktop's locale) or a language code as the
// game's catalogues are named ("ja", "en", "fr", "pt_BR", "zh_CN", ...).
constexpr const char* kFollowDesktop = "desktop";
// ASCII letters, '_' and '-', 1 to 15 of them: a code that names no catalogue is the game's
// to refuse, but nothing else ever reaches the settings or the environment.
bool IsLanguageCode(const std::string& code);

// How the 640 x 480 picture fills the window: by whole multiples, sharp and with black bars
// (pixel-perfect), or at the largest 4:3 size (fit: a whole-number enlargement, then one
// smooth step to the final size). Auto is fit in full screen and pixel-perfect in a window.
enum class Scaling { Auto, Fit, Pixel };

struct DesktopSettings {
  std::string language = kFollowDesktop;
  bool fullscreen = false;
  Scaling scaling = Scaling::Auto;
  int musicVolume = 100;    // percent of the game's own music volume
  int effectsVolume = 100;  // percent of the game's own effect volumes
  bool operator==(const DesktopSettings&) const = default;
};

// $XDG_CONFIG_HOME/pokopen/settings.ini, or ~/.config/pokopen/settings.ini when that is
// unset or not absolute; "" when neither gives an absolute folder.
std::string DefaultSettingsPath();
// Reads the text of a settings file: every entry that is damaged, unknown or out of range
// is left at its default and named in one line of *complaints.
DesktopSettings ParseSettings(const std::string& text, std::vector<std::string>* complaints);
std::string FormatSettings(const DesktopSettings& settings);
// A missing file gives the defaults silently; complaints go to standard error.
DesktopSettings LoadSettingsFile(const std::string& path);
// Makes the folder (owner only) and replaces the file atomically; false when it failed.
bool SaveSettingsFile(const std::string& path, const DesktopSettings& settings);

// The settings of this run. UseSettingsFile loads the file, applies it and saves every
// later change there; without it the settings live in memory only.
void UseSettingsFile(const std::string& path);
DesktopSettings CurrentSettings();
// Applies volumes and full screen at once and saves them when a file is in use.
void ChangeSettings(const DesktopSettings& settings);
void ToggleFullscreen();

// Whether the desktop has a real display; *why says what SDL found when it has none. Only
// an explicit SDL_VIDEODRIVER accepts SDL's offscreen and dummy drivers.
bool DesktopDisplayAvailable(std::string* why);

// The program's start: answers --help and --version, refuses unknown options (exit 2),
// checks the display, applies the settings and the command line, and runs the game's entry.
int RunProgram(int argc, char** argv, int (*gameEntry)());

}  // namespace plat

namespace plat {
// The pause menu's side of the desktop (the engine calls these while its menu is open).
void SetMenuNavigation(bool on);
bool DesktopFullscreen();
}  // namespace plat
