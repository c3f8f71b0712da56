// What the decoders share: one entry point per format, the checked byte reader and the size a
// picture shown in a box needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/codec/imagecodec.h"
#include "base/lereader.h"

using Bytes = std::span<const uint8_t>;

// The box a picture will be shown in; 0 x 0 asks for the full picture. A full picture is held
// to maxPixels (0: no bound; FullDecodePixels of the file): a decoder that can sample gives one
// that declares more at a smaller size, its aspect kept.
struct DecodeBox {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t maxPixels = 0;
  bool Full() const { return width == 0 || height == 0; }
};

ImageStatus DecodeBmp(ImageCodec& img, Bytes data);
ImageStatus DecodeGif(ImageCodec& img, Bytes data);
ImageStatus DecodeJpeg(ImageCodec& img, Bytes data, const DecodeBox& box);
ImageStatus DecodePng(ImageCodec& img, Bytes data);
ImageStatus DecodeIco(ImageCodec& img, Bytes data);
ImageStatus DecodeTiff(ImageCodec& img, Bytes data, const DecodeBox& box);
ImageStatus DecodeRaw(ImageCodec& img, Bytes data, const DecodeBox& box);
ImageStatus DecodePsd(ImageCodec& img, Bytes data);
// WMF (with or without the placeable header) and EMF drawings played onto the raster, at their
// size on a 96 dpi screen within kMaxMetafileSide, or smaller for the box.
ImageStatus DecodeMetafile(ImageCodec& img, Bytes data, const DecodeBox& box);
// A device-independent bitmap without its file header: the information header, the palette
// and the rows. With iconMask the height counts the colour rows and the 1-bit AND mask that
// follows them; masked pixels become white.
ImageStatus DecodeDib(ImageCodec& img, Bytes data, bool iconMask);

// Lays a colour with alpha over white.
inline uint8_t OverWhite(uint8_t c, uint8_t alpha) { return uint8_t((c * alpha + 255 * (255 - alpha) + 127) / 255); }

// The smallest whole-number shrink (1, 2, 4 or 8) of a width x height picture that still
// covers the fitted size of the box; for the full picture, the smallest that keeps it within the
// box's maxPixels (8 when none does).
uint32_t ShrinkForBox(uint32_t width, uint32_t height, const DecodeBox& box);
