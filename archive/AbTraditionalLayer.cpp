/*
 * Decrypts an item's stored bytes as they are read. The constructor takes the encryption header
 * off the input, TryPassword tests a password on it, and Read decodes the data that follows with
 * the keys the last test left. The fitting password must therefore be the last one tried before
 * reading starts.
 */
#include "archive/AbTraditionalLayer.h"

#include <array>
#include <string>

#include "archive/AbZipCry.h"

namespace tav {

namespace {

class TAbTraditionalLayer final : public TAbCipherLayer {
 public:
  TAbTraditionalLayer(uint16_t method, int64_t packedSize, int32_t checkValue,
                      bool checkByteOnly, TAbCodecInput& stored)
      : Stored(stored),
        Cipher("", nullptr, checkValue, checkByteOnly),
        DataMethod(method),
        DataSize(packedSize - AbZipEncryptionHeaderSize) {
    int32_t got = 0;
    // One read may return fewer bytes than asked, so it repeats until the header is full or the
    // input ends.
    while (got < AbZipEncryptionHeaderSize) {
      const int32_t more = Stored.Read(Header.data() + got, AbZipEncryptionHeaderSize - got);
      if (more <= 0) break;
      got += more;
    }
    HeaderWhole = got == AbZipEncryptionHeaderSize;
  }

  bool TryPassword(const std::string& password) override {
    if (!HeaderWhole) return false;
    Cipher.SetPassword(password);
    Cipher.InitKeys();
    // DecodeBuffer works in place, so a copy keeps the encrypted header for the next password.
    // Decoding the whole header also brings the keys to where the data start.
    std::array<uint8_t, AbZipEncryptionHeaderSize> header = Header;
    Cipher.DecodeBuffer(header.data(), AbZipEncryptionHeaderSize);
    const auto check = static_cast<uint32_t>(Cipher.GetCheckValue());
    // For a check value of 0x12345678 the last byte must be 0x12 and, unless one byte is checked,
    // the one before it 0x34. A wrong password can still match by chance.
    return header[11] == static_cast<uint8_t>(check >> 24) &&
           (Cipher.GetCheckByteOnly() || header[10] == static_cast<uint8_t>(check >> 16));
  }
  uint16_t Method() const override { return DataMethod; }
  int64_t PackedSize() const override { return DataSize; }
  bool ChecksCrc() const override { return true; }
  // No trailer: the item's CRC-32 is the check.
  void Finish() override {}

  // The keys change with each byte decoded, so the data must be read once and in order.
  int32_t Read(uint8_t* buffer, int32_t count) override {
    const int32_t got = Stored.Read(buffer, count);
    Cipher.DecodeBuffer(buffer, got);
    return got;
  }
  int64_t Available() override { return Stored.Available(); }

 private:
  TAbCodecInput& Stored;
  TAbZDecoder Cipher;
  std::array<uint8_t, AbZipEncryptionHeaderSize> Header{};
  bool HeaderWhole = false;
  const uint16_t DataMethod;
  const int64_t DataSize;
};

}  // namespace

std::unique_ptr<TAbCipherLayer> AbOpenTraditionalLayer(uint16_t method, int64_t packedSize,
                                                       int32_t checkValue, bool checkByteOnly,
                                                       TAbCodecInput& stored) {
  return std::make_unique<TAbTraditionalLayer>(method, packedSize, checkValue, checkByteOnly,
                                               stored);
}

}  // namespace tav
