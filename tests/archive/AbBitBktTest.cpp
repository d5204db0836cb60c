/*
 * Tests a stream that accepts any total amount of data but keeps only the most recent part in a
 * ring. Data with a known pattern is written in pieces, then the position is moved back from the
 * end and the bytes are read again. Size and position count everything written, while seeks and
 * reads reach only as far back as the ring allows, and a refused call must change neither.
 */
#include "archive/AbBitBkt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "archive/AbExcept.h"

using namespace tav;

namespace {

// The period of 251 does not divide the ring size of 33792 (158 remain), so a byte taken from one
// full turn too early or too late would differ.
uint8_t PatternByte(int64_t i) { return static_cast<uint8_t>(i % 251); }

void WritePattern(TAbBitBucketStream& bucket, int32_t total, int32_t piece) {
  std::vector<uint8_t> bytes(static_cast<size_t>(piece));
  for (int32_t done = 0; done < total;) {
    // The last piece may be shorter: 100000 bytes in pieces of 32768 end with one of 1696.
    const int32_t n = std::min(piece, total - done);
    for (int32_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = PatternByte(done + i);
    ASSERT_EQ(bucket.Write(bytes.data(), n), n);
    done += n;
  }
}

TEST(AbBitBkt, CapacityByRequestedSize) {
  // The capacity is 1024 more than the size asked for, as 4096 gives 5120, while requests of 0 and
  // 1000 get the same as 32768.
  const struct {
    uint32_t requested;
    int32_t capacity;
  } cases[] = {{0, 33792}, {1000, 33792}, {4096, 5120}, {8192, 9216}, {32768, 33792}};
  for (const auto& c : cases)
    EXPECT_EQ(TAbBitBucketStream(c.requested).GetCapacity(), c.capacity) << c.requested;
}

TEST(AbBitBkt, WritesAnyAmountInPiecesUpToTheCapacity) {
  TAbBitBucketStream bucket(0);
  WritePattern(bucket, 100000, 32768);
  EXPECT_EQ(bucket.GetSize(), 100000);
  EXPECT_EQ(bucket.GetPosition(), 100000);
  std::vector<uint8_t> big(40000);
  try {
    bucket.Write(big.data(), 40000);
    FAIL() << "no exception";
  } catch (const EAbBBSWriteTooManyBytes& e) {
    EXPECT_EQ(e.ErrorCode, AbBBSWriteTooManyBytes);
    EXPECT_EQ(e.Message(), "BBS: request to write too many bytes [40000]");
  }
  EXPECT_EQ(bucket.GetSize(), 100000);
}

TEST(AbBitBkt, ReadsBackTheLastCapacityBytesAcrossTheWrap) {
  for (const int32_t piece : {1000, 32768}) {
    TAbBitBucketStream bucket(0);
    WritePattern(bucket, 100000, piece);
    // One byte less than the capacity can be reached: 33791 back is position 66209, and 33792 back
    // is refused.
    EXPECT_THROW(bucket.Seek(-33792, soFromEnd), EAbBBSSeekOutsideBuffer);
    EXPECT_EQ(bucket.GetPosition(), 100000);
    ASSERT_EQ(bucket.Seek(-33791, soFromEnd), 100000 - 33791);
    std::vector<uint8_t> back(33791);
    // The ring holds exactly what lies between the position and the end: one more byte fails
    // and moves nothing.
    std::vector<uint8_t> tooMany(33792);
    try {
      bucket.Read(tooMany.data(), 33792);
      FAIL() << "no exception";
    } catch (const EAbBBSReadTooManyBytes& e) {
      EXPECT_EQ(e.Message(), "BBS: request to read too many bytes [33792]");
    }
    ASSERT_EQ(bucket.Read(back.data(), 20000), 20000);
    ASSERT_EQ(bucket.Read(back.data() + 20000, 13791), 13791);
    for (int32_t i = 0; i < 33791; ++i)
      ASSERT_EQ(back[static_cast<size_t>(i)], PatternByte(100000 - 33791 + i)) << i;
    EXPECT_EQ(bucket.GetPosition(), 100000);
  }
}

TEST(AbBitBkt, SeekRules) {
  TAbBitBucketStream bucket(4096);
  WritePattern(bucket, 6000, 1000);
  EXPECT_EQ(bucket.Seek(1000, soFromBeginning), 1000);
  EXPECT_EQ(bucket.Seek(-100, soFromCurrent), 900);
  uint8_t b = 0;
  ASSERT_EQ(bucket.Read(&b, 1), 1);
  EXPECT_EQ(b, PatternByte(900));
  EXPECT_THROW(bucket.Seek(880, soFromBeginning), EAbBBSSeekOutsideBuffer);  // 6000 - 5120
  EXPECT_THROW(bucket.Seek(1, soFromEnd), EAbBBSSeekOutsideBuffer);
  EXPECT_THROW(bucket.Seek(0, 3), EAbBBSInvalidOrigin);
  // The refused seeks moved nothing: 901 is position 900 plus the one byte read.
  EXPECT_EQ(bucket.GetPosition(), 901);
  // A write appends whatever the position.
  ASSERT_EQ(bucket.Write(&b, 1), 1);
  EXPECT_EQ(bucket.GetPosition(), 6001);
  EXPECT_EQ(bucket.Seek(0, soFromEnd), 6001);
}

}  // namespace
