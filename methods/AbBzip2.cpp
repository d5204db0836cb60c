#include <bzlib.h>

#include <climits>
#include <new>

#include "archive/AbExcept.h"
#include "methods/AbMethodBuffers.h"
#include "methods/AbMethodCodecs.h"

namespace tav {

namespace {

constexpr std::string_view kName = "BZip2";

// One bzip2 stream's decompressor; each stream of an item gets a fresh one.
class TBzip2Stream {
 public:
  TBzip2Stream() {
    const int result = BZ2_bzDecompressInit(&Stream, 0, 0);
    if (result == BZ_MEM_ERROR) throw std::bad_alloc();
    if (result != BZ_OK) throw EAbZipCorruptData(kName, "the decoder does not start");
  }
  ~TBzip2Stream() { BZ2_bzDecompressEnd(&Stream); }
  TBzip2Stream(const TBzip2Stream&) = delete;
  TBzip2Stream& operator=(const TBzip2Stream&) = delete;

  bz_stream Stream{};
};

}  // namespace

void AbDecodeBzip2(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TAbPackedReader packed(input, item.PackedSize);
  TAbUnpackedWriter unpacked(output, item.ExpectedSize, kName);
  bool first = true;
  // A stream at a time; another may follow where bytes are left (pbzip2, lbzip2).
  do {
    TBzip2Stream decoder;
    bz_stream& stream = decoder.Stream;
    for (;;) {
      const auto in = packed.Peek();
      const auto out = unpacked.Free();
      // Buffers are 64 KiB: they fit bzip2's unsigned counts.
      stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
      stream.avail_in = static_cast<unsigned>(in.size());
      stream.next_out = reinterpret_cast<char*>(out.data());
      stream.avail_out = static_cast<unsigned>(out.size());
      const int result = BZ2_bzDecompress(&stream);
      const size_t taken = in.size() - stream.avail_in;
      const size_t made = out.size() - stream.avail_out;
      packed.Take(taken);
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
  } while (!packed.AtEnd());
  unpacked.Flush();
}

}  // namespace tav
