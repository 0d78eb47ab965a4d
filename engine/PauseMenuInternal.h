// The pause menu's lines as it lays them out, for the test that measures them with the real
// faces.
#pragma once
#include <string>
#include <vector>

struct PauseMenuLine {
  std::string text;
  int room = 0;         // the width of its box
  int width = 0;        // its width at the size it is drawn at
  int size = 0;         // that size
  bool fits = false;    // it fits its box at a size the menu draws (else it is cut by the box)
  bool shrunk = false;  // drawn smaller than the menu's size for that kind of line
};

// Every line the menu can show with the texts set now: the title, the rows' labels, their
// values (a volume as "100%"), every language's name in its own face, the note, the
// question and its answers. Needs the graphics started.
std::vector<PauseMenuLine> MeasurePauseMenuLines();
