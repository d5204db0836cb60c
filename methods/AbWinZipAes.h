// WinZip's AES encryption (AE-1 and AE-2, keys of 128, 192 and 256 bits) as the engine's
// cipher layer of method 99, over the platform's cryptography (platform/crypto).
//
// The item's extra field 0x9901 (7 bytes: vendor version 1 or 2, "AE", key strength 1 to 3,
// the real method) says how; the data are a salt (8, 12 or 16 bytes), a 2-byte password
// verifier, the encrypted data (AES in counter mode, a little-endian counter from 1) and a
// 10-byte authentication code (HMAC-SHA1 of the encrypted data, cut to 10 bytes). The keys come
// from PBKDF2-HMAC-SHA1, 1000 iterations: the AES key, the HMAC key, then the verifier. AE-1
// keeps the CRC-32 of the plain data; AE-2 stores 0 there and leaves the check to the code.
#pragma once

#include <cstdint>
#include <memory>

#include "../archive/AbCipherLayer.h"

namespace tav {

constexpr uint16_t AbWinZipAesMethod = 99;
constexpr uint16_t AbWinZipAesExtraId = 0x9901;

// The layer of one item over its stored input: reads the salt and verifier. Raises
// EAbZipBadEncryptionField for a missing or unknown 0x9901 field and EAbReadError for data
// shorter than salt, verifier and code.
std::unique_ptr<TAbCipherLayer> AbOpenWinZipAes(const TAbCipherItem& item, TAbCodecInput& stored);

}  // namespace tav
