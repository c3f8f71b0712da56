// Whether a JPEG's entropy-coded data decode from its first scan to its end marker: the test
// that tells a photo whose clusters follow one another from one whose later clusters hold other
// data. Another picture's coded bytes, or text, or a file system's block lists, pass any walk
// over the markers (to such a walk they are coded data like the picture's own); only decoding
// them against this picture's tables, restart intervals and size shows that they do not
// continue it: a code no table holds, a restart marker out of turn, data that stop before the
// picture is full or run on after it.
//
// The library decoder (libjpeg-turbo) reads the headers and sets the decoding up; the scan of a
// picture as cameras write them (one scan of every component, Huffman-coded) is then walked code
// by code by a walk of our own, faster than the library's decoding and stricter than it (a run
// past a block's end, a DC value no sample gives: jpeghuffmanscan.h), so that it notices foreign
// data within a few blocks; only other pictures are decoded by the library.
//
// The bytes are hostile: the decoder's memory is bounded (a picture that needs more is not
// judged), and so is its work (the number of scans of a progressive picture); a single-scan
// picture is walked, or decoded at an eighth of its size, block by block, and stops where its
// data do: its work follows its bytes.
#pragma once

#include <cstdint>
#include <span>

enum class JpegDecodeVerdict : uint8_t {
  kClean,      // every scan decodes, and the end marker follows the picture's last block
  kBroken,     // the coded data fail; breakAt says where
  kUndecided,  // the decoder refused the picture before its coded data (an encoding it does not
               // know, a table the picture lacks, more memory or scans than allowed)
};

struct JpegDecodeResult {
  JpegDecodeVerdict verdict = JpegDecodeVerdict::kUndecided;
  // kBroken: the bytes to keep. Where the bytes ran out before the picture did, their count;
  // otherwise the start of the 512-byte sector (counted from the file's start) in which the
  // decoder met the failure, and never less than the headers up to the first scan's data. The
  // decoder notices a foreign byte some way behind it, but the file system put it there at a
  // sector boundary at the earliest.
  uint64_t breakAt = 0;
};

// bytes: the picture from its start-of-image marker, up to just past its end marker (or up to
// where its data stop). Each call has a decoder of its own: calls on several threads at once do
// not meet.
JpegDecodeResult CheckJpegDecodes(std::span<const uint8_t> bytes);

// The same judgement with every picture decoded by the library: what the walk of our own is
// tested against.
JpegDecodeResult CheckJpegDecodesByLibrary(std::span<const uint8_t> bytes);
