// Draw screens and page flipping, graph handles backed by textures, and two-dimensional
// drawing with blend modes and brightness.
#pragma once

// Draw screens and page flipping.
int SelectDrawTarget(int target);      // -2 back buffer, -4 front screen, or a drawable graph
int ClearDrawTarget(const int* rect);  // left, top, right, bottom; null = whole target
int FlipPageFrame();                   // present the back buffer at the vertical blank
int SetDrawRegion(int left, int top, int right, int bottom);
int SetWaitForVSync(int on);
int SetClearColor(int red, int green, int blue);
// Screen size and colour depth (0, 16 or 32) for StartGraphics; 0 keeps the default.
int SetScreenMode(int width, int height, int colorDepth);
int GetDrawRegion(int* left, int* top, int* right, int* bottom);
int GetDrawTarget();

// Graphs.
int LoadGraphFile(const char* path, int flag);
int CreateBlankGraph(int width, int height, int ignored);
int CopyTargetToGraph(int x1, int y1, int x2, int y2, int handle, int ignored);
int CreateSubGraph(int x, int y, int width, int height, int sourceHandle);
int DeleteGraphHandle(int handle);
int DeleteAllGraphs(int ignored);
int GetGraphSize(int handle, int* width, int* height);
// Settings copied into each graph as it is made.
int SetTransparentColor(int red, int green, int blue);  // default black
int SetUseTransparentColor(int use);                    // default on
int SetUseAlphaTestGraphs(int use);                     // default on
int SetBlankGraphAlpha(int use);                        // default off
int SetDrawableGraphMode(int on);                       // default off
int SetGraphColorDepth(int depth);                      // 0 automatic, 16 or 32
int SetMaxTextureSize(int size);                        // 0 = the device's, else a power of two
int SetGraphMipmapLevels(int levels);                   // 0 one level, -1 a full chain

// Two-dimensional drawing.
int SetBlendMode(int mode, int parameter);
int SetDrawBrightness(int red, int green, int blue);
int GetBlendMode(int* mode, int* parameter);
int SetDrawMode(int mode);  // 0 nearest point (default), 1 bilinear
int GetDrawBrightness(int* red, int* green, int* blue);
int MakeColorValue(int red, int green, int blue);
int ColorValueToRgb(int color, int* red, int* green, int* blue);
int DrawGraphAt(int x, int y, int handle, int transparent);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int handle, int transparent);
int DrawGraphPart(int x, int y, int sourceX, int sourceY, int width, int height, int handle,
                  int transparent, int mirror);
int DrawGraphRotated(int x, int y, double scale, double angle, int handle, int transparent,
                     int mirror);
int DrawGraphRotatedAbout(int x, int y, int centreX, int centreY, double scale, double angle,
                          int handle, int transparent, int mirror);
int DrawRectangle(int x1, int y1, int x2, int y2, int color, int fill);
