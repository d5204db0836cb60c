#include "archive/AbUnzipHelper.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"
#include "archive/AbThreadSpares.h"
#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

using AbUnZPrcDetail::kInSlack;

namespace {

// The buffers of the last helper on this thread, kept for the next where the thread keeps
// spares: an archive of small files would otherwise allocate and free 36 KiB for every item.
std::unique_ptr<uint8_t[]> TakeSpareOrMake(std::unique_ptr<uint8_t[]> TAbThreadSpares::*spare,
                                           int32_t size) {
  if (TAbThreadSpares* spares = AbThreadSpares(); spares && spares->*spare)
    return std::move(spares->*spare);
  return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
}

// The methods by number, and the option bits of implode.
constexpr uint16_t kStored = 0, kShrunk = 1, kReduced1 = 2, kReduced4 = 5, kImploded = 6,
                   kDeflated = 8, kDeflate64 = 9;
constexpr uint16_t kImplode8KDictionary = 0x0002, kImplodeThreeTrees = 0x0004;

// The codec of one method: a helper over the codec's input and output that runs the method's
// decoder, so the table alone chooses it.
template <void (TAbUnzipHelper::*Decoder)()>
void DecodeWith(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TAbUnzipHelper(input, output, item).Execute(Decoder);
}

}  // namespace

const std::vector<std::pair<uint16_t, TAbCodec>>& AbBuiltinCodecs() {
  // Names as unzip -v shows the methods.
  static const std::vector<std::pair<uint16_t, TAbCodec>> codecs = {
      {kStored, {"Stored", DecodeWith<&TAbUnzipHelper::uzUnStore>}},
      {kShrunk, {"Shrunk", DecodeWith<&TAbUnzipHelper::uzUnShrink>}},
      {kReduced1, {"Reduce1", DecodeWith<&TAbUnzipHelper::uzUnReduce>}},
      {kReduced1 + 1, {"Reduce2", DecodeWith<&TAbUnzipHelper::uzUnReduce>}},
      {kReduced1 + 2, {"Reduce3", DecodeWith<&TAbUnzipHelper::uzUnReduce>}},
      {kReduced4, {"Reduce4", DecodeWith<&TAbUnzipHelper::uzUnReduce>}},
      {kImploded, {"Implode", DecodeWith<&TAbUnzipHelper::uzUnImplode>}},
      {kDeflated, {"Defl", DecodeWith<&TAbUnzipHelper::uzInflateFile>}},
      {kDeflate64, {"Def64", DecodeWith<&TAbUnzipHelper::uzInflateFile>}},
  };
  return codecs;
}

TAbUnzipHelper::TAbUnzipHelper(TAbCodecInput& input, TAbCodecOutput& output,
                               const TAbCodecItem& item)
    : ExpectedSize(item.ExpectedSize),
      PackedSize(item.PackedSize),
      Method(item.Method),
      Dictionary((item.Options & kImplode8KDictionary) != 0 ? 2 : 1),
      TreeCount((item.Options & kImplodeThreeTrees) != 0 ? 3 : 2),
      Input(&input),
      Output(&output),
      OutBuffer(TakeSpareOrMake(&TAbThreadSpares::HelperOut, OutBufferSize)),
      InBuffer(TakeSpareOrMake(&TAbThreadSpares::HelperIn, InBufferSize + kInSlack)) {
  // The decoders read no byte past InCount. The kInSlack bytes that follow it are cleared all
  // the same, here and after every read, so that what an earlier item or block left is never
  // seen there (clearing the whole buffer cost more than decoding a tiny item).
  std::memset(InBuffer.get(), 0, kInSlack);
}

TAbUnzipHelper::TAbUnzipHelper(TStream*& input, TStream* output)
    : OwnInput(std::make_unique<TAbStreamInput>(input)),
      OwnSink(output),
      Input(OwnInput.get()),
      Output(nullptr),
      OutBuffer(TakeSpareOrMake(&TAbThreadSpares::HelperOut, OutBufferSize)),
      InBuffer(TakeSpareOrMake(&TAbThreadSpares::HelperIn, InBufferSize + kInSlack)) {
  std::memset(InBuffer.get(), 0, kInSlack);
  PackedSize = input->GetSize();
}

TAbUnzipHelper::~TAbUnzipHelper() {
  if (TAbThreadSpares* spares = AbThreadSpares()) {
    spares->HelperOut = std::move(OutBuffer);
    spares->HelperIn = std::move(InBuffer);
  }
}

void TAbUnzipHelper::ResetState() {
  ByteBitsLeft = 0;
  CurrentByte = 0;
  InCount = 0;
  OutTotal = 0;
  OutFill = 0;
  InputEnded = false;
  PackedLeft = PackedSize;
  InIndex = 0;
  if (OwnSink) {
    OwnOutput = std::make_unique<TAbCheckedOutput>(*OwnSink, ExpectedSize, ProgressEvent);
    Output = OwnOutput.get();
  }
}

int32_t TAbUnzipHelper::uzBlockSize() {
  return static_cast<int32_t>(std::max<int64_t>(
      0, std::min<int64_t>({PackedLeft, InBufferSize, Input->Available()})));
}

bool TAbUnzipHelper::uzReadBlock() {
  if (PackedLeft <= 0) return false;
  const int32_t keep = InCount - InIndex;
  if (keep > 0) std::memmove(InBuffer.get(), InBuffer.get() + InIndex, static_cast<size_t>(keep));
  const int32_t size = uzBlockSize();
  const int32_t got = size > 0 ? Input->Read(InBuffer.get() + keep, size) : 0;
  if (got <= 0) throw EAbReadError();
  PackedLeft -= got;
  InIndex = 0;
  InCount = keep + got;
  std::memset(InBuffer.get() + InCount, 0,
              static_cast<size_t>(std::min(kInSlack, InBufferSize + kInSlack - InCount)));
  return true;
}

void TAbUnzipHelper::uzReadNextPrim() {
  if (!uzReadBlock()) {
    InputEnded = true;
    InIndex = InCount;
    return;
  }
  InputEnded = false;
  CurrentByte = InBuffer[InIndex++];
}

uint32_t TAbUnzipHelper::uzReadBitsPrim(int n) {
  if (ByteBitsLeft == 0) {
    uzReadNext();
    ByteBitsLeft = 8;
  }
  if (n < ByteBitsLeft) {
    const uint32_t result = CurrentByte & ((1u << n) - 1);
    CurrentByte = static_cast<uint8_t>(CurrentByte >> n);
    ByteBitsLeft = static_cast<uint8_t>(ByteBitsLeft - n);
    return result;
  }
  if (n == ByteBitsLeft) {
    const uint32_t result = CurrentByte;
    CurrentByte = 0;
    ByteBitsLeft = 0;
    return result;
  }
  const int low = ByteBitsLeft;
  const uint32_t lowBits = CurrentByte;
  uzReadNext();
  ByteBitsLeft = 8;
  return (uzReadBits(n - low) << low) | lowBits;
}

void TAbUnzipHelper::uzFlushOutBuf() {
  if (OutFill != 0) {
    uzWrite(OutBuffer.get(), OutFill);
    OutFill = 0;
  }
  uzOfferProgress();
}

uint32_t TAbUnzipHelper::Execute() {
  switch (Method) {
    case kStored:
      return Execute(&TAbUnzipHelper::uzUnStore);
    case kShrunk:
      return Execute(&TAbUnzipHelper::uzUnShrink);
    case kReduced1:
    case kReduced1 + 1:
    case kReduced1 + 2:
    case kReduced4:
      return Execute(&TAbUnzipHelper::uzUnReduce);
    case kImploded:
      return Execute(&TAbUnzipHelper::uzUnImplode);
    case kDeflated:
    case kDeflate64:
      return Execute(&TAbUnzipHelper::uzInflateFile);
    default:
      return Execute(&TAbUnzipHelper::uzRefuseMethod);
  }
}

void TAbUnzipHelper::uzRefuseMethod() { throw EAbZipUnsupportedMethod(Method); }

uint32_t TAbUnzipHelper::Execute(void (TAbUnzipHelper::*decoder)()) {
  ResetState();
  try {
    (this->*decoder)();
  } catch (...) {
    // What was decoded reaches the output; the decoding failure is the one to report.
    try {
      uzFlushOutBuf();
    } catch (...) {
    }
    throw;
  }
  uzFlushOutBuf();
  return OwnOutput ? OwnOutput->Crc() : 0;
}

}  // namespace tav
