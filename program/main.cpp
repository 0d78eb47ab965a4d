// The program's entry: the desktop's start-up (command line, display, settings), then the
// game's entry routine, where everything else happens.
#include "Game.h"
#include "platform/Desktop.h"

int main(int argc, char** argv) { return plat::RunProgram(argc, argv, GameMain); }
