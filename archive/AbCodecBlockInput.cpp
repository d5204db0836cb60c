#include "archive/AbCodecBlockInput.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"
#include "archive/AbThreadSpares.h"

namespace tav {

// The buffer outlives its item where the thread keeps spares: an archive of small files would
// otherwise allocate and free it for every item.
TAbCodecBlockInput::TAbCodecBlockInput(TAbCodecInput& input, int64_t packedSize)
    : Input(input),
      Buffer(AbTakeSpare(&TAbThreadSpares::BlockInput, BlockSize + Slack)),
      Left(packedSize) {
  // The decoders read no byte past Count. The Slack bytes that follow it are cleared all the
  // same, here and after every refill, so that what an earlier item or block left is never
  // seen there (clearing the whole buffer cost more than decoding a tiny item).
  std::memset(Buffer.get(), 0, Slack);
}

TAbCodecBlockInput::~TAbCodecBlockInput() {
  AbKeepSpare(&TAbThreadSpares::BlockInput, std::move(Buffer));
}

int32_t TAbCodecBlockInput::Readable(int32_t room) {
  return static_cast<int32_t>(
      std::max<int64_t>(0, std::min<int64_t>({Left, room, Input.Available()})));
}

bool TAbCodecBlockInput::Refill() {
  if (Left <= 0) return false;
  const int32_t keep = Unread();
  if (keep > 0) std::memmove(Buffer.get(), Buffer.get() + ReadIndex, static_cast<size_t>(keep));
  const int32_t size = Readable();
  const int32_t got = size > 0 ? Input.Read(Buffer.get() + keep, size) : 0;
  if (got <= 0) throw EAbReadError();
  Left -= got;
  ReadIndex = 0;
  ReadCount = keep + got;
  std::memset(Buffer.get() + ReadCount, 0,
              static_cast<size_t>(std::min(Slack, BlockSize + Slack - ReadCount)));
  return true;
}

int32_t TAbCodecBlockInput::TopUp(int32_t from, int32_t keep) {
  const int32_t size = Readable(BlockSize - keep);
  if (size <= 0) return -1;
  std::memmove(Buffer.get(), Buffer.get() + from, static_cast<size_t>(keep));
  const int32_t got = Input.Read(Buffer.get() + keep, size);
  if (got <= 0) return keep;
  Left -= got;
  return keep + got;
}

int32_t TAbCodecBlockInput::NextBlock() {
  if (Left <= 0) return 0;
  const int32_t size = Readable();
  const int32_t got = size > 0 ? Input.Read(Buffer.get(), size) : 0;
  if (got <= 0) throw EAbReadError();
  Left -= got;
  return got;
}

}  // namespace tav
