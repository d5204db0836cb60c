/*
 * Checks the table-driven CRC-32 routines against a slow bitwise version and against published
 * values. The update routine works on a raw register passed by reference, so a caller starts it at
 * all ones, may carry it across calls and inverts it at the end. The tests vary length, alignment
 * and piece size, because a fast routine may treat the start, middle and end of a buffer
 * differently. The last test joins the finished CRCs of two parts.
 */
#include "archive/AbCrc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace tav;

namespace {

// The CRC register step computed bit by bit, without any table.
uint32_t ReferenceCrc(uint32_t crc, const unsigned char* p, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= p[i];
    // Bits are taken lowest first, so the register shifts right and uses the bit-reversed form of
    // the CRC-32 polynomial. The starting value and the final inversion are left to the caller.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// The standard fixes the output of mt19937 for a given seed, so a failure comes back with the same
// bytes on the next run.
std::vector<unsigned char> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// Returns the raw register, not the finished CRC: callers that want the usual value invert it
// themselves. Another starting value can be passed to test a register in mid-stream.
uint32_t Crc(const void* data, std::size_t length, uint32_t crc = 0xFFFFFFFF) {
  AbUpdateCRC(crc, data, static_cast<uint32_t>(length));
  return crc;
}

TEST(AbUtilsCrc, TableAndSingleStep) {
  for (uint32_t n = 0; n < 256; ++n) {
    const auto byte = static_cast<unsigned char>(n);
    EXPECT_EQ(AbCrc32Table[n], ReferenceCrc(0, &byte, 1) ^ ReferenceCrc(0, nullptr, 0)) << n;
    EXPECT_EQ(AbUpdateCRC32(byte, 0x12345678), ReferenceCrc(0x12345678, &byte, 1)) << n;
  }
}

TEST(AbUtilsCrc, KnownValues) {
  const struct {
    std::string data;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string(100, 'x'),
       ReferenceCrc(0xFFFFFFFF,
                    reinterpret_cast<const unsigned char*>(std::string(100, 'x').data()), 100) ^
           0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc(c.data.data(), c.data.size()) ^ 0xFFFFFFFF, c.crc);
  // A length of 0 leaves any register unchanged.
  EXPECT_EQ(Crc("abc", 0, 0x5A5A5A5A), 0x5A5A5A5Au);
}

TEST(AbUtilsCrc, EveryLengthAndAlignmentMatchesTheReference) {
  // The 16 extra bytes leave room for the largest offset: 15 + 1200 is 1215, inside the 1216
  // available.
  const auto bytes = RandomBytes(1200 + 16, 1);
  for (std::size_t offset = 0; offset < 16; ++offset)
    for (std::size_t length = 0; length <= 1200; ++length) {
      const unsigned char* p = bytes.data() + offset;
      ASSERT_EQ(Crc(p, length, 0x9ABCDEF0), ReferenceCrc(0x9ABCDEF0, p, length))
          << "offset " << offset << " length " << length;
    }
}

TEST(AbUtilsCrc, LongBuffersWholeAndInPieces) {
  const auto bytes = RandomBytes((1 << 20) + 77, 2);
  for (std::size_t length : {std::size_t{65535}, std::size_t{65536 + 3}, bytes.size()}) {
    const uint32_t expected = ReferenceCrc(0xFFFFFFFF, bytes.data(), length);
    EXPECT_EQ(Crc(bytes.data(), length), expected) << length;
    // Carried across calls, as the decompressors feed their output blocks.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{63}, std::size_t{1000}, std::size_t{4099}}) {
      uint32_t crc = 0xFFFFFFFF;
      for (std::size_t at = 0; at < length; at += piece)
        AbUpdateCRC(crc, bytes.data() + at, static_cast<uint32_t>(std::min(piece, length - at)));
      EXPECT_EQ(crc, expected) << length << " in pieces of " << piece;
    }
  }
}

}  // namespace

// The CRC of two parts put together from theirs, at every kind of split: empty parts, parts
// shorter and longer than a word, and a second part long enough for every squaring.
TEST(AbUtilsCrc, CombinedFromTheParts) {
  std::mt19937 random(0xC0FFEE);
  std::vector<uint8_t> bytes(70000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  // Gives the finished CRC of a range, already inverted, which is the form passed to
  // AbCrc32Combine. An empty range gives 0.
  const auto crcOf = [&](size_t from, size_t to) {
    uint32_t crc = 0xFFFFFFFF;
    AbUpdateCRC(crc, bytes.data() + from, static_cast<uint32_t>(to - from));
    return ~crc;
  };
  const uint32_t whole = crcOf(0, bytes.size());
  for (const size_t split : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{4096},
                             size_t{65537}, bytes.size() - 1, bytes.size()}) {
    // The combine call sees no data, only both CRCs and the length of the second part. At split
    // 65537 that length is 4463; at split 0 it is the full 70000, and at the last split it is 0.
    EXPECT_EQ(AbCrc32Combine(crcOf(0, split), crcOf(split, bytes.size()),
                             static_cast<int64_t>(bytes.size() - split)),
              whole)
        << split;
  }
}
