// The legacy methods (stored, shrunk, reduced with factors 1 to 4, imploded with either
// dictionary and two or three trees) through the decoder the driver runs, with the method,
// the expected and the packed size taken from the input:
//   byte 0     method (value % 7); for implode bit 3 picks the 8 KiB dictionary and bit 4
//              three trees
//   byte 1     bit 0: the packed size comes from bytes 6..9, else it is the data's length
//   bytes 2..5 the expected size (bit 31 set: the negative value as it stands; else the low
//              18 bits)
//   bytes 6..9 the packed size (as the expected size, low 17 bits)
//   the rest   the item's data
#include <cstdint>

#include "archive/AbUnZPrc.h"
#include "archive/AbUnzipHelper.h"
#include "archive/Abziptyp.h"
#include "fuzz/FuzzSupport.h"

using namespace tav;

namespace {

int32_t SizeField(uint32_t raw, uint32_t mask) {
  return (raw & 0x80000000u) ? static_cast<int32_t>(raw) : static_cast<int32_t>(raw & mask);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 10;
  // Reduce and implode copy up to 258 bytes per few bits, one window read each: longer
  // inputs only slow the search down.
  if (size < kHeader || size > 16384) return -1;
  fuzz::FieldReader fields(data, size);
  const uint8_t selector = fields.U8();
  const uint8_t sizeMode = fields.U8();
  const int32_t expected = SizeField(fields.U32(), 0x3FFFF);
  const int32_t packedField = SizeField(fields.U32(), 0x1FFFF);

  const fuzz::FuzzBytes input(data + kHeader, size - kHeader);
  fuzz::TFuzzInputStream source(input.Data(), input.Size());
  fuzz::TDiscardStream output;
  TAbUnzipHelper helper(&source, &output);
  helper.Method = static_cast<uint8_t>(selector % 7);
  helper.Dictionary = (selector & 0x08) ? ds8K : ds4K;
  helper.TreeCount = (selector & 0x10) ? 3 : 2;
  helper.ExpectedSize = expected;
  helper.PackedSize = (sizeMode & 1) ? packedField : static_cast<int32_t>(input.Size());
  try {
    helper.Execute();
  } catch (const Exception&) {
    // Bad data is refused with an error; anything else escapes and is reported.
  }
  return 0;
}
