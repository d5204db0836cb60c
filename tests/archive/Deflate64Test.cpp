// Deflate64 (method 9): hand-built streams for each place where it differs from deflate (length
// symbol 285, distance codes 30 and 31, 32 distance codes in a dynamic header, the 64 KiB
// window), each decoded as Deflate64 and, for contrast, as deflate.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "UnZPrcSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbUnZPrc.h"
#include "archive/Abziptyp.h"

using namespace tav;

namespace {

using unzprc::BitWriter;
using unzprc::FixedLiteral;

// A non-final stored block of the bytes.
void Stored(BitWriter& w, const std::string& bytes) {
  w.Put(0, 1).Put(0, 2).AlignToByte();
  const auto length = static_cast<uint32_t>(bytes.size());
  w.Put(length, 16).Put(~length & 0xFFFF, 16).Bytes(bytes);
}

// 65,536 bytes that repeat nowhere within 64 KiB.
std::string History() {
  std::string bytes(65536, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// Two stored blocks of History(), then a final fixed block of one match of length 3 at
// distance code `code` with `extra` extra bits.
std::string FarMatch(uint32_t code, uint32_t extra) {
  BitWriter w;
  const std::string history = History();
  Stored(w, history.substr(0, 40000));
  Stored(w, history.substr(40000));
  w.Put(1, 1).Put(1, 2);
  FixedLiteral(w, 257);  // length 3
  w.Code(code, 5).Put(extra, 14);
  FixedLiteral(w, 256);
  return w.Str();
}

// A dynamic block of 257 literal/length and 32 distance codes: literals 9 bits, the end of
// block 1 bit, distances 5 bits; it holds the literal 'x' and the end of block.
std::string DynamicWith32DistanceCodes() {
  BitWriter w;
  w.Put(1, 1).Put(2, 2);
  w.Put(0, 5).Put(31, 5).Put(18 - 4, 4);  // HLIT 257, HDIST 32, HCLEN 18
  // Code-length code: symbols 1, 5, 9 and 16 of length 2 (codes 00, 01, 10, 11), in the
  // order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
  for (const uint32_t length : {2, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2})
    w.Put(length, 3);
  const auto length9 = [&] { w.Code(2, 2); };
  const auto length5 = [&] { w.Code(1, 2); };
  const auto repeat6 = [&] { w.Code(3, 2).Put(3, 2); };
  const auto repeat3 = [&] { w.Code(3, 2).Put(0, 2); };
  length9();  // literal 0, then 255 more
  for (int i = 0; i < 42; ++i) repeat6();
  repeat3();
  w.Code(0, 2);  // the end of block: length 1
  length5();
  for (int i = 0; i < 5; ++i) repeat6();
  length5();
  // Literals have the 9-bit codes 256 + value; the end of block the 1-bit code 0.
  w.Code(256 + 'x', 9).Code(0, 1);
  return w.Str();
}

struct Case {
  const char* what;
  std::string packed;
  std::string deflate64;               // the output as Deflate64
  std::optional<std::string> deflate;  // as deflate; nothing: a block error
};

TEST(Deflate64, WhereItDiffersFromDeflate) {
  BitWriter longMatch;
  longMatch.Put(1, 1).Put(1, 2);
  FixedLiteral(longMatch, 'a');
  FixedLiteral(longMatch, 285);
  longMatch.Put(997, 16);  // length 3 + 997
  longMatch.Code(0, 5);    // distance 1
  FixedLiteral(longMatch, 256);

  BitWriter maxMatch;
  maxMatch.Put(1, 1).Put(1, 2);
  FixedLiteral(maxMatch, 'b');
  FixedLiteral(maxMatch, 285);
  maxMatch.Put(0xFFFF, 16);  // the longest match, 65,538 bytes
  maxMatch.Code(0, 5);
  FixedLiteral(maxMatch, 256);

  const std::string history = History();
  const Case cases[] = {
      {"length symbol 285 takes 16 extra bits", longMatch.Str(), std::string(1001, 'a'),
       std::nullopt},
      {"the longest match", maxMatch.Str(), std::string(65539, 'b'), std::nullopt},
      {"distance code 30 reaches 32,769 back", FarMatch(30, 0), history + history.substr(32767, 3),
       std::nullopt},
      {"distance code 31 reaches 65,536 back", FarMatch(31, 16383), history + history.substr(0, 3),
       std::nullopt},
      {"32 distance codes in a dynamic header", DynamicWith32DistanceCodes(), "x", std::nullopt},
      {"what both read alike", unzprc::DeflateLiterals("same in both"), "same in both",
       "same in both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unzprc::Decoded as64 = unzprc::Decode(c.packed, {cmEnhancedDeflated});
    EXPECT_EQ(as64.output.size(), c.deflate64.size());
    EXPECT_TRUE(as64.output == c.deflate64);
    if (c.deflate) {
      EXPECT_EQ(unzprc::Decode(c.packed, {cmDeflated}).output, *c.deflate);
    } else {
      // Deflate reads other symbols from the same bits: a different output or a bad block.
      try {
        EXPECT_NE(unzprc::Decode(c.packed, {cmDeflated}).output, c.deflate64);
      } catch (const EAbZipInflateBlock&) {
      }
    }
  }
}

TEST(Deflate64, CodesBeyondTheFormatStayInvalid) {
  // Literal/length symbols 286 and 287 are invalid in both; HDIST past 32 cannot be written.
  for (const uint32_t symbol : {286u, 287u}) {
    BitWriter w;
    w.Put(1, 1).Put(1, 2);
    FixedLiteral(w, symbol);
    w.Code(0, 5);
    FixedLiteral(w, 256);
    EXPECT_THROW(unzprc::Decode(w.Str(), {cmEnhancedDeflated}), EAbZipInflateBlock) << symbol;
  }
}

}  // namespace
