#include "methods/AbMethods.h"

#include "methods/AbMethodCodecs.h"
#include "methods/AbWinZipAes.h"

namespace tav {

void AbRegisterMethods() {
  // The engine's method table names them.
  AbRegisterCodec(12, {.Decode = AbDecodeBzip2});
  AbRegisterCodec(14, {.Decode = AbDecodeLzma});
  // Zstandard took number 20 in early writers, 93 since.
  AbRegisterCodec(20, {.Decode = AbDecodeZstd});
  AbRegisterCodec(93, {.Decode = AbDecodeZstd});
  AbRegisterCodec(95, {.Decode = AbDecodeXz});
  AbRegisterCodec(98, {.Decode = AbDecodePpmd});
  AbRegisterCipherLayer(AbWinZipAesMethod, AbOpenWinZipAes);
}

}  // namespace tav
