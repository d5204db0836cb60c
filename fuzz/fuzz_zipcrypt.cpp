// The encryption header check over any bytes, passwords and check values:
//   byte 0     retries (value % 4)
//   byte 1     bit 0: compare one check byte (else two); bit 1: a password handler is set,
//              which answers with the second password
//   bytes 2..5 the check value
//   byte 6     length of the first password (value % 32), then its bytes
//   next byte  length of the second password (value % 32), then its bytes
//   the rest   the stream: the header and the data after it
// A header that passes must end with the check value's upper byte(s), and the stream must
// stand right after it; the data after it is then deciphered.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/AbZipCry.h"
#include "fuzz/FuzzSupport.h"

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FieldReader fields(data, size);
  const uint8_t retries = fields.U8() % 4;
  const uint8_t flags = fields.U8();
  const auto checkValue = static_cast<int32_t>(fields.U32());
  const std::string password = fields.Text(fields.U8() % 32);
  const std::string answer = fields.Text(fields.U8() % 32);
  const size_t used = fields.Used();

  const fuzz::FuzzBytes input(data + used, size - used);
  fuzz::TFuzzInputStream source(input.Data(), input.Size());
  const bool checkByteOnly = flags & 1;
  TAbZDecoder decoder(password, &source, checkValue, checkByteOnly);
  decoder.SetRetries(retries);
  if (flags & 2)
    decoder.OnNeedPassword =
        TAbNeedPasswordEvent([&answer](void*, std::string& newPassword) { newPassword = answer; });
  bool passed = false;
  try {
    passed = decoder.ReadEncryptionHeader();
  } catch (const Exception&) {
  }
  if (!passed) return 0;

  const auto& header = decoder.GetEncryptionHeader();
  const auto check = static_cast<uint32_t>(checkValue);
  if (header[11] != static_cast<uint8_t>(check >> 24)) __builtin_trap();
  if (!checkByteOnly && header[10] != static_cast<uint8_t>(check >> 16)) __builtin_trap();
  if (source.GetPosition() != AbZipEncryptionHeaderSize) __builtin_trap();

  std::vector<uint8_t> rest(input.Size() - AbZipEncryptionHeaderSize);
  source.Read(rest.data(), static_cast<int32_t>(rest.size()));
  decoder.DecodeBuffer(rest.data(), static_cast<int32_t>(rest.size()));
  return 0;
}
