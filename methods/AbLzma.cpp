#include <cstring>

#include "archive/AbExcept.h"
#include "methods/AbLzmaStream.h"
#include "methods/AbMethodCodecs.h"

namespace tav {

namespace {

constexpr std::string_view kName = "LZMA";
// ZIP's LZMA header: the LZMA SDK's major and minor version, the size of the properties
// (little-endian, always 5), then the properties: one byte of (pb * 5 + lp) * 9 + lc, and
// the dictionary size, little-endian.
constexpr size_t kHeaderSize = 4;
constexpr size_t kPropertiesSize = 5;
// Flag bit 1: the stream ends with an end marker; without it the item's size ends it.
constexpr uint16_t kEndMarkerFlag = 2;

uint32_t LoadLe32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

void AbDecodeLzma(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TAbPackedReader packed(input, item.PackedSize);
  TAbUnpackedWriter unpacked(output, item.ExpectedSize, kName);
  uint8_t header[kHeaderSize + kPropertiesSize];
  for (uint8_t& byte : header)
    if (!packed.Next(byte)) throw EAbZipCorruptData(kName, "the data end early");
  if ((header[2] | header[3] << 8) != kPropertiesSize)
    throw EAbZipCorruptData(kName, "a header of another layout");
  const uint8_t* properties = header + kHeaderSize;
  if (properties[0] >= 9 * 5 * 5) throw EAbZipCorruptData(kName, "invalid properties");
  const uint32_t dictionary = LoadLe32(properties + 1);
  if (dictionary > kAbLzmaDictionaryLimit)
    throw EAbZipMemoryLimit(kName, "a dictionary of " + AbMebibytes(dictionary) + ", beyond " +
                                       AbMebibytes(kAbLzmaDictionaryLimit));

  lzma_options_lzma options{};
  options.lc = properties[0] % 9;
  options.lp = properties[0] / 9 % 5;
  options.pb = properties[0] / 45;
  // liblzma takes no dictionary under 4 KiB; a smaller one decodes the same in a larger one.
  options.dict_size = dictionary < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictionary;
  // The end marker is allowed either way (7-Zip writes one on request even where the size is
  // known); without flag bit 1 the size ends the stream, so a stream cut at a symbol
  // boundary is not taken for a complete one.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  uint64_t size = UINT64_MAX;  // unknown: the end marker ends it
  if ((item.Options & kEndMarkerFlag) == 0 && item.ExpectedSize >= 0)
    size = static_cast<uint64_t>(item.ExpectedSize);
  options.ext_size_low = static_cast<uint32_t>(size);
  options.ext_size_high = static_cast<uint32_t>(size >> 32);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  TAbLzmaStream decoder;
  if (const lzma_ret result = lzma_raw_decoder(&decoder.Stream, filters); result != LZMA_OK)
    decoder.Fail(result, kName);
  decoder.Run(packed, unpacked, kName);
}

}  // namespace tav
