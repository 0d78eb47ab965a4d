// The game's entry routine, global state and scene loop.
#pragma once

// Starts the engine, loads the assets, runs the scene loop and shuts down.
// Returns the process exit code: 0, or -1 when the engine could not start.
int GameMain();
