// Shared by the reader fuzz targets: runs one reader on the input and, when it accepts,
// puts the picture through the rest of the toolkit so that every pixel is touched.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ImageInternal.h"
#include "engine/BaseImage.h"
#include "engine/File.h"

inline void ExercisePicture(BASEIMAGE* image) {
  if (image->pixels == nullptr || image->width <= 0 || image->height <= 0) abort();
  if (ExpandCompressedImage(image) < 0) return;
  PIXELFORMAT targets[3] = {};
  MakeARGB8ColorData(&targets[0]);
  MakeR5G6B5ColorData(&targets[1]);
  MakeA4R4G4B4ColorData(&targets[2]);
  // Large pictures are only spot-checked: a corner of at most 64 x 64.
  IMAGERECT rect{0, 0, image->width < 64 ? image->width : 64, image->height < 64 ? image->height : 64};
  std::vector<uint8_t> out(64 * 64 * 4);
  for (const PIXELFORMAT& target : targets)
    ConvertImagePixels(out.data(), 64 * 4, &target, image, image, &rect, 0, 0, 1, 0x123456);
  MirrorBaseImage(image);
}

inline int FuzzOneReader(int (*reader)(const StreamData*, BASEIMAGE*), const uint8_t* data, size_t size) {
  StreamData stream{};
  if (OpenMemStreamData(data, size, &stream) < 0) return 0;
  BASEIMAGE image{};
  if (reader(&stream, &image) == 0) {
    ExercisePicture(&image);
    FreeBaseImage(&image);
  } else if (image.pixels != nullptr) {
    abort();  // a refusing reader must not hand out pixels
  }
  CloseStreamData(&stream);
  return 0;
}
