#include <new>

#include "archive/AbCodecThreads.h"
#include "archive/AbExcept.h"
#include "methods/AbBzip2Blocks.h"
#include "methods/AbMethodBuffers.h"
#include "methods/AbMethodCodecs.h"

namespace tav {

namespace {

constexpr std::string_view kName = "BZip2";

// Packed bytes from which the block decoder pays for itself: below, an item holds a few
// blocks at most, and its threads would mostly wait for the bytes to be read.
constexpr int64_t kBlocksFrom = int64_t{1} << 20;

}  // namespace

TAbBzip2Decoder::TAbBzip2Decoder(TAbBzip2Memory* memory) {
  if (memory) {
    Stream.bzalloc = TAbBzip2Memory::Allocate;
    Stream.bzfree = TAbBzip2Memory::Free;
    Stream.opaque = memory;
  }
  const int result = BZ2_bzDecompressInit(&Stream, 0, 0);
  if (result == BZ_MEM_ERROR) throw std::bad_alloc();
  if (result != BZ_OK) throw EAbZipCorruptData(kName, "the decoder does not start");
}

namespace {

class TPackedSource final : public TAbBzip2Source {
 public:
  explicit TPackedSource(TAbPackedReader& packed) : Packed(packed) {}
  std::span<const uint8_t> Peek() override { return Packed.Peek(); }
  void Take(size_t count) override { Packed.Take(count); }

 private:
  TAbPackedReader& Packed;
};

}  // namespace

void AbDecodeBzip2Streams(TAbBzip2Source& source, TAbUnpackedWriter& unpacked, bool firstStream) {
  bool first = firstStream;
  // A stream at a time; another may follow where bytes are left (pbzip2, lbzip2).
  do {
    TAbBzip2Decoder decoder;
    bz_stream& stream = decoder.Stream;
    for (;;) {
      const auto in = source.Peek();
      const auto out = unpacked.Free();
      // Sources hand out at most 64 KiB at once, and chunks are 32 KiB: they fit bzip2's
      // unsigned counts.
      stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
      stream.avail_in = static_cast<unsigned>(in.size());
      stream.next_out = reinterpret_cast<char*>(out.data());
      stream.avail_out = static_cast<unsigned>(out.size());
      const int result = BZ2_bzDecompress(&stream);
      const size_t taken = in.size() - stream.avail_in;
      const size_t made = out.size() - stream.avail_out;
      source.Take(taken);
      unpacked.Commit(made);
      if (result == BZ_STREAM_END) break;
      if (result == BZ_DATA_ERROR_MAGIC)
        throw EAbZipCorruptData(kName,
                                first ? "not bzip2 data" : "data after the end of the stream");
      if (result == BZ_DATA_ERROR) throw EAbZipCorruptData(kName, "the stream is damaged");
      if (result == BZ_MEM_ERROR) throw std::bad_alloc();
      if (result != BZ_OK) throw EAbZipCorruptData(kName, "the decoder failed");
      // Nothing to read and no room was the reason to stop: with input gone, it is cut short.
      if (in.empty() && made == 0) throw EAbZipCorruptData(kName, "the data end early");
    }
    first = false;
  } while (!source.Peek().empty());
}

void AbDecodeBzip2(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TAbCodecThreads* const pool = AbCodecThreads();
  if (pool && pool->Places() > 0 && item.PackedSize >= kBlocksFrom) {
    AbDecodeBzip2Blocks(item, input, output, *pool);
    return;
  }
  TAbPackedReader packed(input, item.PackedSize);
  TAbUnpackedWriter unpacked(output, item.ExpectedSize, kName);
  TPackedSource source(packed);
  AbDecodeBzip2Streams(source, unpacked, true);
  unpacked.Flush();
}

}  // namespace tav
