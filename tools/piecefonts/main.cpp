// piecefonts: writes each piece's own SoundFont into the music cache, by the cache's own
// naming and writer, as a play from the whole SoundFont would. The browser edition carries
// these instead of the whole file (scripts/web.sh runs it with POKOPEN_SOUNDFONT_CONTENT set,
// so the names follow the SoundFont's content, and XDG_CACHE_HOME pointing into its package).
//   piecefonts SOUNDFONT PIECE.mid...
#include <cstdio>
#include <string>

#include "platform/MidiSequencer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: piecefonts SOUNDFONT PIECE.mid...\n", stderr);
    return 2;
  }
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    std::string written;
    if (plat::MciWritePieceSoundFont(argv[1], argv[i], &written)) {
      std::printf("%s: %s\n", argv[i], written.c_str());
    } else {
      std::fprintf(stderr, "piecefonts: %s: no SoundFont of its own could be written\n", argv[i]);
      failed = 1;
    }
  }
  return failed;
}
