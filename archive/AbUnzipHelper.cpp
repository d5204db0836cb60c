/*
 * Runs one codec over a pair of streams: Execute packs the public settings into a codec item,
 * wraps both streams and returns the CRC-32 that the output wrapper gathered.
 */
#include "archive/AbUnzipHelper.h"

#include "archive/AbExcept.h"
#include "archive/AbInflate.h"
#include "archive/AbMethodTable.h"
#include "archive/AbUnImplode.h"

namespace tav {

namespace {

// TAbUnzipHelper::Dictionary of implode's 8 KiB dictionary, and TreeCount with a literal tree.
constexpr uint8_t kDictionary8K = 2;
constexpr uint8_t kThreeTrees = 3;

}  // namespace

TAbUnzipHelper::TAbUnzipHelper(TStream* input, TStream* output)
    : PackedSize(input->GetSize()), Input(input), Output(output) {}

uint32_t TAbUnzipHelper::Execute() {
  TAbCodecItem item;
  item.Method = Method;
  // Dictionary 2 with TreeCount 3 sets both flags; 0 and 2 set neither.
  item.Options = static_cast<uint16_t>((Dictionary == kDictionary8K ? AbImplode8KDictionary : 0) |
                                       (TreeCount == kThreeTrees ? AbImplodeThreeTrees : 0));
  item.PackedSize = PackedSize;
  item.ExpectedSize = ExpectedSize;
  TAbStreamInput input(*Input);
  TAbCheckedOutput output(*Output, ExpectedSize, ProgressEvent);
  // Cleared on each run, since only the inflate branch sets it.
  InputEnded = false;
  // Inflate is called directly because it takes StrictInflate and reports how it ended, which the
  // table's Builtin call does not.
  if (Method == AbDeflateMethod || Method == AbDeflate64Method) {
    InputEnded = AbInflate(item, input, output, StrictInflate) == TAbInflateEnd::InputEnded;
    return output.Crc();
  }
  const TAbMethodInfo* info = AbFindMethodInfo(Method);
  if (!info || !info->Builtin) throw EAbZipUnsupportedMethod(Method);
  info->Builtin(item, input, output);
  return output.Crc();
}

}  // namespace tav
