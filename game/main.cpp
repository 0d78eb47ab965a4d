// The program's entry: everything happens in the game's entry routine.
#include "Game.h"

int main() { return GameMain(); }
