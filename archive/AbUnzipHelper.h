// The engine's own codecs and where they live. Each method is a codec of its own, which reads
// through TAbCodecInput, writes through TAbCodecOutput and knows nothing of the container:
// stored data AbUnStore.h, shrink AbUnShrink.h, reduce AbUnReduce.h, implode AbUnImplode.h,
// deflate and Deflate64 AbInflate.h. What they share are small units of their own: the block
// input of an item's compressed bytes (AbCodecBlockInput.h), the buffered byte output that
// writes and offers progress (AbCodecByteOutput.h), the legacy methods' bit reader
// (AbLegacyBitReader.h) and history output (AbLegacyOutput.h), and detail/AbUnZPrcDetail.h.
// The method table (AbMethodTable.h) carries each codec with its method's names.
//
// TAbUnzipHelper decodes raw data of one of these methods from one stream into another: the
// way of InflateStream, the tests and the fuzz targets into a codec.
#pragma once

#include <cstdint>

#include "../platform/Classes.h"
#include "AbCodec.h"

namespace tav {

class TAbUnzipHelper {
 public:
  // input stands at the data; PackedSize is preset to the whole stream's size. Neither stream
  // is owned.
  TAbUnzipHelper(TStream* input, TStream* output);
  TAbUnzipHelper(const TAbUnzipHelper&) = delete;
  TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

  // Decodes the data with the engine's codec of Method, returning the CRC-32 of every byte
  // written. Raises EAbZipUnsupportedMethod for a method the engine does not decode by itself
  // (7, above 9), and what the codec raises; what was decoded reaches the output also when
  // decoding fails.
  uint32_t Execute();

  // Settings, filled in before Execute. Sizes are 64-bit: an item may hold more than 4 GiB.
  int64_t ExpectedSize = 0;
  int64_t PackedSize = 0;
  uint16_t Method = 8;
  uint8_t Dictionary = 0;  // implode: 2 for an 8 KiB dictionary, otherwise 4 KiB
  uint8_t TreeCount = 0;   // implode: 3 with a literal tree, otherwise 2
  // Inflate refuses what it lets through inside an item, where the CRC check catches it
  // (AbInflate.h).
  bool StrictInflate = false;
  // Progress of the output. The event itself stays with its owner: a copy per item would
  // cost an allocation per item.
  const TAbCodecProgressEvent* ProgressEvent = nullptr;

  // After Execute: whether inflate ran out of data before the final block.
  bool GetInputEnded() const { return InputEnded; }

 private:
  TStream* Input;
  TStream* const Output;
  bool InputEnded = false;
};

}  // namespace tav
