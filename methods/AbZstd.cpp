#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>
#include <string>

#include "archive/AbExcept.h"
#include "methods/AbMethodBuffers.h"
#include "methods/AbMethodCodecs.h"

namespace tav {

namespace {

constexpr std::string_view kName = "Zstd";

class TZstdContext {
 public:
  TZstdContext() : Context(ZSTD_createDCtx()) {
    if (!Context) throw std::bad_alloc();
  }
  ~TZstdContext() { ZSTD_freeDCtx(Context); }
  TZstdContext(const TZstdContext&) = delete;
  TZstdContext& operator=(const TZstdContext&) = delete;

  ZSTD_DCtx* const Context;
};

// The window a frame may ask for: the limit, or less where the library takes less (30 in a
// 32-bit program).
int WindowLogLimit() {
  const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  return std::min(kAbZstdWindowLogLimit, bounds.upperBound);
}

}  // namespace

void AbDecodeZstd(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TAbPackedReader packed(input, item.PackedSize);
  TAbUnpackedWriter unpacked(output, item.ExpectedSize, kName);
  TZstdContext decoder;
  const int windowLog = WindowLogLimit();
  if (ZSTD_isError(ZSTD_DCtx_setParameter(decoder.Context, ZSTD_d_windowLogMax, windowLog)))
    throw EAbZipCorruptData(kName, "the decoder does not start");
  // Frames follow each other until the bytes end (zstd writes one; several are one stream);
  // a frame's header comes before the window it asks for is allocated.
  size_t hint = 1;  // nonzero: a frame is open or none has been seen
  bool anyFrame = false;
  for (;;) {
    const auto in = packed.Peek();
    if (in.empty() && (hint == 0 || !anyFrame)) break;
    const auto out = unpacked.Free();
    ZSTD_inBuffer from{in.data(), in.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    hint = ZSTD_decompressStream(decoder.Context, &to, &from);
    packed.Take(from.pos);
    unpacked.Commit(to.pos);
    if (ZSTD_isError(hint)) {
      if (ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge)
        throw EAbZipMemoryLimit(kName, "a window beyond " + AbMebibytes(uint64_t{1} << windowLog));
      throw EAbZipCorruptData(kName, ZSTD_getErrorName(hint));
    }
    anyFrame = true;
    if (in.empty() && to.pos == 0 && hint != 0)
      throw EAbZipCorruptData(kName, "the data end early");
  }
  if (!anyFrame) throw EAbZipCorruptData(kName, "the data end early");
  unpacked.Flush();
}

}  // namespace tav
