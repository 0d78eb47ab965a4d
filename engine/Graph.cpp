// Graph handles: pictures held in power-of-two textures, named by handles of kind 1. A
// picture is divided into tiles so that no texture exceeds the device's limit and little
// of each texture is wasted; every graph keeps the tile quads it covers ready-made, so
// drawing only adds the position.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "GraphicsInternal.h"
#include "SystemState.h"
#include "engine/File.h"
#include "engine/Graphics.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Window.h"

using raster::Format;

// Builds, fills, divides and deletes graphs, and brings their textures back after a device loss. A
// graph record is a rectangle onto a reference-counted image, and the image owns a grid of texture
// tiles, so several graphs can show parts of one image. Creation runs in a fixed order: take a
// handle, divide the size into tiles, make the textures, build the tile entries, then convert
// pixels into the tiles. When a step before the filling fails, the half-built graph goes through
// normal deletion, which copes with the parts not yet set. After a device loss, textures are
// released and made again inside the same tiles, so the entries pointing at them stay valid, and
// graphs with a recorded file are then decoded and filled again.
GraphSettings g_graphSettings;

namespace {
void ReleaseGraphRecord(HandleRecord* record);
// The table calls back into ReleaseGraphRecord, which gives up what a record holds: its share of
// the image, its entries, work buffers and file record.
HandleTable g_graphTable(kHandleGraph, sizeof(GraphRecord), ReleaseGraphRecord);

// What NewImage needs to choose a texture format and tile layout. compression 1 to 5 selects a DXT
// format and 0 means none; colorDepth only separates 16 from everything else when the format is
// chosen.
struct ImageDesc {
  int alphaChannel = 0, alphaTest = 0, drawable = 0, palette = 0, compression = 0, mipLevels = 1;
  int colorDepth = 32;
};

int LoadGraphBody(const char* path, int flag, int mirror);
int CreateGraphFromImage(const BASEIMAGE* picture, const BASEIMAGE* alpha);
int NewGraph(GraphRecord** out);
GraphImage* NewImage(int width, int height, const ImageDesc& desc);
void LayOutTiles(GraphImage* image, const int* columns, const int* rows);
void DropImage(GraphImage* image);
int CreateImageTextures(GraphImage* image);
void ReleaseImageTextures(GraphImage* image);
int BuildEntries(GraphRecord* graph);
int FillImage(GraphImage* image, const BASEIMAGE* picture, const BASEIMAGE* alpha, const IMAGERECT& source,
              int destX, int destY);
int SetGraphFile(GraphRecord* graph, const char* path);
void ShareGraphFile(GraphRecord* graph, GraphFile* file);
bool PixelFormatOf(Format format, PIXELFORMAT* out);
// The draw target's pixels opened for reading, as a picture.
struct TargetPixels {
  raster::Surface* locked = nullptr;
  // When this is set, locked points to the same surface. When the target was locked directly it
  // stays null, and the target is not ours to release.
  raster::Surface* readBack = nullptr;  // the system-memory copy, when one was needed
  BASEIMAGE view{};
  // Unlocks before releasing, since both pointers may name the same surface. Both are cleared
  // afterwards, so a second call does nothing.
  void Close() {
    if (locked) locked->Unlock();
    if (readBack) readBack->Release();
    locked = readBack = nullptr;
  }
};
int OpenTargetPixels(raster::Surface* target, const plat::Rect& area, TargetPixels* out);
void ConvertIntoEntries(GraphRecord* graph, const BASEIMAGE* picture);
// Translates the setting into a level count for texture creation: 0 becomes 1, -1 becomes 0, and a
// positive count such as 3 passes through.
int MipLevelsFromSetting() {
  int m = g_graphSettings.mipLevels;
  return m == 0 ? 1 : m < 0 ? 0 : m;
}
}  // namespace

// --- creating graphs ----------------------------------------------------------------------------

int LoadGraphFile(const char* path, int flag) { return LoadGraphBody(path, flag, 0); }

int CreateGraphFromBaseImage(const BASEIMAGE* picture, const BASEIMAGE* alpha) {
  if (!GraphicsReady() || !picture || !picture->pixels) return -1;
  if (!g_engine.active) WaitWhileInactive();
  // The pixels are converted into textures during this call and the picture is not kept, so the
  // caller still owns it. No file is recorded either, so RestoreGraphsFromFiles passes this graph
  // over.
  return CreateGraphFromImage(picture, alpha);
}

int CreateBlankGraph(int width, int height, int) {
  if (!GraphicsReady() || width <= 0 || height <= 0) return -1;
  if (!g_engine.active) WaitWhileInactive();
  GraphRecord* graph = nullptr;
  int handle = NewGraph(&graph);
  if (handle == -1) return -1;
  ImageDesc desc;
  desc.alphaChannel = g_graphSettings.blankGraphAlpha;
  // Alpha testing is an alternative to an alpha channel, so it is considered only when the graph
  // has none.
  desc.alphaTest = desc.alphaChannel ? 0 : g_graphSettings.alphaTestGraphs;
  desc.drawable = g_graphSettings.drawableMode;
  desc.mipLevels = MipLevelsFromSetting();
  // An explicit depth setting wins. Otherwise a graph with alpha gets 32 bits whatever the screen
  // uses, and one without follows the screen.
  desc.colorDepth = g_graphSettings.colorDepth ? g_graphSettings.colorDepth
                    : desc.alphaChannel        ? 32
                                               : g_screen.colorDepth;
  graph->image = NewImage(width, height, desc);
  graph->width = width;
  graph->height = height;
  if (!graph->image || CreateImageTextures(graph->image) < 0 || BuildEntries(graph) < 0) {
    // Deleting the handle also frees whatever was already attached, including an image with only
    // some of its textures made.
    DeleteGraphHandle(handle);
    return -1;
  }
  return handle;
}

int CreateSubGraph(int x, int y, int width, int height, int sourceHandle) {
  GraphRecord* source = LookupGraph(sourceHandle);
  // The start must lie inside the source, but the size may run past it and is cut below. A start
  // outside, or an empty size, is refused.
  if (!source || x < 0 || y < 0 || x >= source->width || y >= source->height || width <= 0 || height <= 0)
    return -1;
  // Comparing with the room left, rather than adding x and width, keeps a huge width from
  // overflowing. With a source 100 wide and x = 70, a width of 50 becomes 30.
  if (width > source->width - x) width = source->width - x;
  if (height > source->height - y) height = source->height - y;
  GraphRecord* graph = nullptr;
  int handle = NewGraph(&graph);
  if (handle == -1) return -1;
  source = LookupGraph(sourceHandle);  // the table may have grown
  graph->image = source->image;
  // The new graph takes its own share before anything can fail, so the deletion below gives back
  // exactly that share and the source keeps its image.
  graph->image->refs += 1;
  ShareGraphFile(graph, source->file);
  // Offsets add up, so a sub-graph of a sub-graph still refers directly to the picture file
  // (sourceX, sourceY) and to the shared image (x, y). Starting 10 into a graph that itself starts
  // 500 into the image gives x = 510.
  graph->sourceX = source->sourceX + x;
  graph->sourceY = source->sourceY + y;
  graph->mirror = source->mirror;
  graph->x = source->x + x;
  graph->y = source->y + y;
  graph->width = width;
  graph->height = height;
  if (BuildEntries(graph) < 0) {
    DeleteGraphHandle(handle);
    return -1;
  }
  return handle;
}

// --- filling graphs -----------------------------------------------------------------------------

int CopyTargetToGraph(int x1, int y1, int x2, int y2, int handle, int) {
  GraphRecord* graph = LookupGraph(handle);
  if (!graph || !GraphicsReady()) return -1;
  // The target is about to be read or copied from, so drawing in progress is closed first.
  EndSceneIfOpen();
  // The right and bottom edges are exclusive: x2 may equal the target width, and x2 - x1 is the
  // number of columns copied.
  if (x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || x2 > g_gfx.targetWidth || y2 > g_gfx.targetHeight) return -1;
  // There is no scaling here: the rectangle must match the graph's size exactly. DXT textures are
  // refused because the conversion below writes single pixels.
  if (graph->width != x2 - x1 || graph->height != y2 - y1 || graph->image->compression) return -1;
  raster::Surface* target = g_gfx.backBuffer;
  // When drawing goes into a graph, that graph's first tile is the source; when the lookup finds
  // none, the back buffer stays the source.
  if (GraphRecord* t = LookupGraph(g_gfx.target)) target = t->image->tiles[0].surface;
  plat::Rect area{x1, y1, x2, y2};
  GraphImage* image = graph->image;
  if (image->drawable) {
    // A sub-graph shares its image's texture, so the destination is placed at the graph's position
    // within the image. This path copies between surfaces without converting, so no colour is
    // keyed out.
    plat::Rect dest{graph->x, graph->y, graph->x + graph->width, graph->y + graph->height};
    return g_gfx.device->StretchRect(target, &area, image->tiles[0].surface, &dest, raster::kFilterNone) < 0 ? -1 : 0;
  }
  TargetPixels pixels;
  if (OpenTargetPixels(target, area, &pixels) < 0) return -1;
  // Black (the transparent colour) of the screen becomes transparent in a keyed graph.
  ConvertIntoEntries(graph, &pixels.view);
  pixels.Close();
  return 0;
}

int FillGraphFromImage(const BASEIMAGE* picture, const BASEIMAGE* alpha, const IMAGERECT* source, int destX,
                       int destY, int handle) {
  GraphRecord* graph = LookupGraph(handle);
  if (!graph || !picture || !GraphicsReady()) return -1;
  IMAGERECT r = source ? *source : IMAGERECT{0, 0, picture->width, picture->height};
  // The picture no longer matches the file this graph was loaded from, so the link goes; otherwise
  // a device loss would bring the old file's picture back. Other graphs on the same image keep
  // their own links.
  SetGraphFile(graph, nullptr);
  // Records which picture position falls on the graph's own top left corner: source left 30 drawn
  // at destX 10 gives 20.
  graph->sourceX = r.left - destX;
  graph->sourceY = r.top - destY;
  graph->mirror = 0;
  // Only the graph's own rectangle of a shared image is written.
  if (destX < 0) r.left -= destX, destX = 0;
  // A negative destination skips that much of the source instead. With destY = -10 and top = 0,
  // copying starts at source row 10 and lands on row 0.
  if (destY < 0) r.top -= destY, destY = 0;
  // Cuts the source to the room left in the graph, so neighbouring graphs on a shared image are
  // not overwritten. A rectangle that ends up empty counts as success.
  if (r.right - r.left > graph->width - destX) r.right = r.left + graph->width - destX;
  if (r.bottom - r.top > graph->height - destY) r.bottom = r.top + graph->height - destY;
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  return FillImage(graph->image, picture, alpha, r, graph->x + destX, graph->y + destY);
}

// --- deleting graphs ----------------------------------------------------------------------------

int DeleteGraphHandle(int handle) { return DeleteHandle(&g_graphTable, handle); }

int DeleteAllGraphs(int) { return DeleteAllHandles(&g_graphTable, DeleteGraphHandle); }

// --- queries and settings -----------------------------------------------------------------------

int GetGraphSize(int handle, int* width, int* height) {
  GraphRecord* graph = LookupGraph(handle);
  if (!graph) return -1;
  if (width) *width = graph->width;
  if (height) *height = graph->height;
  return 0;
}

int SetTransparentColor(int red, int green, int blue) {
  // Packed as 0xRRGGBB, each part cut to its low 8 bits. An image copies this value when it is
  // made, so a change affects only images created afterwards.
  g_graphSettings.transparentColor =
      (uint32_t(red & 255) << 16) | (uint32_t(green & 255) << 8) | uint32_t(blue & 255);
  return 0;
}
// The comma operator stores the normalised 0 or 1 and then returns 0; the setters below use the
// same form. Unlike the colour itself, this switch is read each time an image is filled, so it
// also affects later fills of existing graphs.
int SetUseTransparentColor(int use) { return g_graphSettings.useTransparentColor = use != 0, 0; }
int SetUseAlphaTestGraphs(int use) { return g_graphSettings.alphaTestGraphs = use != 0, 0; }
int SetBlankGraphAlpha(int use) { return g_graphSettings.blankGraphAlpha = use != 0, 0; }
int SetDrawableGraphMode(int on) { return g_graphSettings.drawableMode = on != 0, 0; }
int SetGraphColorDepth(int depth) {
  // 0 hands the choice back to the rules that use alpha and the screen's depth.
  if (depth != 0 && depth != 16 && depth != 32) return -1;
  g_graphSettings.colorDepth = depth;
  return 0;
}
int SetMaxTextureSize(int size) {
  // DivideTextureSize halves from this value down to 8, so only powers of two from 8 up are
  // accepted: 64 & 63 is 0 and passes, 96 & 95 is 64 and is refused. 0 means that only the
  // device's own limit applies.
  if (size != 0 && (size < 8 || (size & (size - 1)) != 0)) return -1;
  g_graphSettings.maxTextureSize = size;
  return 0;
}
int SetGraphMipmapLevels(int levels) {
  g_graphSettings.mipLevels = levels < -1 ? -1 : levels;
  return 0;
}

GraphRecord* LookupGraph(int handle) { return LookupRecord<GraphRecord>(&g_graphTable, handle); }

int GetGraphPixelFormat(int handle, PIXELFORMAT* out) {
  GraphRecord* graph = LookupGraph(handle);
  if (!graph || !out || !PixelFormatOf(g_gfx.formats[graph->image->formatSlot], out)) return -1;
  return 0;
}

int SetGraphLostFlag(int handle, int* flag) {
  GraphRecord* graph = LookupGraph(handle);
  if (!graph) return -1;
  // Only the pointer is stored, and ReleaseAllGraphTextures writes 1 through it later, so the flag
  // must outlive the graph or be replaced with null first. Each graph has one flag; a new one
  // replaces the old.
  graph->lostFlag = flag;
  return 0;
}

// --- device loss --------------------------------------------------------------------------------

void ResetGraphTable() {
  // Starting the numbering again is done only with no graph left, because live handles depend on
  // their slot and check number.
  if (g_graphTable.count != 0) return;
  g_graphTable.endMark = 0;
  g_graphTable.nextCheck = 0;
}

void ReleaseAllGraphTextures() {
  for (int slot = 0; slot < g_graphTable.endMark; ++slot) {
    auto* graph = reinterpret_cast<GraphRecord*>(HandleRecordAt(&g_graphTable, slot));
    if (!graph) continue;
    // Graphs that share an image reach it more than once; tiles already released are skipped, so
    // the repeat does nothing. The tile sizes stay, ready for RecreateAllGraphTextures.
    ReleaseImageTextures(graph->image);
    if (graph->lostFlag) *graph->lostFlag = 1;
  }
}

int RecreateAllGraphTextures() {
  int result = 0;
  for (int slot = 0; slot < g_graphTable.endMark; ++slot) {
    auto* graph = reinterpret_cast<GraphRecord*>(HandleRecordAt(&g_graphTable, slot));
    // One failure does not stop the loop: the remaining graphs still get their textures, and the
    // caller learns of it from the result. A shared image already restored through another graph
    // is left as it is.
    if (graph && CreateImageTextures(graph->image) < 0) result = -1;
  }
  return result;
}

// Graphs that came from files get their pictures back; the pictures decoded for one graph
// serve the next one too when it came from the same file.
int RestoreGraphsFromFiles() {
  // Runs after RecreateAllGraphTextures, because FillImage passes over tiles that have no texture.
  LogText("グラフィックを復帰します\n");
  BASEIMAGE picture{}, alpha{};
  int decoded = -1;  // DecodeImageFile's result for the pictures held
  // Points into the file record of the graph last decoded for. That graph keeps the record alive,
  // as nothing is deleted during the loop.
  const char* heldPath = nullptr;
  int heldMirror = 0;
  for (int slot = 0; slot < g_graphTable.endMark; ++slot) {
    auto* graph = reinterpret_cast<GraphRecord*>(HandleRecordAt(&g_graphTable, slot));
    if (!graph || !graph->file) continue;
    // The held pictures are reused only when path and mirroring both match, since mirroring
    // changes the held pixels in place. Reuse works only for graphs that follow each other in slot
    // order.
    if (!heldPath || std::strcmp(heldPath, graph->file->path) != 0 || heldMirror != graph->mirror) {
      FreeBaseImage(&picture);
      FreeBaseImage(&alpha);
      // Cleared before decoding, so that after a failure the next graph does not take the emptied
      // pictures for a match.
      heldPath = nullptr;
      decoded = DecodeImageFile(graph->file->path, &picture, &alpha);
      if (decoded < 0) {
        LogFormat("ファイル:%s がロードできませんでした", graph->file->path);
        continue;
      }
      // A mirrored graph comes back mirrored, as it was loaded.
      if (graph->mirror) {
        MirrorBaseImage(&picture);
        if (decoded == 0) MirrorBaseImage(&alpha);
      }
      heldPath = graph->file->path;
      heldMirror = graph->mirror;
    }
    // The same rectangle of the file that the graph showed before, so a sub-graph refills only its
    // own part of the shared image.
    IMAGERECT area{graph->sourceX, graph->sourceY, graph->sourceX + graph->width, graph->sourceY + graph->height};
    FillImage(graph->image, &picture, decoded == 0 ? &alpha : nullptr, area, graph->x, graph->y);
  }
  FreeBaseImage(&picture);
  FreeBaseImage(&alpha);
  return 0;
}

// --- texture division ---------------------------------------------------------------------------

// Tiles as large as needed, halving while what is left is small, with the last one doubled
// when what remains fills more than three quarters of it: little texture is wasted.
int DivideTextureSize(int size, int maxSize, int screenWidth, bool noDivision, bool maxSizeSet, int* out,
                      int capacity) {
  if (capacity < 1) return -1;
  // 8 texels is the smallest tile made, so a size of 3 still takes a whole 8.
  if (size <= 8) {
    out[0] = 8;
    return 1;
  }
  // Halved until it no longer exceeds the size: 700 with a maximum of 1024 starts at 512.
  int e = maxSize;
  while (e > 8 && e > size) e /= 2;
  // One texture covers the whole size if it fits the maximum and division is forbidden, or no
  // maximum was set and the size is below the screen width. 300 on a 640 screen gives e = 256,
  // which is too small, so one tile of 512. Sizes above the maximum are divided even when
  // noDivision is set.
  if (2 * e <= maxSize && (noDivision || (!maxSizeSet && size < screenWidth))) {
    out[0] = e >= size ? e : 2 * e;
    return 1;
  }
  int count = 0;
  int s = size;
  for (;;) {
    // A cut picture must never be drawn: past the room given, the caller refuses the graph.
    if (count >= capacity) return -1;
    out[count++] = e;
    s -= e;
    if (s <= 0) break;
    // With 700, 512 leaves 188, which is no more than 384, so e drops to 128 and leaves 60. Then
    // 32 leaves 28, more than 24, so that tile is doubled to 64 and the result is 512, 128, 64.
    if (s > 3 * e / 4 && e < maxSize) {
      out[count - 1] = 2 * e;
      break;
    }
    while (s < e && e > 8) e /= 2;
  }
  // Two equal tiles at the end become one if the maximum allows it. This comes up at the floor of
  // 8, where e cannot shrink further: 28 with a set maximum of 64 gives 16, 8, 8, which becomes
  // 16, 16. Only one such merge is made.
  if (count >= 2 && out[count - 1] == out[count - 2] && 2 * out[count - 1] <= maxSize) {
    out[count - 2] *= 2;
    --count;
  }
  return count;
}

// Every tile but the last is at least 8 texels, or the whole maximum when that is smaller.
int MostTextureTiles(int size, int maxSize) {
  // An upper bound for sizing the arrays, not the real count: 700 with a maximum of 1024 gives 87
  // + 2 = 89, where the division uses 3.
  return std::max(size, 0) / std::clamp(maxSize, 1, 8) + 2;
}

namespace {

// --- graph records ---

int NewGraph(GraphRecord** out) {
  // The record pointer handed out holds only until the next handle is added, since the table may
  // move. The code also counts on a new record being zeroed, because BuildEntries reallocates
  // entries and ReleaseGraphRecord tests each pointer.
  int handle = AddHandle(&g_graphTable);
  if (handle == -1) return -1;
  GraphRecord* graph = LookupGraph(handle);
  graph->movie = -1;
  *out = graph;
  return handle;
}

void ReleaseGraphRecord(HandleRecord* record) {
  auto* graph = reinterpret_cast<GraphRecord*>(record);
  // Each pointer is tested because a graph whose creation failed part way arrives here too. The
  // image is only let go of; DropImage frees it with its last holder.
  if (graph->image) DropImage(graph->image);
  graph->image = nullptr;
  if (graph->entries) MemFree(graph->entries);
  graph->entries = nullptr;
  for (void*& w : graph->work) {
    if (w) MemFree(w);
    w = nullptr;
  }
  ShareGraphFile(graph, nullptr);
}

// --- loading ---

bool FileExists(const char* path) {
  DataFile file = OpenDataFile(path);
  if (!file) return false;
  CloseDataFile(file);
  return true;
}

int LoadGraphBody(const char* path, int, int mirror) {
  if (!GraphicsReady() || !path) return -1;
  if (!g_engine.active) WaitWhileInactive();
  BASEIMAGE picture{}, alpha{};
  int decoded = DecodeImageFile(path, &picture, &alpha);
  if (decoded < 0) {
    // The log call's result is returned as the handle, so this relies on it being the failure
    // value -1.
    if (!FileExists(path)) return LogFormat("グラフィックファイル %s がありません", path);
    // Files that are no picture would go to a movie player; there is none here.
    char line[600];
    std::snprintf(line, sizeof line, "右記のグラフィックファイルのロードに失敗しました：%s \n", path);
    return LogText(line);
  }
  if (mirror == 1) {
    MirrorBaseImage(&picture);
    if (decoded == 0) MirrorBaseImage(&alpha);
  }
  // A decode result of 0 means a separate alpha picture was found as well; with a higher result
  // the alpha picture is ignored.
  int handle = CreateGraphFromImage(&picture, decoded == 0 ? &alpha : nullptr);
  if (handle != -1) {
    GraphRecord* graph = LookupGraph(handle);
    graph->mirror = mirror == 1;
    // Recorded only once the graph exists. If there is no memory for the name, the graph still
    // works but cannot be restored from its file.
    SetGraphFile(graph, path);
  }
  FreeBaseImage(&picture);
  FreeBaseImage(&alpha);
  return handle;
}

ImageDesc DescribePicture(const BASEIMAGE* picture, const BASEIMAGE* alpha) {
  ImageDesc d;
  const PIXELFORMAT& f = picture->format;
  // Alpha comes from the picture's own alpha bits or from a separate alpha picture. One-byte
  // pixels are indices, so alpha bits in such a format do not count.
  d.alphaChannel = (f.alphaWidth != 0 && f.pixelByte != 1) || alpha != nullptr;
  d.alphaTest = d.alphaChannel ? 0 : g_graphSettings.alphaTestGraphs;
  d.palette = f.pixelByte == 1 && !d.alphaChannel;
  d.compression = f.compression;
  // Levels counted in the picture itself take precedence over the setting.
  d.mipLevels = picture->mipmapCount > 0 ? picture->mipmapCount : MipLevelsFromSetting();
  d.colorDepth = g_graphSettings.colorDepth ? g_graphSettings.colorDepth
                 : d.alphaChannel           ? 32
                                            : g_screen.colorDepth;
  return d;
}

int CreateGraphFromImage(const BASEIMAGE* picture, const BASEIMAGE* alpha) {
  // The two pictures are read with the same coordinates, so their sizes must agree.
  if (alpha && (alpha->width != picture->width || alpha->height != picture->height)) return -1;
  if (picture->width <= 0 || picture->height <= 0) return -1;
  GraphRecord* graph = nullptr;
  int handle = NewGraph(&graph);
  if (handle == -1) return -1;
  graph->image = NewImage(picture->width, picture->height, DescribePicture(picture, alpha));
  graph->width = picture->width;
  graph->height = picture->height;
  if (!graph->image || CreateImageTextures(graph->image) < 0 || BuildEntries(graph) < 0) {
    DeleteGraphHandle(handle);
    return -1;
  }
  // The result is not checked: a graph whose filling fails is still returned, with its textures in
  // place.
  FillImage(graph->image, picture, alpha, IMAGERECT{0, 0, picture->width, picture->height}, 0, 0);
  return handle;
}

// --- images and their tiles ---

int FormatSlotOf(const ImageDesc& d) {
  bool depth16 = d.colorDepth == 16;
  // The order of the tests is the precedence: compression, then drawable, then alpha, then alpha
  // test. The DXT slots must stay consecutive, as compression 3 is found at kSlotDxt1 + 2.
  if (d.compression >= 1 && d.compression <= 5) return kSlotDxt1 + d.compression - 1;
  if (d.drawable) return d.alphaChannel || d.alphaTest ? kSlotRenderAlpha32 : depth16 ? kSlotRender16 : kSlotRender32;
  if (d.alphaChannel) return depth16 ? kSlotAlpha16 : kSlotAlpha32;
  if (d.alphaTest) return depth16 ? kSlotAlphaTest16 : kSlotAlphaTest32;
  return depth16 ? kSlotColor16 : kSlotColor32;
}

GraphImage* NewImage(int width, int height, const ImageDesc& desc) {
  int maxSize = g_gfx.maxTextureSize;
  bool maxSet = g_graphSettings.maxTextureSize != 0;
  // The setting can only lower the device's limit, not raise it.
  if (maxSet && g_graphSettings.maxTextureSize < maxSize) maxSize = g_graphSettings.maxTextureSize;
  const int columnRoom = MostTextureTiles(width, maxSize), rowRoom = MostTextureTiles(height, maxSize);
  // Pictures of usual sizes divide on the stack; only very many tiles need the heap.
  int local[64];
  // Columns and rows share one buffer. 200 by 200 needs 27 + 27 = 54 places and stays on the
  // stack; 640 by 480 needs 82 + 62 = 144 and goes to the heap.
  const bool onHeap = columnRoom + rowRoom > 64;
  int* columns = onHeap ? static_cast<int*>(ENGINE_ALLOC(sizeof(int) * size_t(columnRoom + rowRoom))) : local;
  if (!columns) return nullptr;
  int* rows = columns + columnRoom;
  int screenWidth = g_screen.width ? g_screen.width : 640;
  // Drawable images ask for no division because they are used as a target through their first tile
  // alone. The screen width is the yardstick for the height as well.
  int nx = DivideTextureSize(width, maxSize, screenWidth, desc.drawable != 0, maxSet, columns, columnRoom);
  int ny = DivideTextureSize(height, maxSize, screenWidth, desc.drawable != 0, maxSet, rows, rowRoom);
  auto* image = nx > 0 && ny > 0 ? static_cast<GraphImage*>(ENGINE_ALLOC_ZERO(sizeof(GraphImage))) : nullptr;
  if (image) image->tiles = static_cast<GraphTile*>(ENGINE_ALLOC_ZERO(sizeof(GraphTile) * size_t(nx) * size_t(ny)));
  if (!image || !image->tiles) {
    if (image) MemFree(image);
    if (onHeap) MemFree(columns);
    return nullptr;
  }
  // This first share belongs to the graph being created; CreateSubGraph adds one for each further
  // graph.
  image->refs = 1;
  image->formatSlot = FormatSlotOf(desc);
  image->hardware = 1;
  image->alphaChannel = uint8_t(desc.alphaChannel);
  image->drawable = uint8_t(desc.drawable);
  image->compression = uint8_t(desc.compression);
  image->mipLevels = uint8_t(desc.mipLevels);
  image->alphaTest = uint8_t(desc.alphaTest);
  image->colorDepth = uint8_t(desc.colorDepth);
  image->palette = uint8_t(desc.palette);
  image->transparentColor = g_graphSettings.transparentColor;
  image->width = width;
  image->height = height;
  image->tileColumns = nx;
  image->tileRows = ny;
  image->tileCount = nx * ny;
  LayOutTiles(image, columns, rows);
  if (onHeap) MemFree(columns);
  return image;
}

// Tiles row by row; each starts where the previous ones end and uses as much of its
// texture as the picture still covers.
void LayOutTiles(GraphImage* image, const int* columns, const int* rows) {
  int nx = image->tileColumns, ny = image->tileRows, width = image->width, height = image->height;
  // rows[ty++] adds the finished row's height and moves on in one step, so y is the sum of the
  // heights before it. A width of 700 divided as 512, 128, 64 puts tiles at 0, 512 and 640.
  for (int ty = 0, y = 0; ty < ny; y += rows[ty++]) {
    for (int tx = 0, x = 0; tx < nx; x += columns[tx++]) {
      GraphTile& t = image->tiles[ty * nx + tx];
      t.x = x;
      t.y = y;
      t.textureWidth = columns[tx];
      t.textureHeight = rows[ty];
      // Only the last column can be less than full: its tile at 640 has a 64 texel texture but
      // uses 60.
      t.usedWidth = columns[tx] < width - x ? columns[tx] : width - x;
      t.usedHeight = rows[ty] < height - y ? rows[ty] : height - y;
    }
  }
}

void DropImage(GraphImage* image) {
  if (--image->refs > 0) return;
  ReleaseImageTextures(image);
  MemFree(image->tiles);
  MemFree(image);
}

void ReleaseImageTextures(GraphImage* image) {
  for (int i = 0; i < image->tileCount; ++i) {
    GraphTile& t = image->tiles[i];
    if (!t.texture) continue;
    // Called while both pointers are still valid, so that the drawing state can drop them before
    // they are released.
    ForgetResource(t.texture, t.surface);
    if (t.surface) t.surface->Release();
    t.texture->Release();
    t.texture = nullptr;
    t.surface = nullptr;
  }
}

// Fresh textures hold zeros: transparent black.
int ClearTexture(GraphImage* image, GraphTile& t) {
  if (image->drawable) return g_gfx.device->ColorFill(t.surface, nullptr, 0) < 0 ? -1 : 0;
  if (image->compression) return 0;
  // A new texture already holds zeros, except for the set X bits of X formats; writing the
  // zeros again would touch every page of its unused margin too.
  Format format = t.texture->GetLevelDesc(0).format;
  if (format != Format::X8R8G8B8 && format != Format::X1R5G5B5) return 0;
  for (int level = 0; level < t.texture->GetLevelCount(); ++level) {
    raster::LockedRect lr;
    if (t.texture->Lock(level, &lr, nullptr, 0) < 0) return -1;
    raster::SurfaceDesc d = t.texture->GetLevelDesc(level);
    // Only the pixels of a row are cleared; the step to the next row uses the pitch, which may be
    // larger.
    size_t row = size_t(d.width) * size_t(raster::BytesPerPixel(d.format));
    for (int y = 0; y < d.height; ++y) std::memset(static_cast<uint8_t*>(lr.bits) + size_t(y) * lr.pitch, 0, row);
    t.texture->Unlock(level);
  }
  return 0;
}

int CreateImageTextures(GraphImage* image) {
  Format format = g_gfx.formats[image->formatSlot];
  if (format == Format::Unknown)
    return LogText("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
  uint32_t usage = image->drawable ? uint32_t(raster::kUsageRenderTarget) : 0u;
  raster::Pool pool = image->drawable ? raster::Pool::Default : raster::Pool::Managed;
  for (int i = 0; i < image->tileCount; ++i) {
    GraphTile& t = image->tiles[i];
    // Tiles that still have a texture are skipped, so the function can be called again for a
    // shared image or after a partial failure. When it fails, the tiles already made stay with the
    // image for its owner to release.
    if (t.texture) continue;
    int levels = image->mipLevels;
    if (g_gfx.device->CreateTexture(t.textureWidth, t.textureHeight, levels, usage, format, pool, &t.texture) < 0) {
      t.texture = nullptr;
      return LogText(image->drawable ? "書き込み専用テクスチャの作成に失敗しました\n"
                                     : "メモリテクスチャの作成に失敗しました\n");
    }
    if (t.texture->GetSurfaceLevel(0, &t.surface) < 0) {
      t.surface = nullptr;
      return LogText("テクスチャのサーフェスアドレスの取得に失敗しました\n");
    }
    if (ClearTexture(image, t) < 0) return LogText("テクスチャのロックに失敗しました\n");
  }
  return 0;
}

// --- tile entries ---

int BuildEntries(GraphRecord* graph) {
  GraphImage* image = graph->image;
  int x = graph->x, y = graph->y, w = graph->width, h = graph->height;
  int count = 0;
  for (int i = 0; i < image->tileCount; ++i) {
    const GraphTile& t = image->tiles[i];
    // Overlap is tested against the used part of the tile, so unused texture margin never produces
    // an entry. This test must match the one in the second loop, because the array is sized by
    // this count.
    if (t.x < x + w && x < t.x + t.usedWidth && t.y < y + h && y < t.y + t.usedHeight) ++count;
  }
  if (count == 0) return LogText("テクスチャ描画情報の作成に失敗しました\n");
  auto* entries = static_cast<GraphEntry*>(ENGINE_REALLOC(graph->entries, sizeof(GraphEntry) * size_t(count)));
  if (!entries) return LogText("画像描画情報格納用メモリの確保に失敗しました\n");
  graph->entries = entries;
  graph->entryCount = count;
  int n = 0;
  for (int i = 0; i < image->tileCount; ++i) {
    GraphTile& t = image->tiles[i];
    if (!(t.x < x + w && x < t.x + t.usedWidth && t.y < y + h && y < t.y + t.usedHeight)) continue;
    GraphEntry& e = entries[n++];
    // dx, dy is where the piece goes within the graph; tx, ty is where it starts within the
    // texture. For a graph at x = 500, 100 wide, over tiles 512 and 128 wide, the first piece has
    // dx 0, tx 500, w 12 and the second dx 12, tx 0, w 88.
    e.dx = t.x > x ? t.x - x : 0;
    e.dy = t.y > y ? t.y - y : 0;
    e.tx = x > t.x ? x - t.x : 0;
    e.ty = y > t.y ? y - t.y : 0;
    int right = (x + w < t.x + t.usedWidth ? x + w : t.x + t.usedWidth);
    int bottom = (y + h < t.y + t.usedHeight ? y + h : t.y + t.usedHeight);
    e.w = right - (x > t.x ? x : t.x);
    e.h = bottom - (y > t.y ? y : t.y);
    // Points into the image's tile array, which is not moved or resized while the image lives.
    // Textures are replaced inside the tile, so entries need no rebuilding after a device loss.
    e.tile = &t;
    for (int c = 0; c < 4; ++c) {
      // Bit 0 of c selects the right edge and bit 1 the bottom edge, giving top left, top right,
      // bottom left, bottom right. Each corner holds its position in the graph, then its texture
      // coordinates as fractions of the full texture size.
      int cx = e.dx + (c & 1 ? e.w : 0), cy = e.dy + (c & 2 ? e.h : 0);
      int ux = e.tx + (c & 1 ? e.w : 0), vy = e.ty + (c & 2 ? e.h : 0);
      e.corner[c][0] = static_cast<float>(cx);
      e.corner[c][1] = static_cast<float>(cy);
      e.corner[c][2] = static_cast<float>(ux) / static_cast<float>(t.textureWidth);
      e.corner[c][3] = static_cast<float>(vy) / static_cast<float>(t.textureHeight);
      // Tests the corner against the line from the graph's bottom left to its top right. For a
      // single piece of 100 by 50, only the bottom right corner (100, 50) lies beyond it; corners
      // on the line count as above.
      e.aboveDiagonal[c] = static_cast<float>(cy) <= static_cast<float>(h) - static_cast<float>(cx) * h / w;
    }
  }
  return 0;
}

// --- filling textures ---

bool PixelFormatOf(Format format, PIXELFORMAT* out) {
  std::memset(out, 0, sizeof *out);
  switch (format) {
    case Format::A8R8G8B8: MakeARGB8ColorData(out); return true;
    case Format::X8R8G8B8: MakeXRGB8ColorData(out); return true;
    case Format::R5G6B5: MakeR5G6B5ColorData(out); return true;
    case Format::X1R5G5B5: MakeColorData(out, 16, 0x7c00, 0x3e0, 0x1f, 0); return true;
    case Format::A1R5G5B5: MakeA1R5G5B5ColorData(out); return true;
    case Format::A4R4G4B4: MakeA4R4G4B4ColorData(out); return true;
    case Format::DXT1:
    case Format::DXT2:
    case Format::DXT3:
    case Format::DXT4:
    case Format::DXT5:
      MakeARGB8ColorData(out);
      out->compression = format == Format::DXT1 ? 1 : format == Format::DXT2 ? 2 : format == Format::DXT3 ? 3
                                                  : format == Format::DXT4 ? 4 : 5;
      // Average bits per pixel: a block covers 16 pixels, so 8 bytes make 4 bits each and 16 bytes
      // make 8.
      out->colorBitDepth = format == Format::DXT1 ? 4 : 8;
      return true;
    default: return false;
  }
}

// The conversion settings that stay the same for all tiles of one fill. keyColor matters only when
// key is set.
struct FillJob {
  const BASEIMAGE* picture;
  const BASEIMAGE* alpha;
  const PIXELFORMAT* format;
  int key;
  uint32_t keyColor;
};

// Converts source into rows at dest, then repeats the last column and row into the spare
// texels beside them when asked, so that filtering never reads undefined texels.
void ConvertWithEdges(const FillJob& job, uint8_t* dest, int pitch, const IMAGERECT& source, bool extraColumn,
                      bool extraRow) {
  ConvertImagePixels(dest, pitch, job.format, job.picture, job.alpha, &source, 0, 0, job.key, job.keyColor);
  int w = source.right - source.left, h = source.bottom - source.top;
  if (extraColumn) {
    IMAGERECT column{source.right - 1, source.top, source.right, source.bottom};
    ConvertImagePixels(dest, pitch, job.format, job.picture, job.alpha, &column, w, 0, job.key, job.keyColor);
  }
  if (extraRow)
    std::memcpy(dest + size_t(h) * pitch, dest + size_t(h - 1) * pitch, size_t(w + extraColumn) * job.format->pixelByte);
}

int FillCompressedTile(const BASEIMAGE* picture, GraphTile& t, int x0, int y0, int x1, int y1) {
  int blockBytes = picture->format.compression == 1 ? 8 : 16;
  int blocksWide = (picture->width + 3) / 4;
  // Data is copied as whole 4 by 4 blocks, so the start must fall on a block boundary both in the
  // picture and in the tile. The end may be uneven: x1 = 10 rounds up to 3 blocks.
  if ((x0 | y0 | (x0 - t.x) | (y0 - t.y)) & 3) return -1;
  raster::LockedRect lr;
  if (t.texture->Lock(0, &lr, nullptr, 0) < 0) return LogText("テクスチャのロックに失敗しました\n");
  int bx0 = x0 / 4, bx1 = (x1 + 3) / 4, by0 = y0 / 4, by1 = (y1 + 3) / 4;
  const uint8_t* src = static_cast<const uint8_t*>(picture->pixels);
  for (int by = by0; by < by1; ++by)
    std::memcpy(static_cast<uint8_t*>(lr.bits) + size_t(by - t.y / 4) * lr.pitch + size_t(bx0 - t.x / 4) * blockBytes,
                src + (size_t(by) * blocksWide + bx0) * blockBytes, size_t(bx1 - bx0) * blockBytes);
  t.texture->Unlock(0);
  return 0;
}

// Drawable textures are written through a system-memory surface and a surface update.
int FillDrawableTile(const FillJob& job, GraphTile& t, const IMAGERECT& source, int cx, int cy, bool col, bool row,
                     Format format) {
  // col and row count as one texel each, so the staging surface has room for the repeated edge.
  int w = source.right - source.left + col, h = source.bottom - source.top + row;
  raster::Surface* staging = nullptr;
  if (g_gfx.device->CreateOffscreenPlainSurface(w, h, format, raster::Pool::SystemMemory, &staging) < 0) return -1;
  raster::LockedRect lr;
  // Stays -1 unless both the lock and the update succeed; the staging surface is released either
  // way.
  int result = -1;
  if (staging->Lock(&lr, nullptr, 0) >= 0) {
    ConvertWithEdges(job, static_cast<uint8_t*>(lr.bits), lr.pitch, source, col, row);
    staging->Unlock();
    int32_t point[2] = {cx, cy};
    result = g_gfx.device->UpdateSurface(staging, nullptr, t.surface, point) < 0 ? -1 : 0;
  } else {
    LogText("テクスチャのロックに失敗しました\n");
  }
  staging->Release();
  return result;
}

int FillPlainTile(const FillJob& job, GraphTile& t, const IMAGERECT& source, int cx, int cy, bool col, bool row) {
  raster::LockedRect lr;
  // Locking just the part written lets the texture take its pages for it at once.
  plat::Rect part{cx, cy, cx + source.right - source.left + col, cy + source.bottom - source.top + row};
  if (t.texture->Lock(0, &lr, &part, 0) < 0) return LogText("テクスチャのロックに失敗しました\n");
  // The lock covers only the part, so its first byte is already texel (cx, cy) and the conversion
  // writes from (0, 0).
  ConvertWithEdges(job, static_cast<uint8_t*>(lr.bits), lr.pitch, source, col, row);
  t.texture->Unlock(0);
  return 0;
}

// A DXT picture going into plain textures is expanded into a copy first.
int ExpandedCopy(const BASEIMAGE* picture, BASEIMAGE* out) {
  *out = *picture;
  // DXT1 blocks take 8 bytes and the others 16, with partial blocks counted whole: 10 by 6 in DXT1
  // is 3 * 2 * 8 = 48 bytes.
  int blockBytes = picture->format.compression == 1 ? 8 : 16;
  size_t bytes = size_t((picture->width + 3) / 4) * size_t((picture->height + 3) / 4) * size_t(blockBytes);
  out->pixels = ENGINE_ALLOC(bytes);
  // Expansion replaces the pixels of the image it is given, so it works on a private block and the
  // caller's picture stays as it was.
  if (!out->pixels || (std::memcpy(out->pixels, picture->pixels, bytes), ExpandCompressedImage(out) < 0)) {
    FreeBaseImage(out);
    return LogText("標準イメージ用のメモリ確保に失敗しました\n");
  }
  return 0;
}

// Writes source (a rectangle of the picture) into the image's tiles at (destX, destY) of
// the image.
int FillImage(GraphImage* image, const BASEIMAGE* picture, const BASEIMAGE* alpha, const IMAGERECT& source,
              int destX, int destY) {
  if (!picture->pixels) return -1;
  Format format = g_gfx.formats[image->formatSlot];
  bool compressedTexture = raster::IsCompressedFormat(format);
  if (compressedTexture && !picture->format.compression)
    return LogText("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
  BASEIMAGE expanded{};
  if (picture->format.compression && !compressedTexture) {
    if (ExpandedCopy(picture, &expanded) < 0) return -1;
    picture = &expanded;
  }
  PIXELFORMAT texFormat;
  PixelFormatOf(format, &texFormat);
  FillJob job{picture, alpha, &texFormat, 0, image->transparentColor};
  // The key colour is applied only when the switch is on, the texture has alpha bits to mark it
  // with, and no alpha picture already decides transparency.
  job.key = g_graphSettings.useTransparentColor && texFormat.alphaWidth != 0 && alpha == nullptr;
  int w = source.right - source.left, h = source.bottom - source.top;
  int result = 0;
  for (int i = 0; i < image->tileCount; ++i) {
    GraphTile& t = image->tiles[i];
    if (!t.texture) continue;
    // Cuts the destination rectangle to this tile, in image coordinates. Writing 100 columns at
    // destX 500 gives 500 to 512 in the first tile of 512 and 512 to 600 in the next, which take
    // source columns 0 to 12 and 12 to 100.
    int x0 = destX > t.x ? destX : t.x, y0 = destY > t.y ? destY : t.y;
    int x1 = destX + w < t.x + t.usedWidth ? destX + w : t.x + t.usedWidth;
    int y1 = destY + h < t.y + t.usedHeight ? destY + h : t.y + t.usedHeight;
    if (x0 >= x1 || y0 >= y1) continue;
    if (compressedTexture) {
      if (FillCompressedTile(picture, t, source.left + x0 - destX, source.top + y0 - destY, source.left + x1 - destX,
                             source.top + y1 - destY) < 0)
        result = -1;
      continue;
    }
    IMAGERECT part{source.left + x0 - destX, source.top + y0 - destY, source.left + x1 - destX, source.top + y1 - destY};
    // A spare column is written only when the fill reaches the image's right edge and the texture
    // goes on beyond it. For an image 700 wide, the last tile uses 60 of its 64 texels and texel
    // 60 repeats texel 59.
    bool col = x1 == image->width && t.textureWidth > t.usedWidth;
    bool row = y1 == image->height && t.textureHeight > t.usedHeight;
    int cx = x0 - t.x, cy = y0 - t.y;
    int r = image->drawable ? FillDrawableTile(job, t, part, cx, cy, col, row, format)
                            : FillPlainTile(job, t, part, cx, cy, col, row);
    if (r < 0) result = -1;
  }
  FreeBaseImage(&expanded);
  return result;
}

// --- reading the draw target ---

// Locks the target itself when that is the faster way here, else copies the rectangle
// through a render target into system memory and locks that.
int OpenTargetPixels(raster::Surface* target, const plat::Rect& area, TargetPixels* out) {
  raster::LockedRect pixels;
  Format format = target->GetDesc().format;
  // A failed lock is not an error: it leads on to the copying path.
  if (g_gfx.backBufferLock && target->Lock(&pixels, &area, raster::kLockReadOnly) >= 0) {
    out->locked = target;
  } else {
    raster::Surface* rt = nullptr;
    if (g_gfx.device->CreateRenderTarget(area.Width(), area.Height(), format, &rt) < 0)
      return LogText("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
    if (g_gfx.device->CreateOffscreenPlainSurface(area.Width(), area.Height(), format, raster::Pool::SystemMemory,
                                                  &out->readBack) < 0) {
      rt->Release();
      out->readBack = nullptr;
      return LogText("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
    }
    // The steps run in order and stop at the first failure. The rectangle goes to a render target
    // of its exact size first, because the read back copies a whole surface. That target is
    // released in either case.
    bool ok = g_gfx.device->StretchRect(target, &area, rt, nullptr, raster::kFilterNone) >= 0 &&
              g_gfx.device->GetRenderTargetData(rt, out->readBack) >= 0 &&
              out->readBack->Lock(&pixels, nullptr, raster::kLockReadOnly) >= 0;
    rt->Release();
    if (!ok) {
      out->Close();
      return -1;
    }
    out->locked = out->readBack;
  }
  PixelFormatOf(format, &out->view.format);
  out->view.width = area.Width();
  out->view.height = area.Height();
  out->view.pitch = pixels.pitch;
  // Both ways give pixels that begin at the rectangle's top left corner, so readers count from (0,
  // 0). The view is usable only until Close.
  out->view.pixels = pixels.bits;
  return 0;
}

// Converts each tile entry's part of the picture into its texture, keying the image's
// transparent colour.
void ConvertIntoEntries(GraphRecord* graph, const BASEIMAGE* picture) {
  PIXELFORMAT texFormat;
  PixelFormatOf(g_gfx.formats[graph->image->formatSlot], &texFormat);
  for (int i = 0; i < graph->entryCount; ++i) {
    const GraphEntry& e = graph->entries[i];
    raster::LockedRect tex;
    if (!e.tile->texture || e.tile->texture->Lock(0, &tex, nullptr, 0) < 0) {
      LogText("テクスチャのロックに失敗しました\n");
      continue;
    }
    // dx, dy are relative to the graph, and the picture starts at the graph's corner, so they
    // index it directly. The key is always on here, whatever useTransparentColor says.
    IMAGERECT part{e.dx, e.dy, e.dx + e.w, e.dy + e.h};
    ConvertImagePixels(tex.bits, tex.pitch, &texFormat, picture, nullptr, &part, e.tx, e.ty, 1,
                       graph->image->transparentColor);
    e.tile->texture->Unlock(0);
  }
}

// --- file records ---

void ShareGraphFile(GraphRecord* graph, GraphFile* file) {
  // The new record gains its holder before the old one loses one, so passing the record the graph
  // already has does not free it.
  if (file) file->refs += 1;
  if (graph->file && --graph->file->refs == 0) MemFree(graph->file);
  graph->file = file;
}

// The full path, so that a later change of the current folder does not lose the file.
void FullPath(const char* path, char* out, size_t size) {
  char folder[1024];
  bool absolute = path[0] == '/' || path[0] == '\\';
  // Paths starting with a slash of either kind are kept as given, as are all paths when the
  // current folder cannot be read or is empty. The emptiness test also makes folder[n - 1] valid
  // below.
  if (absolute || GetDataCurrentDir(folder, sizeof folder) != 0 || folder[0] == 0) {
    std::snprintf(out, size, "%s", path);
    return;
  }
  size_t n = std::strlen(folder);
  const char* separator = folder[n - 1] == '/' || folder[n - 1] == '\\' ? "" : "/";
  // A joined path that does not fit would name some other file once cut, so the path as given is
  // stored instead. Folder "data" and "a.png" give "data/a.png".
  if (std::snprintf(out, size, "%s%s%s", folder, separator, path) >= int(size)) std::snprintf(out, size, "%s", path);
}

int SetGraphFile(GraphRecord* graph, const char* given) {
  if (!given) {
    ShareGraphFile(graph, nullptr);
    return 0;
  }
  char path[2048];
  FullPath(given, path, sizeof path);
  size_t length = std::strlen(path);
  // Adds only the length without the terminator, so it relies on the structure's own path array
  // having room for that last byte.
  auto* file = static_cast<GraphFile*>(ENGINE_ALLOC(sizeof(GraphFile) + length));
  if (!file) {
    ShareGraphFile(graph, nullptr);
    return LogText("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
  }
  // Starts with no holder; ShareGraphFile adds the first one and lets go of the file recorded
  // before.
  file->refs = 0;
  std::memcpy(file->path, path, length + 1);
  ShareGraphFile(graph, file);
  return 0;
}

}  // namespace
