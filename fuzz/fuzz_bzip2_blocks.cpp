// bzip2 decoded a block at a time on threads against libbz2 alone on the same bytes: both
// must decode them to the same output, or both refuse them with the same error. The first
// byte chooses the bytes: even, the rest of the input as it is; odd, the rest compressed by
// libbz2 at a level the byte gives, with one bit flipped where the next four bytes say (none
// where they are zero), so that damage lands inside real blocks.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/AbCodecThreads.h"
#include "archive/AbExcept.h"
#include "fuzz/FuzzSupport.h"
#include "methods/AbBzip2Blocks.h"
#include "methods/AbMethodCodecs.h"
#include "tests/methods/MemoryCodecIo.h"

using namespace tav;
using tav::test::TBytesInput;
using tav::test::TKeptOutput;

namespace {

using Bytes = std::vector<uint8_t>;

// An output bomb is refused by the item's size, alike on both roads.
constexpr int64_t kItemSize = int64_t{16} << 20;

// The output where the bytes decode, else the error.
struct TOutcome {
  Bytes Output;
  std::string Error;
};

template <typename Decode>
TOutcome Run(const Bytes& packed, Decode decode) {
  TAbCodecItem item;
  item.Method = 12;
  item.PackedSize = static_cast<int64_t>(packed.size());
  item.ExpectedSize = kItemSize;
  TBytesInput input(packed);
  TKeptOutput output;
  TOutcome outcome;
  try {
    decode(item, input, output);
    if (!output.CrcsRight) std::abort();
    outcome.Output = std::move(output.Kept);
  } catch (const EAbZipException& e) {
    outcome.Error = e.what();
  }
  return outcome;
}

Bytes Compressed(const uint8_t* data, size_t size, int level) {
  Bytes out(size + size / 100 + 600);
  auto outSize = static_cast<unsigned>(out.size());
  char nothing = 0;
  char* source = size == 0 ? &nothing : const_cast<char*>(reinterpret_cast<const char*>(data));
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outSize, source,
                               static_cast<unsigned>(size), level, 0, 0) != BZ_OK)
    return {};
  out.resize(outSize);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::FuzzBytes input(data, size);
  fuzz::FieldReader fields(input.Data(), input.Size());
  const uint8_t mode = fields.U8();
  Bytes packed;
  if (mode % 2 == 0) {
    packed.assign(input.Data() + fields.Used(), input.Data() + input.Size());
  } else {
    const uint32_t flip = fields.U32();
    packed = Compressed(input.Data() + fields.Used(), input.Size() - fields.Used(),
                        (mode >> 1) % 9 + 1);
    if (flip != 0 && !packed.empty()) {
      const size_t bit = flip % (packed.size() * 8);
      packed[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
  static TAbCodecThreads pool(2);
  const TOutcome alone = Run(packed, AbDecodeBzip2);
  const TOutcome blocks = Run(packed, [](const TAbCodecItem& item, TAbCodecInput& in,
                                         TAbCodecOutput& out) {
    AbDecodeBzip2Blocks(item, in, out, pool);
  });
  if (alone.Error != blocks.Error || alone.Output != blocks.Output) std::abort();
  return 0;
}
