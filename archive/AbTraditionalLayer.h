// Traditional PKWARE encryption as a cipher layer (AbCipherLayer.h), so that the driver opens
// it, offers it passwords and reads through it as it does WinZip's AES: one password loop for
// both. The cipher itself is TAbZDecoder's (AbZipCry.h).
#pragma once

#include <cstdint>
#include <memory>

#include "AbCipherLayer.h"

namespace tav {

// The layer of an encrypted item of `method` whose stored bytes (`packedSize`, the 12-byte
// encryption header included) stand at the stored input's position (not owned; it outlives the
// layer). checkValue and checkByteOnly are TAbZDecoder's. The header is read here; a header cut
// short by the end of the data fits no password.
std::unique_ptr<TAbCipherLayer> AbOpenTraditionalLayer(uint16_t method, int64_t packedSize,
                                                       int32_t checkValue, bool checkByteOnly,
                                                       TAbCodecInput& stored);

}  // namespace tav
