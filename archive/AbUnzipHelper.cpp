#include "archive/AbUnzipHelper.h"

#include <algorithm>

#include "archive/AbExcept.h"
#include "archive/AbInflate.h"
#include "archive/AbUnImplode.h"
#include "archive/AbUnReduce.h"
#include "archive/AbUnShrink.h"
#include "archive/AbUnStore.h"

namespace tav {

namespace {

constexpr uint16_t kStored = 0, kShrunk = 1, kReduced1 = 2, kReduced4 = 5, kImploded = 6;

// TAbUnzipHelper::Dictionary of implode's 8 KiB dictionary, and TreeCount with a literal tree.
constexpr uint8_t kDictionary8K = 2;
constexpr uint8_t kThreeTrees = 3;

}  // namespace

const std::vector<std::pair<uint16_t, TAbCodec>>& AbBuiltinCodecs() {
  // Names as unzip -v shows the methods.
  static const std::vector<std::pair<uint16_t, TAbCodec>> codecs = {
      {kStored, {"Stored", AbUnStore}},
      {kShrunk, {"Shrunk", AbUnShrink}},
      {kReduced1, {"Reduce1", AbUnReduce}},
      {kReduced1 + 1, {"Reduce2", AbUnReduce}},
      {kReduced1 + 2, {"Reduce3", AbUnReduce}},
      {kReduced4, {"Reduce4", AbUnReduce}},
      {kImploded, {"Implode", AbUnImplode}},
      {AbDeflateMethod, {"Defl", AbInflateItem}},
      {AbDeflate64Method, {"Def64", AbInflateItem}},
  };
  return codecs;
}

TAbUnzipHelper::TAbUnzipHelper(TStream* input, TStream* output)
    : PackedSize(input->GetSize()), Input(input), Output(output) {}

uint32_t TAbUnzipHelper::Execute() {
  TAbCodecItem item;
  item.Method = Method;
  item.Options = static_cast<uint16_t>((Dictionary == kDictionary8K ? AbImplode8KDictionary : 0) |
                                       (TreeCount == kThreeTrees ? AbImplodeThreeTrees : 0));
  item.PackedSize = PackedSize;
  item.ExpectedSize = ExpectedSize;
  TAbStreamInput input(Input);
  TAbCheckedOutput output(*Output, ExpectedSize, ProgressEvent);
  InputEnded = false;
  if (Method == AbDeflateMethod || Method == AbDeflate64Method) {
    InputEnded = AbInflate(item, input, output, StrictInflate) == TAbInflateEnd::InputEnded;
    return output.Crc();
  }
  const auto& codecs = AbBuiltinCodecs();
  const auto codec = std::find_if(codecs.begin(), codecs.end(),
                                  [this](const auto& entry) { return entry.first == Method; });
  if (codec == codecs.end()) throw EAbZipUnsupportedMethod(Method);
  codec->second.Decode(item, input, output);
  return output.Crc();
}

}  // namespace tav
