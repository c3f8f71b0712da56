/*
 * Checks LeReader, a bounds-checked reader over a byte span. It covers fixed-offset reads in
 * little and big endian, signed and variable-width reads, sub-readers, a cursor with sequential
 * reads, and the failure flag that Ok reports. Reads that miss the span are expected to give 0 or
 * an empty span and clear Ok. Reads that fit leave Ok as it was.
 */
#include "base/lereader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Offsets and lengths this large make offset plus length overflow size_t. The cases that use it
// expect a failure, not a read that wraps back to the start of the span.
constexpr size_t kHuge = std::numeric_limits<size_t>::max();

// Ten bytes with 0x80 last, so the last whole reads see a set top bit. For example, U16(8) gives
// 0x8009, which is negative as int16_t.
const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x80};

// Every fixed-offset read at the edges of a 10-byte span: what it gives and whether the reader
// is still good afterwards. Offsets near SIZE_MAX must not wrap into the span.
TEST(LeReader, FixedOffsetReadsAtTheEdges) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each lambda widens
    // its result to uint64_t so that one table holds every width.
    uint64_t (*read)(LeReader&);
    uint64_t value;
    bool ok;
  };
  // Most widths come as a first read, the last whole read and a read one byte later that no longer
  // fits. U32(6) reads 07 08 09 80 low byte first as 0x80090807, while at 7 only three bytes
  // remain.
  const Case cases[] = {
      {"u8 first", [](LeReader& r) -> uint64_t { return r.U8(0); }, 0x01, true},
      {"u8 last", [](LeReader& r) -> uint64_t { return r.U8(9); }, 0x80, true},
      {"u8 at size", [](LeReader& r) -> uint64_t { return r.U8(10); }, 0, false},
      {"u16", [](LeReader& r) -> uint64_t { return r.U16(0); }, 0x0201, true},
      {"u16 last whole", [](LeReader& r) -> uint64_t { return r.U16(8); }, 0x8009, true},
      {"u16 one byte short", [](LeReader& r) -> uint64_t { return r.U16(9); }, 0, false},
      {"u32", [](LeReader& r) -> uint64_t { return r.U32(1); }, 0x05040302, true},
      {"u32 last whole", [](LeReader& r) -> uint64_t { return r.U32(6); }, 0x80090807, true},
      {"u32 one byte short", [](LeReader& r) -> uint64_t { return r.U32(7); }, 0, false},
      {"u64", [](LeReader& r) -> uint64_t { return r.U64(2); }, 0x8009080706050403, true},
      {"u64 one byte short", [](LeReader& r) -> uint64_t { return r.U64(3); }, 0, false},
      {"i16 sign", [](LeReader& r) -> uint64_t { return uint64_t(int64_t(r.I16(8))); }, uint64_t(int64_t(int16_t(0x8009))), true},
      {"i32 sign", [](LeReader& r) -> uint64_t { return uint64_t(int64_t(r.I32(6))); }, uint64_t(int64_t(int32_t(0x80090807))), true},
      {"be16", [](LeReader& r) -> uint64_t { return r.Be16(0); }, 0x0102, true},
      {"be24", [](LeReader& r) -> uint64_t { return r.Be24(7); }, 0x080980, true},
      {"be32", [](LeReader& r) -> uint64_t { return r.Be32(0); }, 0x01020304, true},
      {"be64", [](LeReader& r) -> uint64_t { return r.Be64(2); }, 0x0304050607080980, true},
      {"be32 one byte short", [](LeReader& r) -> uint64_t { return r.Be32(7); }, 0, false},
      {"leN 3 bytes", [](LeReader& r) -> uint64_t { return r.LeN(7, 3); }, 0x800908, true},
      {"leN 0 bytes at end", [](LeReader& r) -> uint64_t { return r.LeN(10, 0); }, 0, true},
      {"leN 9 bytes", [](LeReader& r) -> uint64_t { return r.LeN(0, 9); }, 0, false},
      {"u32 at SIZE_MAX", [](LeReader& r) -> uint64_t { return r.U32(kHuge); }, 0, false},
      {"u32 at SIZE_MAX-1", [](LeReader& r) -> uint64_t { return r.U32(kHuge - 1); }, 0, false},
      {"span whole", [](LeReader& r) -> uint64_t { return r.Span(0, 10).size(); }, 10, true},
      {"span empty at end", [](LeReader& r) -> uint64_t { return r.Span(10, 0).size(); }, 0, true},
      {"span past end", [](LeReader& r) -> uint64_t { return r.Span(4, 7).size(); }, 0, false},
      {"span wrapping length", [](LeReader& r) -> uint64_t { return r.Span(4, kHuge - 2).size(); }, 0, false},
  };
  for (const Case& c : cases) {
    // A new reader for each case, because a failure stays set once a read misses.
    LeReader r(kBytes);
    EXPECT_EQ(c.read(r), c.value) << c.what;
    EXPECT_EQ(r.Ok(), c.ok) << c.what;
  }
}

TEST(LeReader, FailureIsStickyAndHasAsksWithoutFailing) {
  LeReader r(kBytes);
  EXPECT_FALSE(r.Has(8, 3));
  EXPECT_FALSE(r.Has(kHuge, 2));
  // Three bytes from offset 8 run past the end, so the answer is false although the two bytes that
  // exist agree; like Has, it leaves Ok set.
  EXPECT_FALSE(r.Matches(8, "\x09\x80\x00", 3));
  EXPECT_TRUE(r.Matches(8, "\x09\x80", 2));
  EXPECT_TRUE(r.Ok());
  r.U16(9);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.U8(0), 0x01);  // later good reads still give their value...
  EXPECT_FALSE(r.Ok());      // ...but the group stays failed
}

TEST(LeReader, SubReadersSeeOnlyTheirPart) {
  LeReader r(kBytes);
  LeReader sub = r.Sub(4, 4);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(sub.Size(), 4u);
  EXPECT_EQ(sub.U32(0), 0x08070605u);
  EXPECT_EQ(sub.U8(4), 0);  // byte 8 of the whole span is outside the part
  EXPECT_FALSE(sub.Ok());
  EXPECT_TRUE(r.Ok());  // a failure inside the part does not fail the whole

  // A part running past its parent fails the parent and yields an empty sub-reader that is failed
  // too.
  LeReader outside = r.Sub(8, 3);
  EXPECT_FALSE(r.Ok());
  EXPECT_FALSE(outside.Ok());
  EXPECT_EQ(outside.Size(), 0u);
  EXPECT_EQ(outside.U8(0), 0);
}

TEST(LeReader, SequentialReadsStopAtTheEnd) {
  LeReader r(kBytes);
  EXPECT_EQ(r.ReadU8(), 0x01);
  EXPECT_EQ(r.ReadU16(), 0x0302);
  // From position 3 this reads 04 05 06 07 most significant first, leaving the cursor at 7.
  EXPECT_EQ(r.ReadBe32(), 0x04050607u);
  EXPECT_EQ(r.Pos(), 7u);
  EXPECT_EQ(r.Remaining(), 3u);
  EXPECT_EQ(r.ReadSpan(2).size(), 2u);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.ReadU16(), 0);  // one byte left
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.Pos(), 9u);  // the failed read did not move on
  // Skip and Seek past the end leave the position where it was, while Seek(10), exactly at the
  // end, succeeds below.
  r.Skip(5);
  EXPECT_EQ(r.Pos(), 9u);
  r.Seek(11);
  EXPECT_EQ(r.Pos(), 9u);

  LeReader s(kBytes);
  s.Seek(10);
  EXPECT_TRUE(s.Ok());
  EXPECT_EQ(s.Remaining(), 0u);
  EXPECT_EQ(s.ReadSpan(0).size(), 0u);
  EXPECT_TRUE(s.Ok());
  EXPECT_EQ(s.ReadU8(), 0);
  EXPECT_FALSE(s.Ok());
}

TEST(LeReader, EmptyAndDefaultReadersFailEveryRead) {
  LeReader none;
  EXPECT_TRUE(none.Ok());
  EXPECT_EQ(none.U8(0), 0);
  EXPECT_FALSE(none.Ok());
  // Zero bytes behind a real pointer: an empty span at 0 still succeeds, but any value read fails.
  LeReader empty(kBytes.data(), 0);
  EXPECT_EQ(empty.Span(0, 0).size(), 0u);
  EXPECT_TRUE(empty.Ok());
  EXPECT_EQ(empty.U64(0), 0u);
  EXPECT_FALSE(empty.Ok());
}

}  // namespace
