/*
 * Implements the scan-state file over one heap buffer. Create, CreateNew and OpenRead each first
 * Finish any open file, clear the sticky failure and allocate the buffer. Write gathers pieces and
 * flushes at 4 MiB. Read refills the buffer from the file, keeping the bytes not yet handed out.
 * Finish flushes when writing, closes and frees. consumed_ and fileSize_ track the read position
 * so Skip can seek past the buffer.
 */
#include "scansave/bufferedscanfile.h"

#include <algorithm>
#include <cstring>

#include "base/heap.h"

namespace {
constexpr unsigned kBufferTag = 112;
}

BufferedScanFile::~BufferedScanFile() { Finish(); }

void BufferedScanFile::Release() {
  if (buffer_ != nullptr) FreeMem(buffer_);
  buffer_ = nullptr;
  // Counts go back to zero with the buffer, so a stale fill_ never indexes freed memory.
  fill_ = readOffset_ = 0;
}

bool BufferedScanFile::Create(const CString& path) { return CreateWith(path, 0); }

bool BufferedScanFile::CreateNew(const CString& path) {
  return CreateWith(path, CFile::modeCreateNew | CFile::osRegularOnly);
}

bool BufferedScanFile::CreateWith(const CString& path, UINT flags) {
  // Closing whatever was open first keeps a second Create from leaking the old buffer.
  Finish();
  failed_ = false;
  reading_ = false;
  fileSize_ = consumed_ = 0;
  if (!file_.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite | CFile::typeBinary | flags))
    return false;
  capacity_ = kScanFileBufferBytes;
  buffer_ = static_cast<uint8_t*>(AllocMem(capacity_, kBufferTag));
  return true;
}

bool BufferedScanFile::OpenRead(const CString& path) {
  Finish();
  failed_ = false;
  reading_ = true;
  fileSize_ = consumed_ = 0;
  if (!file_.Open(path, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary | CFile::osRegularOnly))
    return false;
  fileSize_ = file_.GetLength();
  // A small file needs no more buffer than its own length.
  capacity_ = uint32_t(std::min<uint64_t>(kScanFileBufferBytes, std::max<uint64_t>(fileSize_, 1)));
  buffer_ = static_cast<uint8_t*>(AllocMem(capacity_, kBufferTag));
  return true;
}

bool BufferedScanFile::FlushBuffer() {
  if (fill_ == 0) return !failed_;
  if (!failed_ && !file_.Write(buffer_, fill_)) failed_ = true;
  fill_ = 0;
  return !failed_;
}

bool BufferedScanFile::Write(const void* src, uint32_t bytes) {
  if (reading_ || buffer_ == nullptr || failed_) return false;
  // A piece larger than the buffer cannot fit even after a flush, so it fails and stays failed.
  if (bytes > kScanFileBufferBytes) {
    failed_ = true;
    return false;
  }
  if (uint64_t(fill_) + bytes > kScanFileBufferBytes && !FlushBuffer()) return false;
  if (bytes != 0) std::memcpy(buffer_ + fill_, src, bytes);
  fill_ += bytes;
  if (fill_ >= kScanFileFlushBytes) return FlushBuffer();
  return true;
}

bool BufferedScanFile::Read(void* dst, uint32_t bytes) {
  if (!reading_ || buffer_ == nullptr || bytes > kScanFileBufferBytes) {
    if (dst != nullptr && bytes != 0 && bytes <= kScanFileBufferBytes) std::memset(dst, 0, bytes);
    return false;
  }
  uint32_t held = fill_ - readOffset_;
  if (held < bytes) {
    // Keep what is left, then fill the rest of the buffer from the file.
    std::memmove(buffer_, buffer_ + readOffset_, held);
    readOffset_ = 0;
    fill_ = held;
    // The file may return less than asked; a return of 0 means it has ended.
    while (fill_ < capacity_) {
      const UINT got = file_.Read(buffer_ + fill_, capacity_ - fill_);
      if (got == 0) break;
      fill_ += got;
    }
    std::memset(buffer_ + fill_, 0, capacity_ - fill_);
    held = fill_;
  }
  // A short file leaves consumed_ and the held bytes as they were.
  if (held < bytes) {
    if (bytes != 0) std::memset(dst, 0, bytes);
    return false;
  }
  if (bytes != 0) std::memcpy(dst, buffer_ + readOffset_, bytes);
  readOffset_ += bytes;
  consumed_ += bytes;
  return true;
}

bool BufferedScanFile::Skip(uint64_t bytes) {
  if (bytes > Remaining()) return false;
  // Small pieces through the buffer; what lies beyond it is passed by seeking.
  const uint32_t held = fill_ - readOffset_;
  if (bytes <= held) {
    readOffset_ += uint32_t(bytes);
    consumed_ += bytes;
    return true;
  }
  // The seek is absolute: with consumed_ 10 and 5 bytes held, skipping 100 seeks to 110 and drops
  // the buffer.
  const uint64_t after = consumed_ + bytes;
  if (file_.Seek(LONGLONG(after), CFile::begin) < 0) return false;
  fill_ = readOffset_ = 0;
  consumed_ = after;
  return true;
}

bool BufferedScanFile::Finish() {
  bool ok = !failed_;
  if (file_.IsOpen()) {
    if (!reading_) {
      ok = FlushBuffer() && ok;
      if (!file_.Flush()) ok = false;
    }
    file_.Close();
  }
  Release();
  // Setting failed_ after Release keeps Failed() reporting a flush or close that went wrong.
  if (!ok) failed_ = true;
  return ok;
}
