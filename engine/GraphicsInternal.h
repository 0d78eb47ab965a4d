// What the graphics area's three files share: the screen and device record
// (GraphicsBase.cpp), the graph records (Graph.cpp) and the vertex batch with the cached
// device states (Graphics2D.cpp). The text area reaches graphs through the calls at the end.
#pragma once
#include <cstdint>

#include "Handle.h"
#include "engine/BaseImage.h"
#include "platform/Raster.h"

// --- screens and the device (GraphicsBase.cpp) ------------------------------------------------

// Format table slots: which device format each kind of texture and surface uses.
enum FormatSlot {
  kSlotColor16 = 0,
  kSlotColor32 = 1,
  kSlotAlpha16 = 2,
  kSlotAlpha32 = 3,
  kSlotAlphaTest16 = 4,
  kSlotAlphaTest32 = 5,
  kSlotDxt1 = 6,  // 6 to 10: DXT1 to DXT5
  kSlotRender16 = 11,
  kSlotRender32 = 12,
  kSlotRenderAlpha32 = 13,
  kSlotRenderCurrent = 14,
  kSlotAlphaTestCurrent = 15,
  kSlotZBuffer = 16,
  kFormatSlotCount = 17,
};

// Set before StartGraphics and kept for the whole run.
struct ScreenSettings {
  int width = 0, height = 0;  // 0 = 640 x 480
  int colorDepth = 0;         // 0 = 16; window mode takes the desktop's
  int refreshRate = 0;
  int waitVSync = 1;
  int clearRed = 0, clearGreen = 0, clearBlue = 0;
};

struct GraphicsSystem {
  int started = 0;
  raster::Device* device = nullptr;
  raster::Surface* backBuffer = nullptr;
  raster::Surface* zBuffer = nullptr;
  int zWidth = 0, zHeight = 0;
  int zTouched = 0;  // a draw with the depth test may have written depth since the last clear
  raster::Format formats[kFormatSlotCount] = {};
  int maxTextureWidth = 0, maxTextureHeight = 0, maxTextureSize = 0;
  int blendOperation = 0, tempRegister = 0, squareTexturesOnly = 0;
  uint32_t vertexShaderVersion = 0, pixelShaderVersion = 0;
  int64_t refreshPeriodUs = -1;  // -1: not measured
  uint64_t lastVBlankUs = 0;
  int frameTimeMs = 0;
  int backBufferLock = 0;  // read the back buffer by locking it (faster here)
  plat::Rect lastSource{};
  // Draw target and draw region.
  int target = -2;
  int targetWidth = 0, targetHeight = 0;
  int regionLeft = 0, regionTop = 0, regionRight = 0, regionBottom = 0;
  float regionLeftF = 0, regionTopF = 0, regionRightF = 0, regionBottomF = 0;
  int regionEmpty = 0;
};

extern ScreenSettings g_screen;
extern GraphicsSystem g_gfx;

int GetScreenColorDepth();
// Whether drawing can reach a device now (graphics started and a device present).
inline bool GraphicsReady() { return g_gfx.started && g_gfx.device; }

// --- graphs (Graph.cpp) -----------------------------------------------------------------------

// One power-of-two texture of an image.
struct GraphTile {
  raster::Texture* texture;
  raster::Surface* surface;       // top level; drawable images are drawn into it
  int x, y;                       // position in the picture
  int usedWidth, usedHeight;      // the part of the texture the picture covers
  int textureWidth, textureHeight;
};

// One picture, shared by every graph cut from it.
struct GraphImage {
  int refs;
  int formatSlot;
  uint8_t hardware, alphaChannel, drawable, software, systemCopy, compression, mipLevels,
      alphaTest, colorDepth, special;
  uint8_t palette;
  uint32_t transparentColor;  // 0x00RRGGBB at creation
  int width, height;
  int tileColumns, tileRows;
  int tileCount;
  GraphTile* tiles;  // tileRows x tileColumns, row by row
};

// The file a graph was loaded from, shared by graphs cut from it.
struct GraphFile {
  int refs;
  char path[1];  // allocated to the path's length
};

// One tile quad of a graph, ready to be placed.
struct GraphEntry {
  int dx, dy;  // offset from the graph's top-left
  int tx, ty;  // offset inside the texture
  int w, h;
  float corner[4][4];  // top-left, top-right, bottom-left, bottom-right: x, y, u, v
  uint8_t aboveDiagonal[4];
  GraphTile* tile;
};

struct GraphRecord {
  HandleRecord header;
  GraphImage* image;
  int movie;  // -1: none
  GraphFile* file;
  int sourceX, sourceY, mirror;
  int x, y, width, height;  // inside the image
  void* work[2];
  int* lostFlag;  // set to 1 when the textures are released (device loss)
  int entryCount;
  GraphEntry* entries;
};

// Graph creation settings, copied into each graph as it is made.
struct GraphSettings {
  uint32_t transparentColor = 0;
  int useTransparentColor = 1;
  int alphaTestGraphs = 1;
  int blankGraphAlpha = 0;
  int drawableMode = 0;
  int colorDepth = 0;      // 0 automatic, 16 or 32
  int maxTextureSize = 0;  // 0 = the device's
  int mipLevels = 0;       // 0 one level, -1 a full chain, n levels
};
extern GraphSettings g_graphSettings;

GraphRecord* LookupGraph(int handle);
void ResetGraphTable();           // graphics start-up, with no graph alive
void ReleaseAllGraphTextures();   // device loss: textures go, records stay
int RecreateAllGraphTextures();   // after the device is back: empty textures
int RestoreGraphsFromFiles();
// Tile sizes of one dimension into out (room for capacity entries); returns the count, or
// -1 when more tiles than that would be needed. MostTextureTiles is always room enough.
int DivideTextureSize(int size, int maxSize, int screenWidth, bool noDivision, bool maxSizeSet,
                      int* out, int capacity);
int MostTextureTiles(int size, int maxSize);

// --- two-dimensional drawing (Graphics2D.cpp) -------------------------------------------------

void ResetDeviceStateCache();   // the device is new: nothing is known about its states
void ApplyDefaultRenderStates();
int CreateVertexBatch();
void ReleaseVertexBatch();
void ResetDrawSettings();
int FlushBatch();
void EndSceneIfOpen();          // flushes first
// Before a texture (and its top surface) is released: the caches must not keep it.
void ForgetResource(raster::Texture* texture, raster::Surface* surface);
void UnbindTexture();
int SetRenderTargetCached(raster::Surface* surface, raster::Surface* depth);
int SetViewportCached(int x, int y, int width, int height);
void SaveDrawSettings(int* mode, int* parameter, int* red, int* green, int* blue);
// Draws a graph mirrored left to right at (x, y); used by the partial and rotated draws.
int DrawGraphMirrored(int x, int y, int handle, int transparent);

// A graph made from a picture in memory (and its alpha companion, or null); no file is
// recorded, so a device loss leaves it cleared.
int CreateGraphFromBaseImage(const BASEIMAGE* picture, const BASEIMAGE* alpha);

// --- for the text area's glyph cache --------------------------------------------------------

// Converts a rectangle of a picture into a graph's textures at (destX, destY) of the graph.
int FillGraphFromImage(const BASEIMAGE* picture, const BASEIMAGE* alpha, const IMAGERECT* source,
                       int destX, int destY, int handle);
// The pixel format of the graph's textures (for a staging image made to match them).
int GetGraphPixelFormat(int handle, PIXELFORMAT* out);
// The flag turns 1 when the graph's textures are lost with the device; null removes it.
int SetGraphLostFlag(int handle, int* flag);
