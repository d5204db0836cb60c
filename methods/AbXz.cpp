#include "methods/AbLzmaStream.h"
#include "methods/AbMethodCodecs.h"

namespace tav {

namespace {

constexpr std::string_view kName = "XZ";
// The dictionary's limit and room for the rest of a decoder: its other filters (BCJ, delta)
// and the LZMA2 state, a few hundred KiB at most.
constexpr uint64_t kMemoryLimit = kAbLzmaDictionaryLimit + (uint64_t{16} << 20);

}  // namespace

void AbDecodeXz(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TAbPackedReader packed(input, item.PackedSize);
  TAbUnpackedWriter unpacked(output, item.ExpectedSize, kName);
  TAbLzmaStream decoder;
  // Concatenated streams and stream padding, as xz itself takes them; each block's check
  // (CRC-32, CRC-64 or SHA-256) is verified by liblzma.
  if (const lzma_ret result = lzma_stream_decoder(&decoder.Stream, kMemoryLimit, LZMA_CONCATENATED);
      result != LZMA_OK)
    decoder.Fail(result, kName);
  decoder.Run(packed, unpacked, kName);
}

}  // namespace tav
