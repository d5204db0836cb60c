// The traditional PKWARE ZIP cipher, deciphering side: three 32-bit keys set from the
// password, a keystream byte drawn from the third key, and a key update after every plain
// byte (a CRC-32 step and a linear congruential step), as the ZIP application note defines it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "AbCrc32.h"
#include "Abziptyp.h"
#include "../platform/Classes.h"

namespace tav {

// Advances the three keys by one plain byte: a CRC-32 step (no inversion) into key0, a linear
// congruential step into key1, a CRC-32 step with key1's top byte into key2.
inline void AbUpdateKeys(uint8_t plain, uint32_t& key0, uint32_t& key1, uint32_t& key2) {
  key0 = AbCrc32Table[(key0 ^ plain) & 0xFF] ^ (key0 >> 8);
  key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
  key2 = AbCrc32Table[(key2 ^ (key1 >> 24)) & 0xFF] ^ (key2 >> 8);
}

// Deciphers one encrypted entry. The decoder never owns the source stream.
class TAbZDecoder {
 public:
  // checkValue: the entry's CRC-32; the deciphered header must end with its upper byte
  // (checkByteOnly) or its upper two bytes.
  TAbZDecoder(const std::string& password, TStream* sourceStream, int32_t checkValue,
              bool checkByteOnly);
  TAbZDecoder(const TAbZDecoder&) = delete;
  TAbZDecoder& operator=(const TAbZDecoder&) = delete;
  virtual ~TAbZDecoder() = default;

  // Sets the keys from the password.
  void InitKeys();
  // The current keystream byte; the keys do not move.
  uint8_t DecryptByte() const {
    const uint32_t t = (Key2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }
  // Deciphers one byte and advances the keys by the plain byte.
  uint8_t Decode(uint8_t cipher) {
    const uint8_t plain = static_cast<uint8_t>(cipher ^ DecryptByte());
    AbUpdateKeys(plain, Key0, Key1, Key2);
    return plain;
  }
  // Deciphers count bytes in place, in order; nothing happens for count <= 0.
  void DecodeBuffer(void* buffer, int32_t count);
  // Reads and checks the encryption header at the source stream's position, trying up to
  // Retries passwords (asking for a new one through OnNeedPassword after each failure). On
  // success the stream stands after the header and the keys where the data begins; otherwise
  // raises EAbZipInvalidPassword. A header cut short by the end of the stream is a failed
  // attempt.
  bool ReadEncryptionHeader();
  // Asks for another password; with no handler set, raises EAbZipInvalidPassword.
  virtual void DoOnNeedPassword(std::string& newPassword);

  uint32_t GetKey0() const { return Key0; }
  uint32_t GetKey1() const { return Key1; }
  uint32_t GetKey2() const { return Key2; }
  const std::array<uint8_t, AbZipEncryptionHeaderSize>& GetEncryptionHeader() const {
    return EncryptionHeader;
  }
  const std::string& GetPassword() const { return Password; }
  void SetPassword(const std::string& value) { Password = value; }
  uint8_t GetRetries() const { return Retries; }
  void SetRetries(uint8_t value) { Retries = value; }
  int32_t GetCheckValue() const { return CheckValue; }
  bool GetCheckByteOnly() const { return CheckByteOnly; }

  TAbNeedPasswordEvent OnNeedPassword;

 private:
  uint32_t Key0 = 0;
  uint32_t Key1 = 0;
  uint32_t Key2 = 0;
  std::array<uint8_t, AbZipEncryptionHeaderSize> EncryptionHeader{};
  int32_t CheckValue;
  bool CheckByteOnly;
  std::string Password;
  uint8_t Retries = 3;
  TStream* SourceStream;
};

}  // namespace tav
