#include "methods/AbWinZipAes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "archive/AbExcept.h"
#include "platform/crypto/Crypto.h"

namespace tav {

namespace {

constexpr uint32_t kIterations = 1000;
constexpr size_t kVerifierSize = 2;
constexpr size_t kAuthenticationSize = 10;
constexpr size_t kFieldSize = 7;
constexpr size_t kLargestKey = 32;
constexpr size_t kLargestSalt = 16;
// Counter blocks are encrypted this many at a time: one call to the platform per 8 KiB of
// data, where one per block would cost more than the encryption.
constexpr size_t kBatchBlocks = 512;

uint16_t LoadLe16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

struct TAesField {
  uint16_t Version = 0;  // 1: AE-1, 2: AE-2
  uint8_t Strength = 0;  // 1, 2, 3: keys of 128, 192, 256 bits
  uint16_t Method = 0;   // the method of the data under the encryption
  size_t KeySize() const { return 8 + 8 * size_t{Strength}; }
  size_t SaltSize() const { return 4 + 4 * size_t{Strength}; }
};

// The 0x9901 field of the extra data (records of id, size and data, all from the archive).
TAesField FindAesField(std::string_view extra) {
  while (extra.size() >= 4) {
    const uint16_t id = LoadLe16(extra.data());
    const size_t size = LoadLe16(extra.data() + 2);
    if (size > extra.size() - 4) break;
    if (id == AbWinZipAesExtraId) {
      const char* data = extra.data() + 4;
      TAesField field;
      if (size != kFieldSize || data[2] != 'A' || data[3] != 'E') throw EAbZipBadEncryptionField();
      field.Version = LoadLe16(data);
      field.Strength = static_cast<uint8_t>(data[4]);
      field.Method = LoadLe16(data + 5);
      if (field.Version < 1 || field.Version > 2 || field.Strength < 1 || field.Strength > 3)
        throw EAbZipBadEncryptionField();
      return field;
    }
    extra.remove_prefix(4 + size);
  }
  throw EAbZipBadEncryptionField();
}

// Reads exactly count bytes unless the input ends first; returns how many it read.
size_t ReadFully(TAbCodecInput& input, uint8_t* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const int32_t piece = input.Read(buffer + got, static_cast<int32_t>(count - got));
    if (piece <= 0) break;
    got += static_cast<size_t>(piece);
  }
  return got;
}

class TWinZipAesLayer final : public TAbCipherLayer {
 public:
  TWinZipAesLayer(const TAesField& field, TAbCodecInput& stored, int64_t dataSize)
      : Field(field), Stored(stored), DataSize(dataSize), DataLeft(dataSize) {
    const size_t header = Field.SaltSize() + kVerifierSize;
    if (ReadFully(Stored, Header.data(), header) != header) throw EAbReadError();
  }

  bool TryPassword(const std::string& password) override {
    const size_t keySize = Field.KeySize();
    const size_t saltSize = Field.SaltSize();
    std::array<uint8_t, 2 * kLargestKey + kVerifierSize> keys{};
    const std::span<uint8_t> derived(keys.data(), 2 * keySize + kVerifierSize);
    Pbkdf2HmacSha1(password, std::span<const uint8_t>(Header.data(), saltSize), kIterations,
                   derived);
    // The verifier is stored in the clear beside the salt: comparing it leaks nothing.
    const bool fits =
        std::memcmp(keys.data() + 2 * keySize, Header.data() + saltSize, kVerifierSize) == 0;
    if (fits) {
      Aes = std::make_unique<TAesEncryptor>(derived.first(keySize));
      Hmac = std::make_unique<THmacSha1>(derived.subspan(keySize, keySize));
    }
    std::fill(keys.begin(), keys.end(), uint8_t{0});
    return fits;
  }

  uint16_t Method() const override { return Field.Method; }
  int64_t PackedSize() const override { return DataSize; }
  bool ChecksCrc() const override { return Field.Version == 1; }

  int32_t Read(uint8_t* buffer, int32_t count) override {
    const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(count, DataLeft));
    if (wanted <= 0) return 0;
    const int32_t got = Stored.Read(buffer, wanted);
    if (got <= 0) return 0;
    DataLeft -= got;
    Hmac->Update(buffer, static_cast<size_t>(got));
    Decipher(buffer, static_cast<size_t>(got));
    return got;
  }

  int64_t Available() override { return std::min(DataLeft, Stored.Available()); }

  void Finish() override {
    // What the codec left (a method may end before its data do) is authenticated too.
    std::array<uint8_t, 4096> rest;
    while (DataLeft > 0) {
      const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(rest.size(), DataLeft));
      const int32_t got = Stored.Read(rest.data(), wanted);
      if (got <= 0) throw EAbReadError();
      DataLeft -= got;
      Hmac->Update(rest.data(), static_cast<size_t>(got));
    }
    std::array<uint8_t, kAuthenticationSize> stored;
    if (ReadFully(Stored, stored.data(), stored.size()) != stored.size()) throw EAbReadError();
    const std::array<uint8_t, AbSha1Size> code = Hmac->Final();
    if (!ConstantTimeEqual(code.data(), stored.data(), stored.size()))
      throw EAbZipBadAuthentication();
  }

 private:
  // XORs the keystream into the data: the encrypted counter blocks, made a batch at a time.
  void Decipher(uint8_t* data, size_t size) {
    while (size > 0) {
      if (KeystreamAt == KeystreamEnd) RefillKeystream();
      const size_t piece = std::min(size, KeystreamEnd - KeystreamAt);
      const uint8_t* key = Keystream.data() + KeystreamAt;
      for (size_t i = 0; i < piece; ++i) data[i] ^= key[i];
      KeystreamAt += piece;
      data += piece;
      size -= piece;
    }
  }

  void RefillKeystream() {
    // No more blocks than the data left need: most items are small.
    const int64_t needed = DataLeft + static_cast<int64_t>(AbAesBlockSize) - 1;
    const size_t blocks = static_cast<size_t>(std::clamp<int64_t>(
        needed / static_cast<int64_t>(AbAesBlockSize), 1, static_cast<int64_t>(kBatchBlocks)));
    // The counter is a 128-bit little-endian number; its upper half turns over only past
    // 2^64 blocks, never within an item.
    for (size_t b = 0; b < blocks; ++b) {
      uint8_t* block = Keystream.data() + b * AbAesBlockSize;
      uint64_t low = CounterLow++;
      for (size_t i = 0; i < 8; ++i, low >>= 8) block[i] = static_cast<uint8_t>(low);
      std::memset(block + 8, 0, 8);
    }
    Aes->EncryptBlocks(Keystream.data(), Keystream.data(), blocks);
    KeystreamAt = 0;
    KeystreamEnd = blocks * AbAesBlockSize;
  }

  const TAesField Field;
  TAbCodecInput& Stored;
  const int64_t DataSize;
  int64_t DataLeft;
  std::array<uint8_t, kLargestSalt + kVerifierSize> Header{};
  std::unique_ptr<TAesEncryptor> Aes;
  std::unique_ptr<THmacSha1> Hmac;
  uint64_t CounterLow = 1;
  std::array<uint8_t, kBatchBlocks * AbAesBlockSize> Keystream{};
  size_t KeystreamAt = 0;
  size_t KeystreamEnd = 0;
};

}  // namespace

std::unique_ptr<TAbCipherLayer> AbOpenWinZipAes(const TAbCipherItem& item, TAbCodecInput& stored) {
  const TAesField field = FindAesField(item.ExtraField);
  const int64_t overhead =
      static_cast<int64_t>(field.SaltSize() + kVerifierSize + kAuthenticationSize);
  if (item.PackedSize < overhead) throw EAbReadError();
  return std::make_unique<TWinZipAesLayer>(field, stored, item.PackedSize - overhead);
}

}  // namespace tav
