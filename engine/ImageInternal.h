// What BaseImage.cpp (the readers, formats and converter) and CodecGlue.cpp (the PNG and
// JPEG readers over libpng and libjpeg) share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/BaseImage.h"
#include "engine/File.h"

// The largest picture a reader accepts, so that a damaged header cannot ask for gigabytes.
#ifndef POKOPEN_FUZZ_LIMITS
constexpr int64_t kMaxImagePixels = int64_t{1} << 26;
constexpr int32_t kMaxImageSide = 32768;
#else
// The fuzz build: a megapixel, so that a short input declaring a huge picture stays cheap.
constexpr int64_t kMaxImagePixels = int64_t{1} << 20;
constexpr int32_t kMaxImageSide = 8192;
#endif

inline bool ImageSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// The built-in readers, in the order DecodeImageStream tries them.
int ReadBmpImage(const StreamData* stream, BASEIMAGE* image);
int ReadJpegImage(const StreamData* stream, BASEIMAGE* image);
int ReadPngImage(const StreamData* stream, BASEIMAGE* image);
int ReadBgraImage(const StreamData* stream, BASEIMAGE* image);
int ReadTgaImage(const StreamData* stream, BASEIMAGE* image);
int ReadDdsImage(const StreamData* stream, BASEIMAGE* image);

// DecodeImageStream without the program loaders (the picture preloader's worker uses it).
int DecodeWithBuiltInReaders(const StreamData* stream, BASEIMAGE* image);
int ProgramImageLoaderCount();

// TakePreloadedPicture's answer for a path that was not preloaded; else DecodeImageFile's.
constexpr int kNotPreloaded = -2;
int TakePreloadedPicture(const char* path, BASEIMAGE* image, BASEIMAGE* alpha);

// The folders set by SetLanguageFolders, joined by ':' ("" when off), and a path under the
// index-th of them: 0 and the path in out, or -1 when there is no such folder, the path is
// absolute or out is too small.
const char* LanguageFolder();
int MakeLanguagePath(const char* path, int index, char* out, size_t outSize);
