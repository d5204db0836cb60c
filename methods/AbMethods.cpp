#include "methods/AbMethods.h"

#include "methods/AbMethodCodecs.h"

namespace tav {

void AbRegisterMethods() {
  AbRegisterCodec(12, {"BZip2", AbDecodeBzip2});
  AbRegisterCodec(14, {"LZMA", AbDecodeLzma});
  // Zstandard took number 20 in early writers, 93 since.
  AbRegisterCodec(20, {"Zstd", AbDecodeZstd});
  AbRegisterCodec(93, {"Zstd", AbDecodeZstd});
  AbRegisterCodec(95, {"XZ", AbDecodeXz});
  AbRegisterCodec(98, {"PPMd", AbDecodePpmd});
}

}  // namespace tav
