/*
 * Tests a stream that holds the latest part of what is written to it in memory and passes older
 * 8192-byte chunks on to a target stream. Bytes that depend on their position are written in
 * pieces, then the window's bounds, the bytes read back and the target's content are compared with
 * the same pattern. Writing works only at the end of the stream, so a test that has sought back
 * returns there first. What the window still holds reaches the target on Flush or on destruction,
 * which is why inner scopes close before the target is checked.
 */
#include "archive/AbSWStm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Classes.h"

using namespace tav;

namespace {

// Byte i of the test pattern; 251 is prime, so no chunk-sized period hides a misplaced chunk.
uint8_t PatternByte(int64_t i) { return static_cast<uint8_t>(i % 251); }

// The bytes follow from the absolute position alone, so the expected content of a stretch can be
// built without the stretches before it.
std::vector<uint8_t> Pattern(int64_t from, int32_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = PatternByte(from + i);
  return bytes;
}

// Writes the pattern bytes from..from+total-1 in pieces of `piece`.
void WritePattern(TStream& stream, int32_t total, int32_t piece, int32_t from = 0) {
  for (int32_t done = 0; done < total;) {
    const int32_t n = std::min(piece, total - done);
    const auto bytes = Pattern(from + done, n);
    // One Write takes at most 32768 bytes, so a larger piece would fail here. The ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(stream.Write(bytes.data(), n), n);
    done += n;
  }
}

// The fallback text matches no expected message, so an action that does not throw shows up as a
// mismatch.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// Records the writes that reach it; may refuse seeks or writes.
class TRecordingStream : public TMemoryStream {
 public:
  int32_t Write(const void* buffer, int32_t count) override {
    // Recorded before a refusal, so refused writes are listed too.
    writes.push_back({GetPosition(), count});
    // A count one short of the request signals the failure; nothing is stored.
    if (failWrite) return count - 1;
    return TMemoryStream::Write(buffer, count);
  }
  int64_t Seek(int64_t offset, int origin) override {
    // A seek by 0 from the current position only asks where the stream stands, so it passes even
    // while seeks are refused.
    if (failSeek && !(offset == 0 && origin == soFromCurrent)) return -1;
    return TMemoryStream::Seek(offset, origin);
  }
  struct TWrite {
    int64_t position;
    int32_t count;
  };
  std::vector<TWrite> writes;
  bool failWrite = false;
  bool failSeek = false;
};

TEST(AbSWStm, NewStreamIsEmpty) {
  TMemoryStream target;
  TabSlidingWindowStream window(target);
  EXPECT_EQ(window.GetPosition(), 0);
  EXPECT_EQ(window.GetSize(), 0);
  uint8_t b = 0;
  EXPECT_EQ(window.Read(&b, 1), 0);
  EXPECT_EQ(window.Seek(0, soFromBeginning), 0);
}

// The window moves on as soon as a chunk is full: 8192 - 32768 = -24576. The chunk that drops out
// lies before position 0 and holds no stream data, so the target sees no write.
TEST(AbSWStm, FirstFullChunkSlidesWithoutWritingBeforeTheStart) {
  TRecordingStream target;
  TabSlidingWindowStream window(target);
  WritePattern(window, 8192, 8192);
  EXPECT_EQ(window.GetSize(), 8192);
  EXPECT_EQ(window.GetWindowStart(), -24576);
  EXPECT_TRUE(target.writes.empty());
}

// However the 50 000 bytes arrive, the window ends in the same place.
TEST(AbSWStm, WindowAfter50000Bytes) {
  // 7 does not divide 8192, so its pieces straddle chunk borders; 8192 meets them exactly, 10000
  // spans more than a chunk, and 32768 is the most one call takes.
  for (const int32_t piece : {1, 7, 8192, 10000, 32768}) {
    TMemoryStream target;
    TabSlidingWindowStream window(target);
    WritePattern(window, 50000, piece);
    // 50000 = 6 * 8192 + 848: the six full chunks end at 49152, the window starts 32768 before
    // that, and 848 bytes lie in the chunk being filled.
    EXPECT_EQ(window.GetWindowStart(), 16384) << piece;
    EXPECT_EQ(window.GetHeadFill(), 848) << piece;
    EXPECT_EQ(MessageOf([&] { window.Seek(16383, soFromBeginning); }),
              "TabSlidingWindowStream.Seek: invalid new position");
    // The end itself, 50000, is a valid position; one past it is not.
    EXPECT_EQ(MessageOf([&] { window.Seek(50001, soFromBeginning); }),
              "TabSlidingWindowStream.Seek: invalid new position");
    // Every position of the window reads back what was written there.
    for (const int64_t at : {16384, 16385, 24575, 24576, 40959, 49152, 49999}) {
      ASSERT_EQ(window.Seek(at, soFromBeginning), at);
      uint8_t b = 0;
      ASSERT_EQ(window.Read(&b, 1), 1);
      EXPECT_EQ(b, PatternByte(at)) << at;
      EXPECT_EQ(window.GetPosition(), at + 1);
    }
    EXPECT_EQ(window.Seek(0, soFromEnd), 50000);
  }
}

TEST(AbSWStm, ReadAcrossChunksAndWriteAfterReturningToTheEnd) {
  TMemoryStream target;
  {
    TabSlidingWindowStream window(target);
    WritePattern(window, 50000, 4000);
    // A read of a whole window's worth, crossing every chunk border.
    ASSERT_EQ(window.Seek(16384, soFromBeginning), 16384);
    std::vector<uint8_t> back(40000);
    // 33616 bytes lie between 16384 and the end, so it is the limit of 32768 for one call that
    // cuts this read, not the end of the stream.
    EXPECT_EQ(window.Read(back.data(), 40000), 32768);
    back.resize(32768);
    EXPECT_EQ(back, Pattern(16384, 32768));
    EXPECT_EQ(window.Seek(-10, soFromEnd), 49990);
    EXPECT_EQ(MessageOf([&] { window.Write("x", 1); }),
              "TabSlidingWindowStream.Write: Not at end of stream");
    window.Seek(0, soFromEnd);
    const auto more = Pattern(50000, 40000);
    EXPECT_EQ(window.Write(more.data(), 40000), 32768);  // clipped
    EXPECT_EQ(window.GetSize(), 82768);
  }
  // The destructor wrote the rest; the target holds the whole stream in order.
  ASSERT_EQ(target.GetSize(), 82768);
  EXPECT_EQ(std::vector<uint8_t>(target.Bytes().begin(), target.Bytes().end()), Pattern(0, 82768));
}

TEST(AbSWStm, NegativePositionsBeforeTheFirstChunkReadNothing) {
  TMemoryStream target;
  TabSlidingWindowStream window(target);
  WritePattern(window, 100, 100);
  // With 100 bytes written no chunk is full yet, so the window still reaches back before position
  // 0. The positions there read as zeros, and b starts as ones to show that they were really
  // filled in.
  ASSERT_EQ(window.Seek(-5, soFromBeginning), -5);
  uint8_t b[5] = {1, 1, 1, 1, 1};
  EXPECT_EQ(window.Read(b, 5), 5);
  for (const uint8_t x : b) EXPECT_EQ(x, 0);
  EXPECT_EQ(MessageOf([&] { window.Seek(0, 3); }), "TabSlidingWindowStream.Seek: invalid origin");
}

TEST(AbSWStm, ChunksReachTheTargetAtTheirPositions) {
  TRecordingStream target;
  {
    TabSlidingWindowStream window(target);
    WritePattern(window, 100, 100);
  }
  // A chunk that is only partly filled goes out with its 100 bytes, not padded to 8192.
  ASSERT_EQ(target.writes.size(), 1u);
  EXPECT_EQ(target.writes[0].position, 0);
  EXPECT_EQ(target.writes[0].count, 100);

  TRecordingStream big;
  {
    TabSlidingWindowStream window(big);
    WritePattern(window, 50000, 32768);
    // Chunks that slid out: 0..8191 and 8192..16383, each written once, whole.
    ASSERT_EQ(big.writes.size(), 2u);
    EXPECT_EQ(big.writes[1].position, 8192);
    EXPECT_EQ(big.writes[1].count, 8192);
    // A flush writes the window; writing goes on and the chunks are written again later.
    window.Flush();
    // Two chunks had slid out; the flush adds the four full ones from 16384 on and the 848 bytes
    // at 49152, which makes seven.
    EXPECT_EQ(big.writes.size(), 7u);
    EXPECT_EQ(big.writes.back().position, 49152);
    EXPECT_EQ(big.writes.back().count, 848);
    WritePattern(window, 10000, 3000, 50000);
  }
  // Chunks written twice land at the same positions, so the later, fuller copy replaces the
  // flushed one and nothing is doubled.
  EXPECT_EQ(std::vector<uint8_t>(big.Bytes().begin(), big.Bytes().end()), Pattern(0, 60000));
}

TEST(AbSWStm, TargetFailuresCarryTheirMessages) {
  TRecordingStream refusesWrites;
  refusesWrites.failWrite = true;
  TabSlidingWindowStream window(refusesWrites);
  // Four full chunks bring the window's start to exactly 0 without a write to the target. The next
  // 8192 bytes push out chunk 0, the first that holds data, and only then does the refusal show.
  WritePattern(window, 32768, 32768);
  const auto more = Pattern(0, 8192);
  EXPECT_EQ(MessageOf([&] { window.Write(more.data(), 8192); }),
            "TabSlidingWindowStream.bsWriteChunk: write failed");

  TRecordingStream refusesSeeks;
  TabSlidingWindowStream second(refusesSeeks);
  refusesSeeks.failSeek = true;
  WritePattern(second, 32768, 32768);
  EXPECT_EQ(MessageOf([&] { second.Write(more.data(), 8192); }),
            "TabSlidingWindowStream.bsWriteChunk: seek failed");
  // The destructor of `second` still has chunks to write, so seeks work again before it runs.
  refusesSeeks.failSeek = false;
}

}  // namespace
