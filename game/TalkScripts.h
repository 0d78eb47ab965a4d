// The dialogue of every talk scene, as constant data. Pure data: no engine calls.
#pragma once

// One spoken line. closeUp is a picture index of the speaker's expressions; the leads share
// one order of moods (normal, happy, surprised, troubled, angry) so lines pick them alike.
struct TalkLine { int speaker; int closeUp; const char* text; };   // speaker: 0 left (the lead), 1 right (the visitor), 2 middle

// mode: 0 normal, 1 the visitor leaves at once, 2 the final knock-away. third: picture of a
// middle character, 0 for none. Texts are code-page 932 bytes, one window line each.
struct TalkScript { int difficulty, stage, variant; int mode; int third; const TalkLine* lines; int count; };

// The script of one scene (variant 0 before the stage, 1 after), or null when there is none.
const TalkScript* FindTalkScript(int difficulty, int stage, int variant);
