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
// zlib finds cut short or refuses, ours must refuse too: InflateStream is strict (a raw stream
// carries no CRC to catch later what leniency would let through), and zlib's output up to its
// refusal must begin ours. Inside an item our decoder is deliberately lenient in two places
// (see archive/AbInflate.cpp), which this target does not reach.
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

using namespace tav;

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
};

// zlib's raw inflate over the whole stream at once.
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
    result = inflate(&stream, Z_NO_FLUSH);
    zlib.output.insert(zlib.output.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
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
    case ZlibEnd::kRefused:
      if (decoded) {
        std::fprintf(stderr, "fuzz_inflate_zlib: zlib refuses the stream (%s), ours decodes it\n",
                     zlib.message.c_str());
        Mismatch("raw stream", expected, ours);
      }
      if (ours.size() < expected.size() || !std::equal(expected.begin(), expected.end(), ours.begin()))
        Mismatch("zlib's output before its refusal does not begin ours", expected, ours);
      break;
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
