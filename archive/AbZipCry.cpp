/*
 * Checks a password against an entry's encryption header and deciphers the data behind it.
 * ReadEncryptionHeader comes first: it runs InitKeys and DecodeBuffer on the header and leaves the
 * three keys as the data needs them. Later DecodeBuffer calls go on from those keys, so the bytes
 * must come in stream order, without gaps or repeats.
 */
#include "archive/AbZipCry.h"

#include "archive/AbExcept.h"

namespace tav {

TAbZDecoder::TAbZDecoder(const std::string& password, TStream* sourceStream, int32_t checkValue,
                         bool checkByteOnly)
    : CheckValue(checkValue),
      CheckByteOnly(checkByteOnly),
      Password(password),
      SourceStream(sourceStream) {}

void TAbZDecoder::InitKeys() {
  Key0 = 0x12345678;
  Key1 = 0x23456789;
  Key2 = 0x34567890;
  for (const char c : Password) AbUpdateKeys(static_cast<uint8_t>(c), Key0, Key1, Key2);
}

void TAbZDecoder::DecodeBuffer(void* buffer, int32_t count) {
  // The keys live in locals through the loop and are written back once.
  uint32_t k0 = Key0, k1 = Key1, k2 = Key2;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < count; ++i) {
    // t is at most 0xFFFF, so the product below fits in 32 bits.
    const uint32_t t = (k2 & 0xFFFF) | 2;
    const auto plain = static_cast<uint8_t>(bytes[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
    bytes[i] = plain;
    AbUpdateKeys(plain, k0, k1, k2);
  }
  Key0 = k0;
  Key1 = k1;
  Key2 = k2;
}

bool TAbZDecoder::ReadEncryptionHeader() {
  TStream& stream = *SourceStream;
  const int64_t start = stream.GetPosition();
  // With a CheckValue of 0x12345678, checkHigh is 0x12 and checkLow is 0x34.
  const auto checkHigh = static_cast<uint8_t>(static_cast<uint32_t>(CheckValue) >> 24);
  const auto checkLow = static_cast<uint8_t>(static_cast<uint32_t>(CheckValue) >> 16);
  bool ok = false;
  for (int attempts = 0; !ok && attempts < Retries; ++attempts) {
    // A failed attempt has moved the keys and the stream, and the handler may have changed
    // Password, so every attempt starts from fresh keys.
    InitKeys();
    stream.Seek(start, soFromBeginning);
    // A header cut short by the end of the stream fails its check.
    const int32_t got = stream.Read(EncryptionHeader.data(), AbZipEncryptionHeaderSize);
    if (got == AbZipEncryptionHeaderSize) {
      DecodeBuffer(EncryptionHeader.data(), AbZipEncryptionHeaderSize);
      ok = EncryptionHeader[11] == checkHigh && (CheckByteOnly || EncryptionHeader[10] == checkLow);
    }
    if (!ok) DoOnNeedPassword(Password);
  }
  if (!ok) throw EAbZipInvalidPassword();
  return true;
}

void TAbZDecoder::DoOnNeedPassword(std::string& newPassword) {
  if (!OnNeedPassword) throw EAbZipInvalidPassword();
  OnNeedPassword(this, newPassword);
}

}  // namespace tav
