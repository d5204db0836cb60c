// InflateStream over raw bytes: any input ends in output or in one of the engine's errors.
#include <cstdint>

#include "archive/AbUnZPrc.h"
#include "fuzz/FuzzSupport.h"

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::FuzzBytes input(data, size);
  fuzz::TFuzzInputStream source(input.Data(), input.Size());
  fuzz::TDiscardStream destination;
  try {
    InflateStream(&source, &destination);
  } catch (const Exception&) {
    // Bad data is refused with an error; anything else escapes and is reported.
  }
  return 0;
}
