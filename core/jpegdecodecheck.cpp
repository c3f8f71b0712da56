#include "core/jpegdecodecheck.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <jerror.h>

#include "core/jpeghuffmanscan.h"

namespace {

// The decoder is handed its input in pieces this small. Its fast Huffman path, taken while more
// than 512 bytes per block of an MCU lie ready, reads a code no table holds as a zero without a
// word; the careful path reports it. Pieces this size keep it on the careful path.
constexpr size_t kPiece = 256;
// The decoder reads up to eight bytes (sixteen with stuffed zero bytes) ahead of the code it
// decodes.
constexpr uint64_t kReadAhead = 16;
// A progressive or multi-scan picture is gathered whole as coefficients (two bytes a pixel and
// component, less where colour is subsampled) before it is put out: past this much memory it is
// not judged.
constexpr long kMaxMemory = 96L << 20;
// Encoders write about ten scans. Every scan is a pass over the picture's blocks: a picture of
// more than this many is not judged.
constexpr int kMaxScans = 64;
// Bytes after the picture's last block, before its end marker, that do not make it broken: a
// few encoders pad the last scan. Another file's data behind a cut run on for thousands.
constexpr int kTailSlack = 32;
constexpr uint64_t kSector = 512;

enum class Stop : uint8_t { kNone, kData, kFatal, kRanOut, kTooMuch };

struct Check {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_source_mgr src;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t fed = 0;  // bytes handed to the decoder so far
  bool headerRead = false;
  uint64_t headerEnd = 0;  // where the first scan's coded data begin
  Stop stop = Stop::kNone;
};

Check& Of(j_common_ptr info) { return *static_cast<Check*>(info->client_data); }

uint64_t Consumed(const Check& k) { return k.fed - k.src.bytes_in_buffer; }

[[noreturn]] void Leave(Check& k, Stop why) {
  k.stop = why;
  longjmp(k.jump, 1);
}

[[noreturn]] void OnError(j_common_ptr info) { Leave(Of(info), Stop::kFatal); }

// Warnings about the coded data end the check; those about headers (an unknown Adobe transform
// or JFIF revision, an odd ICC profile) say nothing about the data behind them.
void OnMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  Check& k = Of(info);
  if (!k.headerRead) return;
  switch (info->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:
      if (info->err->msg_parm.i[1] == 0xD9 && info->err->msg_parm.i[0] <= kTailSlack) return;
      Leave(k, Stop::kData);
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
      Leave(k, Stop::kData);
    default:
      return;
  }
}

void Silent(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
  Check& k = Of(reinterpret_cast<j_common_ptr>(info));
  if (k.fed >= k.size) Leave(k, Stop::kRanOut);
  const uint64_t n = std::min<uint64_t>(kPiece, k.size - k.fed);
  k.src.next_input_byte = k.data + k.fed;
  k.src.bytes_in_buffer = size_t(n);
  k.fed += n;
  return TRUE;
}

// Segments the decoder does not read (application data, comments) are passed over by length.
void SkipInput(j_decompress_ptr info, long count) {
  Check& k = Of(reinterpret_cast<j_common_ptr>(info));
  if (count <= 0) return;
  const uint64_t n = uint64_t(count);
  if (n <= k.src.bytes_in_buffer) {
    k.src.next_input_byte += n;
    k.src.bytes_in_buffer -= size_t(n);
    return;
  }
  const uint64_t beyond = n - k.src.bytes_in_buffer;
  k.src.bytes_in_buffer = 0;
  k.fed = beyond < k.size - k.fed ? k.fed + beyond : k.size;
}

void LimitScans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) Leave(Of(info), Stop::kTooMuch);
}

// The largest quantized DC value 8-bit samples give: the DC coefficient is the block's mean
// sample (less 128) times eight, at most 1024 whichever way an encoder rounds, divided by the
// table's first step. An eighth more allows for encoders that round their transforms loosely.
// Data that are not the picture's drift past it within a few blocks.
uint16_t DcLimit(const jpeg_component_info& c) {
  const JQUANT_TBL* q = c.quant_table;
  if (!q || q->quantval[0] == 0) return 0;
  return uint16_t(1152 / q->quantval[0] + 1);
}

// The scan as the fast walk reads it, from the headers the library read: false for a picture
// that is not one scan of every component coded with Huffman tables it gives itself (the library
// has standard tables for pictures without any).
bool FastLayout(const jpeg_decompress_struct& cinfo, HuffmanScanLayout& l) {
  if (cinfo.arith_code || cinfo.progressive_mode || cinfo.data_precision != 8) return false;
  if (cinfo.comps_in_scan != cinfo.num_components || cinfo.comps_in_scan < 1 || cinfo.comps_in_scan > 4) return false;
  if (cinfo.Ss != 0 || cinfo.Se != 63 || cinfo.Ah != 0 || cinfo.Al != 0) return false;
  l.restartInterval = cinfo.restart_interval;
  l.blocksInMcu = 0;
  const auto add = [&](const jpeg_component_info& c, int index) {
    if (l.blocksInMcu >= kMaxBlocksInMcu || c.dc_tbl_no < 0 || c.dc_tbl_no > 3 || c.ac_tbl_no < 0 || c.ac_tbl_no > 3)
      return false;
    const JHUFF_TBL* dc = cinfo.dc_huff_tbl_ptrs[c.dc_tbl_no];
    const JHUFF_TBL* ac = cinfo.ac_huff_tbl_ptrs[c.ac_tbl_no];
    if (!dc || !ac) return false;
    l.dc[c.dc_tbl_no] = {dc->bits + 1, dc->huffval};
    l.ac[c.ac_tbl_no] = {ac->bits + 1, ac->huffval};
    l.dcTable[l.blocksInMcu] = uint8_t(c.dc_tbl_no);
    l.acTable[l.blocksInMcu] = uint8_t(c.ac_tbl_no);
    l.component[l.blocksInMcu] = uint8_t(index);
    l.dcLimit[l.blocksInMcu] = DcLimit(c);
    ++l.blocksInMcu;
    return true;
  };
  if (cinfo.comps_in_scan == 1) {
    // A scan of one component has one block to an MCU, in that component's own grid.
    const jpeg_component_info& c = *cinfo.cur_comp_info[0];
    l.mcus = uint64_t(c.width_in_blocks) * c.height_in_blocks;
    return add(c, 0);
  }
  const uint64_t mcuWidth = uint64_t(cinfo.max_h_samp_factor) * DCTSIZE;
  const uint64_t mcuHeight = uint64_t(cinfo.max_v_samp_factor) * DCTSIZE;
  l.mcus = ((cinfo.image_width + mcuWidth - 1) / mcuWidth) * ((cinfo.image_height + mcuHeight - 1) / mcuHeight);
  for (int i = 0; i < cinfo.comps_in_scan; ++i) {
    const jpeg_component_info& c = *cinfo.cur_comp_info[i];
    for (int n = 0; n < c.h_samp_factor * c.v_samp_factor; ++n)
      if (!add(c, i)) return false;
  }
  return true;
}

// The library reads the headers. Everything that lives across a setjmp is plain data in k, so a
// jump skips no destructor; the decoder's own memory goes with jpeg_destroy_decompress.
bool ReadHeaders(Check& k) {
  if (setjmp(k.jump)) return false;
  jpeg_decompress_struct& cinfo = k.cinfo;
  jpeg_create_decompress(&cinfo);
  cinfo.client_data = &k;
  cinfo.mem->max_memory_to_use = kMaxMemory;
  cinfo.src = &k.src;
  cinfo.progress = &k.progress;
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) Leave(k, Stop::kFatal);
  k.headerRead = true;
  k.headerEnd = Consumed(k);
  return true;
}

// The library sets the decoder up (checking tables, sampling and memory as it does) and, for a
// picture of several scans, reads them all.
bool StartDecoding(Check& k) {
  if (setjmp(k.jump)) return false;
  jpeg_decompress_struct& cinfo = k.cinfo;
  // An eighth of the size: the coefficients are still all decoded, the picture put out is small.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  cinfo.out_color_space = cinfo.jpeg_color_space;
  jpeg_start_decompress(&cinfo);
  return true;
}

// The library decodes the rest and reads on to the end marker.
bool FinishDecoding(Check& k) {
  if (setjmp(k.jump)) return false;
  jpeg_decompress_struct& cinfo = k.cinfo;
  const JDIMENSION stride = cinfo.output_width * JDIMENSION(cinfo.output_components);
  JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, stride,
                                               JDIMENSION(cinfo.rec_outbuf_height));
  // Arithmetic coding lets the data stop short of the last codes (the decoder stands in zeros),
  // so the decoder says nothing where they run into the end marker early. More than a row of
  // blocks short is more than an encoder drops: the data stopped there. (A picture of several
  // scans was read whole before its first row came out, and left no marker unread.)
  const JDIMENSION rowOfBlocks = JDIMENSION(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
  while (cinfo.output_scanline < cinfo.output_height) {
    if (jpeg_read_scanlines(&cinfo, rows, JDIMENSION(cinfo.rec_outbuf_height)) == 0) Leave(k, Stop::kFatal);
    if (cinfo.arith_code && cinfo.unread_marker == 0xD9 && cinfo.output_height - cinfo.output_scanline >= rowOfBlocks)
      Leave(k, Stop::kData);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

uint64_t SectorStart(uint64_t at) { return at - at % kSector; }

JpegDecodeResult Judge(std::span<const uint8_t> bytes, bool fast) {
  JpegDecodeResult out;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return out;
  Check k;
  std::memset(&k.cinfo, 0, sizeof k.cinfo);
  k.data = bytes.data();
  k.size = bytes.size();
  k.cinfo.err = jpeg_std_error(&k.err);
  k.err.error_exit = OnError;
  k.err.emit_message = OnMessage;
  k.err.output_message = Silent;
  k.src = {};
  k.src.init_source = InitSource;
  k.src.fill_input_buffer = FillInput;
  k.src.skip_input_data = SkipInput;
  k.src.resync_to_restart = jpeg_resync_to_restart;
  k.src.term_source = TermSource;
  k.progress = {};
  k.progress.progress_monitor = LimitScans;
  bool clean = ReadHeaders(k) && StartDecoding(k);
  HuffmanScanLayout layout;
  HuffmanScanResult walked;
  if (clean && fast && FastLayout(k.cinfo, layout)) walked = ScanHuffmanData(bytes, k.headerEnd, layout, kTailSlack);
  if (clean && walked.verdict == HuffmanScan::kUnsure) clean = FinishDecoding(k);
  const uint64_t at = Consumed(k);
  jpeg_destroy_decompress(&k.cinfo);
  if (walked.verdict == HuffmanScan::kBroken) {
    out.verdict = JpegDecodeVerdict::kBroken;
    out.breakAt = walked.ranOut ? bytes.size() : std::max(k.headerEnd, SectorStart(walked.at));
    return out;
  }
  if (clean) {
    out.verdict = JpegDecodeVerdict::kClean;
    return out;
  }
  // A failure before the decoder took a byte of coded data is about the headers or the
  // decoder's limits, which say nothing of where the data came from.
  const bool inData = k.headerRead && at > k.headerEnd;
  if (k.stop == Stop::kTooMuch || !k.headerRead || (k.stop != Stop::kData && !inData)) return out;
  out.verdict = JpegDecodeVerdict::kBroken;
  if (k.stop == Stop::kRanOut) {
    out.breakAt = k.size;
    return out;
  }
  const uint64_t seen = at > kReadAhead ? at - kReadAhead : 0;
  out.breakAt = std::max(k.headerEnd, SectorStart(seen));
  return out;
}

}  // namespace

JpegDecodeResult CheckJpegDecodes(std::span<const uint8_t> bytes) { return Judge(bytes, true); }

JpegDecodeResult CheckJpegDecodesByLibrary(std::span<const uint8_t> bytes) { return Judge(bytes, false); }
