// WinZip's AES layer over any extra field, stored size, password and stored bytes:
//   byte 0     length of the extra field (value % 64), then its bytes
//   next 4     the stored size (little-endian, as the archive states it)
//   next byte  length of the password (value % 16), then its bytes
//   the rest   the stored stream: salt, verifier, encrypted data, authentication code
// Whatever the layer accepts, it never delivers more than the data it announced, and its
// announced data plus salt, verifier and code are the stored size.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "fuzz/FuzzSupport.h"
#include "methods/AbWinZipAes.h"

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FieldReader fields(data, size);
  const std::string extra = fields.Text(fields.U8() % 64);
  const auto packedSize = static_cast<int64_t>(fields.U32());
  const std::string password = fields.Text(fields.U8() % 16);
  const size_t used = fields.Used();

  const fuzz::FuzzBytes input(data + used, size - used);
  fuzz::TFuzzInputStream source(input.Data(), input.Size());
  TAbStreamInput stored(source);
  try {
    const TAbCipherItem item{AbWinZipAesMethod, packedSize, extra};
    const std::unique_ptr<TAbCipherLayer> layer = AbOpenWinZipAes(item, stored);
    if (layer->PackedSize() < 0 || layer->PackedSize() > packedSize) __builtin_trap();
    if (!layer->TryPassword(password)) return 0;
    std::vector<uint8_t> buffer(4099);
    int64_t total = 0;
    for (int32_t got; (got = layer->Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;)
      total += got;
    if (total > layer->PackedSize() || layer->Available() < 0) __builtin_trap();
    layer->Finish();
  } catch (const EAbException&) {
  }
  return 0;
}
