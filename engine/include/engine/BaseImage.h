// Pictures in memory: files decoded by content (BMP, JPEG, PNG, the raw BGRA format, TGA,
// DDS) into BASEIMAGE records that carry their pixel format, and the pixel-format toolkit
// the graph code uses to fill textures.
#pragma once
#include <cstdint>

#include "engine/File.h"

struct COLORPALETTEDATA {
  uint8_t blue, green, red, alpha;  // readers leave alpha 0
};

struct PIXELFORMAT {
  uint16_t colorBitDepth;  // 8, 16, 24, 32; DXT: bits per pixel (4 or 8)
  uint16_t pixelByte;      // 1 to 4
  uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
  uint8_t redLoc, greenLoc, blueLoc, alphaLoc;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t noneMask;  // bits of the pixel that belong to no channel
  COLORPALETTEDATA palette[256];  // used when pixelByte is 1
  uint8_t noneLoc, noneWidth;
  int32_t compression;  // 0 plain pixels, 1 to 5 DXT1 to DXT5 blocks
};

struct BASEIMAGE {
  PIXELFORMAT format;
  int32_t width, height;
  int32_t pitch;      // bytes from one row to the next; 0 for block-compressed images
  void* pixels;       // rows top to bottom, from the tracked allocator, owned by the image
  int32_t mipmapCount;  // 0 = only the top level
};

struct IMAGERECT {
  int32_t left, top, right, bottom;  // right and bottom exclusive
};

// Tries every loader in order; 0 and a filled image, or -1 when none accepts the data.
int DecodeImageStream(const StreamData* stream, BASEIMAGE* image);
// -1: the file cannot be opened or decoded; 0: the picture and its "_a" alpha companion
// were decoded; 1: only the picture (alpha is left cleared). alpha may be null.
int DecodeImageFile(const char* path, BASEIMAGE* image, BASEIMAGE* alpha);
// Makes DecodeImageFile, LoadGraphFile and the preload look for each picture (and its
// "_a" companion) under this folder first: with "en", "dat//title.dat" is first looked for
// as "en/dat/title.dat", and the plain path is used when that file is missing or damaged.
// Null or "" turns it off. -1 for a name that could lead outside the working folder
// (absolute, a drive, "." or ".." steps, backslashes, characters other than letters,
// digits and "_-.@"), which leaves the setting as it was. The game calls it before
// LoadAssets when it plays another language.
int SetLanguageFolder(const char* folder);
// Several folders tried in their order before the plain path ({"fr", "en"}: "fr/dat/...",
// then "en/dat/...", then "dat/..."), each a name SetLanguageFolder takes, at most four;
// null or empty names are skipped, count 0 turns it off. -1 (the setting as it was) when a
// name is refused or there are too many.
int SetLanguageFolders(const char* const* folders, int count);
// Reads these picture files (and their "_a" companions) now and decodes them on a worker
// thread while the caller goes on; DecodeImageFile of one of these paths then takes the
// finished picture. Nothing is preloaded while program loaders are installed.
void PreloadPictureFiles(const char* const* paths, int count);
// Stops the worker and frees the preloaded pictures nobody took.
void EndPicturePreload();
// Builds the companion's path: "_a" before the last '.', or appended when there is none.
int MakeAlphaCompanionPath(const char* path, char* out, size_t outSize);
int FreeBaseImage(BASEIMAGE* image);
int MirrorBaseImage(BASEIMAGE* image);
int ExpandCompressedImage(BASEIMAGE* image);

// Program loaders tried ahead of the built-in readers (at most 10). A loader returns 0 and
// a filled image or -1, having freed what it allocated.
using ImageLoader = int (*)(const StreamData* stream, BASEIMAGE* image);
int AddImageLoader(ImageLoader loader);
int RemoveImageLoader(ImageLoader loader);

int MakeColorData(PIXELFORMAT* format, int bitDepth, uint32_t redMask, uint32_t greenMask,
                  uint32_t blueMask, uint32_t alphaMask);
// The named formats the readers produce.
void MakePaletteColorData(PIXELFORMAT* format);   // palette entries left as they are
void MakeGreyColorData(PIXELFORMAT* format);      // palette entry i = (i, i, i)
void MakeFullColorData(PIXELFORMAT* format);      // 24-bit B, G, R
void MakeARGB8ColorData(PIXELFORMAT* format);
void MakeXRGB8ColorData(PIXELFORMAT* format);
void MakeA1R5G5B5ColorData(PIXELFORMAT* format);
void MakeR5G6B5ColorData(PIXELFORMAT* format);
void MakeA4R4G4B4ColorData(PIXELFORMAT* format);

uint32_t PackColor(const PIXELFORMAT* format, int red, int green, int blue, int alpha);

// Converts the source rectangle of an image into destination rows at (destX, destY). The
// alpha comes from the source, else from the alpha image's red channel, else (when
// useTransparentColor is set and the destination has alpha) from comparing each pixel with
// transparentColor (0x00RRGGBB) packed into the source format.
int ConvertImagePixels(void* destRows, int destPitch, const PIXELFORMAT* destFormat,
                       const BASEIMAGE* source, const BASEIMAGE* alphaImage,
                       const IMAGERECT* sourceRect, int destX, int destY,
                       int useTransparentColor, uint32_t transparentColor);
// A 4 x 4 ordered dither when channels are narrowed; off by default.
int SetImageDither(int use);
