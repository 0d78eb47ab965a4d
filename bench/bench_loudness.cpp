// Loudness of the game's sound as the game plays it, measured as broadcasters do (EBU R128,
// ITU-R BS.1770, with libebur128) over the headless platform's capture of the mix:
//  - each music piece, played with PlayMusicFile after the game's own volume calls:
//    integrated loudness (goal: -18 LUFS within 2 LU) and true peak;
//  - each sound effect at the game's own volume: its momentary (400 ms) loudness, which
//    should stand at least 3 LU above the music under it (the loudest MIDI piece's
//    short-term loudness at its median); the short-term (3 s) figure beside it;
//  - a whole level-3 playthrough's mix: true peak (goal: at most -1 dBTP).
// Not a timing benchmark: it prints its figures beside their goals and exits.
#include <ebur128.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Assets.h"
#include "AutoPlayer.h"
#include "Common.h"
#include "Engine.h"
#include "Game.h"
#include "TestSupport.h"
#include "platform/Headless.h"
#include "platform/MidiSequencer.h"

using namespace testsupport;
namespace hl = plat::headless;

namespace {

constexpr double kTarget = -18.0, kTolerance = 2.0, kPeakGoal = -1.0, kEffectMargin = 3.0;

struct Meter {
  ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_M |
                                                 EBUR128_MODE_TRUE_PEAK);
  double maxShort = -HUGE_VAL, maxMomentary = -HUGE_VAL;
  std::vector<double> shorts;
  ~Meter() { ebur128_destroy(&st); }
  // Fed in 100 ms blocks so the short-term and momentary figures are sampled as they move.
  void Add(const int16_t* s, size_t frames) {
    for (size_t at = 0; at < frames; at += 4410) {
      size_t n = std::min<size_t>(4410, frames - at);
      ebur128_add_frames_short(st, s + at * 2, n);
      double v;
      if (ebur128_loudness_shortterm(st, &v) == EBUR128_SUCCESS && std::isfinite(v)) {
        maxShort = std::max(maxShort, v);
        shorts.push_back(v);
      }
      if (ebur128_loudness_momentary(st, &v) == EBUR128_SUCCESS && std::isfinite(v))
        maxMomentary = std::max(maxMomentary, v);
    }
  }
  double Integrated() {
    double v = -HUGE_VAL;
    ebur128_loudness_global(st, &v);
    return v;
  }
  double TruePeakDb() {
    double peak = 0;
    for (unsigned c = 0; c < 2; ++c) {
      double p = 0;
      if (ebur128_true_peak(st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
    }
    return peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
  }
  double MedianShort() {
    if (shorts.empty()) return -HUGE_VAL;
    std::vector<double> v = shorts;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

// Moves the game's clock one frame at a time, the pump dispatching the music's notifications.
void Frames(int n) {
  for (int i = 0; i < n; ++i) {
    hl::AdvanceClockUs(16667);
    PumpMessages();
  }
}

const char* const kPieces[] = {"music//op.mid",   "music//talk1.mid",    "music//talk2.mid", "music//paz1.mid",
                               "music//paz2.mid", "music//gameover.mid", "music//end.mp3"};

double g_loudestMusicShort = -HUGE_VAL;  // the loudest piece's median short-term loudness
bool g_allMet = true;

void MeasurePieces() {
  std::printf("Music as the game plays it (goal: %.0f LUFS +- %.0f LU integrated)\n", kTarget, kTolerance);
  std::printf("  %-22s %10s %10s %12s %9s  %s\n", "piece", "LUFS", "LU off", "short med.", "dBTP", "");
  for (const char* piece : kPieces) {
    if (PlayMusicFile(piece, kPlayBackground) != 0) {
      std::printf("  %-22s could not be played\n", piece);
      g_allMet = false;
      continue;
    }
    hl::TakeCapturedAudio();
    Meter m;
    for (int second = 0; second < 240 && IsMusicPlaying() == 1; ++second) {
      Frames(60);
      std::vector<int16_t> s = hl::TakeCapturedAudio();
      m.Add(s.data(), s.size() / 2);
    }
    StopMusicPlayback();
    Frames(120);
    hl::TakeCapturedAudio();
    const double lufs = m.Integrated(), off = lufs - kTarget;
    const bool met = std::fabs(off) <= kTolerance;
    g_allMet = g_allMet && met;
    // Effects play over the MIDI pieces (the ending takes no clicks that sound).
    if (!std::strstr(piece, ".mp3")) g_loudestMusicShort = std::max(g_loudestMusicShort, m.MedianShort());
    std::printf("  %-22s %10.1f %+10.1f %12.1f %9.1f  %s\n", piece, lufs, off, m.MedianShort(), m.TruePeakDb(),
                met ? "met" : "NOT MET");
  }
}

void MeasureEffects() {
  std::printf("\nSound effects at the game's volumes over silence (goal: momentary >= %.1f LUFS, the loudest "
              "MIDI piece's median short-term + %.0f LU)\n",
              g_loudestMusicShort + kEffectMargin, kEffectMargin);
  std::printf("  %-6s %12s %12s %9s  %s\n", "effect", "short-term", "momentary", "dBTP", "");
  for (int i = 0; i < 18; ++i) {
    hl::TakeCapturedAudio();
    PlayEffect(i);
    Frames(180);
    std::vector<int16_t> s = hl::TakeCapturedAudio();
    Meter m;
    m.Add(s.data(), s.size() / 2);
    // Most effects last well under the 3 s of the short-term window, which would measure
    // them diluted by the silence after them: the momentary (400 ms) loudness is theirs.
    const bool met = m.maxMomentary >= g_loudestMusicShort + kEffectMargin;
    g_allMet = g_allMet && met;
    std::printf("  %-6d %12.1f %12.1f %9.1f  %s\n", i, m.maxShort, m.maxMomentary, m.TruePeakDb(),
                met ? "met" : "NOT MET");
  }
}

// A whole level-3 playthrough, its mix written by the capture to a WAV file and read back.
void MeasurePlaythrough(const std::string& wav) {
  FILE* f = std::fopen(wav.c_str(), "rb");
  if (!f) {
    std::printf("\nWhole playthrough: no capture\n");
    g_allMet = false;
    return;
  }
  std::fseek(f, 44, SEEK_SET);
  Meter m;
  std::vector<int16_t> block(2 * 44100);
  size_t n, total = 0;
  while ((n = std::fread(block.data(), 4, 44100, f)) > 0) {
    m.Add(block.data(), n);
    total += n;
  }
  std::fclose(f);
  const double peak = m.TruePeakDb();
  const bool met = peak <= kPeakGoal;
  g_allMet = g_allMet && met;
  std::printf("\nWhole playthrough, difficulty 3 (%.0f s of mix): true peak %.1f dBTP (goal: <= %.0f) %s; "
              "integrated %.1f LUFS\n",
              total / 44100.0, peak, kPeakGoal, met ? "met" : "NOT MET", m.Integrated());
}

}  // namespace

int main() {
  char folder[] = "/tmp/pokopen-loudness-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string wav = std::string(folder) + "/playthrough.wav";
  // The capture is made with the first headless session: the playthrough's.
  setenv("POKOPEN_AUDIO_OUT", wav.c_str(), 1);
  {
    GameSession session("bench-loudness-playthrough", true);
    if (session.started() != 0) return 1;
    hl::SetMaxFrames(0);
    AutoPlan plan;
    plan.difficulty = 3;
    AutoPlayer player(&session, plan);
    g_game.SceneCode = kSceneTitle;
    RunSceneLoop();
  }
  unsetenv("POKOPEN_AUDIO_OUT");
  const char* font = plat::MciSoundFontPath();
  std::printf("SoundFont: %s\n\n", font ? font : "(none)");
  {
    GameSession session("bench-loudness", true);
    if (session.started() != 0) return 1;
    hl::SetAudioCapture(true);
    MeasurePieces();
    MeasureEffects();
  }
  MeasurePlaythrough(wav);
  std::remove(wav.c_str());
  rmdir(folder);
  std::printf("\n%s\n", g_allMet ? "All loudness goals met." : "Some loudness goals are not met.");
  return 0;
}
