// What the LZMA and XZ codecs share: a liblzma stream driven over an item's buffers.
#pragma once

#include <lzma.h>

#include <string_view>

#include "AbMethodBuffers.h"

namespace tav {

// A liblzma decoder, ended when it goes.
class TAbLzmaStream {
 public:
  TAbLzmaStream() = default;
  ~TAbLzmaStream() { lzma_end(&Stream); }
  TAbLzmaStream(const TAbLzmaStream&) = delete;
  TAbLzmaStream& operator=(const TAbLzmaStream&) = delete;

  // Raises the exception of a set-up or decoding result that is not LZMA_OK.
  [[noreturn]] void Fail(lzma_ret result, std::string_view method);
  // Decodes everything the packed bytes hold to the decoder's end, which must be the end of
  // those bytes.
  void Run(TAbPackedReader& packed, TAbUnpackedWriter& unpacked, std::string_view method);

  lzma_stream Stream = LZMA_STREAM_INIT;
};

}  // namespace tav
