// InflateStream against zlib, byte for byte. Byte 0 chooses the mode (bit 0):
//
// Round trip (bit 0 clear): zlib's raw deflate compresses data made from the input, and our
// inflate must give that data back exactly, without an error.
//   byte 1     level (value % 11 - 1: the default, then 0 to 9)
//   byte 2     strategy (value % 5: default, filtered, Huffman only, RLE, fixed)
//   byte 3     window bits (9 + value % 7: 9 to 15; raw deflate refuses 8)
//   byte 4     memory level (1 + value % 9)
//   bytes 5..6 the size of the pieces the input is handed to deflate in (1 + value % 8192)
//   byte 7     how often the data is repeated (1 + value % 8), so that outputs reach past
//              the 32 KiB window with short inputs
//   bytes 8..11 seed of the choice, per piece, of the flush (none, sync, full, partial,
//              block) and of a change of level and strategy in the middle of the stream
//   the rest   the data
//
// Raw stream (bit 0 set): the rest of the input goes to zlib's inflate and to ours. Whenever
// zlib reaches the end of the final block, ours must produce the same bytes. A stream that
// zlib finds cut short, ours must refuse too (a raw stream carries no CRC to catch it later).
// Where zlib refuses a stream that ours decodes, the reason must be one of the places where
// our decoder is deliberately more lenient, and zlib's output up to its refusal must begin
// ours. Those places, and only those, are not compared further:
//   - a distance that reaches before the first byte produced: ours reads zeros there (the
//     history starts zero-filled), zlib reports "invalid distance too far back";
//   - a repeat code 16 as the first code length of a dynamic header: ours repeats a length
//     of 0, zlib reports "invalid bit length repeat" (as it does for a repeat that runs past
//     the lengths declared, which ours refuses too: the header of the block is read again
//     here to tell the two apart).
// Ours also counts a code-length code of a single 1-bit code complete where zlib refuses it,
// but such a code gives every length the same value, and no literal/length code of 257 to
// 286 equal lengths is complete: ours refuses that block too, so it needs no exception.
// zlib accepts nothing that ours refuses by design, so that direction has no exception.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/AbUnZPrc.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Longer outputs of a raw stream are not compared: a deflate stream expands at most 1032
// times, so only inputs far longer than the fuzzer's own reach this, and they slow it down.
constexpr size_t kOutputLimit = 8u << 20;

[[noreturn]] void Mismatch(const char* what, const Bytes& expected, const Bytes& ours) {
  const auto firstDifference =
      std::mismatch(expected.begin(), expected.end(), ours.begin(), ours.end()).first -
      expected.begin();
  std::fprintf(stderr, "fuzz_inflate_zlib: %s (expected %zu bytes, ours %zu, first difference at %td)\n",
               what, expected.size(), ours.size(), firstDifference);
  std::abort();
}

// Our inflate over an exactly sized copy of the stream. False when it raised an error.
bool InflateOurs(const Bytes& stream, Bytes& output, std::string& error) {
  const fuzz::FuzzBytes input(stream.data(), stream.size());
  fuzz::TFuzzInputStream source(input.Data(), input.Size());
  TMemoryStream destination;
  bool decoded = true;
  try {
    InflateStream(&source, &destination);
  } catch (const Exception& e) {
    decoded = false;
    error = e.Message();
  }
  output.assign(destination.Bytes().begin(), destination.Bytes().end());
  return decoded;
}

// A small generator for the per-piece choices: the same seed gives the same stream.
class Choices {
 public:
  explicit Choices(uint32_t seed) : state_(seed | 1u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
constexpr int kFlushes[] = {Z_NO_FLUSH, Z_NO_FLUSH,   Z_NO_FLUSH,      Z_NO_FLUSH,
                            Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};

// zlib's raw deflate, its output collected. The output buffer is a member: deflateParams
// runs deflate itself, on whatever buffer the stream points to.
class Compressor {
 public:
  Compressor(int level, int windowBits, int memoryLevel, int strategy) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, -windowBits, memoryLevel, strategy) != Z_OK)
      std::abort();
  }
  ~Compressor() { deflateEnd(&stream_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Hands deflate the bytes and runs it with the flush until it has nothing more to write.
  void Deflate(const uint8_t* data, size_t size, int flush) {
    stream_.next_in = const_cast<uint8_t*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    do {
      stream_.next_out = buffer_;
      stream_.avail_out = sizeof buffer_;
      if (deflate(&stream_, flush) == Z_STREAM_ERROR) std::abort();
      compressed_.insert(compressed_.end(), buffer_, buffer_ + (sizeof buffer_ - stream_.avail_out));
    } while (stream_.avail_out == 0);
  }
  // A change of parameters takes effect at a block boundary: the block is ended first.
  void ChangeParameters(int level, int strategy) {
    Deflate(nullptr, 0, Z_BLOCK);
    deflateParams(&stream_, level, strategy);
  }
  const Bytes& Compressed() const { return compressed_; }

 private:
  z_stream stream_{};
  uint8_t buffer_[65536];
  Bytes compressed_;
};

void RoundTrip(const uint8_t* data, size_t size) {
  fuzz::FieldReader fields(data, size);
  const int level = fields.U8() % 11 - 1;
  const int strategy = kStrategies[fields.U8() % 5];
  const int windowBits = 9 + fields.U8() % 7;
  const int memoryLevel = 1 + fields.U8() % 9;
  const size_t pieceSize = 1 + fields.U16() % 8192;
  const int repeats = 1 + fields.U8() % 8;
  Choices choices(fields.U32());
  Bytes original;
  for (int i = 0; i < repeats; ++i) original.insert(original.end(), data + fields.Used(), data + size);

  Compressor compressor(level, windowBits, memoryLevel, strategy);
  for (size_t at = 0; at < original.size(); at += pieceSize) {
    const uint32_t choice = choices.Next();
    if ((choice & 0x700) == 0)
      compressor.ChangeParameters(static_cast<int>((choice >> 12) % 10), kStrategies[(choice >> 16) % 5]);
    compressor.Deflate(original.data() + at, std::min(pieceSize, original.size() - at),
                       kFlushes[choice % 8]);
  }
  compressor.Deflate(nullptr, 0, Z_FINISH);
  const Bytes& compressed = compressor.Compressed();

  Bytes ours;
  std::string error;
  if (!InflateOurs(compressed, ours, error)) {
    std::fprintf(stderr, "fuzz_inflate_zlib: zlib's stream refused: %s\n", error.c_str());
    Mismatch("round trip", original, ours);
  }
  if (ours != original) Mismatch("round trip", original, ours);
}

enum class ZlibEnd { kFinalBlock, kCutShort, kRefused, kTooLong };

// What zlib's inflate made of a stream.
struct ZlibResult {
  Bytes output;
  ZlibEnd end = ZlibEnd::kRefused;
  std::string message;
  size_t blockStartBit = 0;  // where the header of the last block it began lies
};

// zlib's raw inflate over the whole stream at once, stopping at every block boundary to note
// where the next block starts.
ZlibResult InflateZlib(const Bytes& compressed) {
  ZlibResult zlib;
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) std::abort();
  stream.next_in = const_cast<uint8_t*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  uint8_t buffer[65536];
  int result;
  do {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_BLOCK);
    zlib.output.insert(zlib.output.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    // At a boundary data_type has bit 7 set and the count of unused bits of the last byte
    // taken in its low bits.
    if (result == Z_OK && (stream.data_type & 128))
      zlib.blockStartBit = stream.total_in * 8 - static_cast<size_t>(stream.data_type & 63);
  } while (result == Z_OK && zlib.output.size() <= kOutputLimit);
  zlib.message = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  if (zlib.output.size() > kOutputLimit)
    zlib.end = ZlibEnd::kTooLong;
  else if (result == Z_STREAM_END)
    zlib.end = ZlibEnd::kFinalBlock;
  else if (result == Z_BUF_ERROR)
    zlib.end = ZlibEnd::kCutShort;
  return zlib;
}

// Whether the dynamic block header at the bit offset sends a repeat code 16 as its first code
// length. Bits past the stream's end read as 0.
bool FirstCodeLengthIsRepeat(const Bytes& stream, size_t bit) {
  auto take = [&](int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++bit)
      if (bit / 8 < stream.size() && (stream[bit / 8] >> (bit % 8) & 1)) value |= 1u << i;
    return value;
  };
  if (take(3) >> 1 != 2) return false;  // not a dynamic block
  take(10);                             // the counts of literal/length and distance codes
  const uint32_t sent = 4 + take(4);
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint32_t lengths[19] = {};
  for (uint32_t i = 0; i < sent; ++i) lengths[kOrder[i]] = take(3);
  // Canonical decoding a bit at a time: the codes of one length are consecutive, in symbol
  // order, and the first code of a length follows the last of the one before, doubled.
  int counts[8] = {};
  std::vector<int> symbols;
  for (uint32_t length = 1; length <= 7; ++length)
    for (int symbol = 0; symbol < 19; ++symbol)
      if (lengths[symbol] == length) {
        ++counts[length];
        symbols.push_back(symbol);
      }
  int code = 0, first = 0, index = 0;
  for (int length = 1; length <= 7; ++length) {
    code |= static_cast<int>(take(1));
    if (code - counts[length] < first) return symbols[static_cast<size_t>(index + code - first)] == 16;
    index += counts[length];
    first = (first + counts[length]) << 1;
    code <<= 1;
  }
  return false;
}

void RawStream(const uint8_t* data, size_t size) {
  const Bytes compressed(data, data + size);
  const ZlibResult zlib = InflateZlib(compressed);
  if (zlib.end == ZlibEnd::kTooLong) return;
  const Bytes& expected = zlib.output;
  Bytes ours;
  std::string error;
  const bool decoded = InflateOurs(compressed, ours, error);
  switch (zlib.end) {
    case ZlibEnd::kFinalBlock:
      if (!decoded) {
        std::fprintf(stderr, "fuzz_inflate_zlib: zlib decodes the stream, ours refuses: %s\n",
                     error.c_str());
        Mismatch("raw stream", expected, ours);
      }
      if (ours != expected) Mismatch("raw stream", expected, ours);
      break;
    case ZlibEnd::kCutShort:
      if (decoded) Mismatch("a stream cut short decodes without an error", expected, ours);
      break;
    case ZlibEnd::kRefused: {
      if (!decoded) break;
      const bool lenient =
          zlib.message == "invalid distance too far back" ||
          (zlib.message == "invalid bit length repeat" &&
           FirstCodeLengthIsRepeat(compressed, zlib.blockStartBit));
      if (!lenient) {
        std::fprintf(stderr, "fuzz_inflate_zlib: zlib refuses the stream (%s), ours decodes it\n",
                     zlib.message.c_str());
        Mismatch("raw stream", expected, ours);
      }
      if (ours.size() < expected.size() || !std::equal(expected.begin(), expected.end(), ours.begin()))
        Mismatch("zlib's output before its refusal does not begin ours", expected, ours);
      break;
    }
    case ZlibEnd::kTooLong:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  if (data[0] & 1)
    RawStream(data + 1, size - 1);
  else
    RoundTrip(data + 1, size - 1);
  return 0;
}
