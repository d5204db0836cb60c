#include "archive/AbLegacyOutput.h"

#include <cstring>

#include "archive/AbThreadSpares.h"

namespace tav {

// The buffer outlives its item where the thread keeps spares: allocated and released per item,
// it made the heap shrink and grow again every time, and the system calls and page faults cost
// more than decoding a short item does.
TAbLegacyOutput::TAbLegacyOutput(TAbCodecOutput& output)
    : Output(output),
      Buf(AbTakeSpare(&TAbThreadSpares::LegacyBuffer, static_cast<size_t>(BufferSize))) {
  // Only the history in front of the first byte is read before it is written.
  std::memset(Buf.get(), 0, MaxDistance);
}

TAbLegacyOutput::~TAbLegacyOutput() { AbKeepSpare(&TAbThreadSpares::LegacyBuffer, std::move(Buf)); }

void TAbLegacyOutput::Settle() {
  Send(static_cast<int32_t>(SendSize));
  Output.Progress();
  if (Sent >= SlideAt) {
    const ptrdiff_t delta = Sent - MaxDistance;
    std::memmove(Buf.get(), Buf.get() + delta, static_cast<size_t>(Pos - delta));
    Pos -= delta;
    Sent -= delta;
  }
  Limit = Sent + SendSize;
}

void TAbLegacyOutput::Send(int32_t count) {
  Output.Write(Buf.get() + Sent, count);
  Written += count;
  Sent += count;
}

void TAbLegacyOutput::SendRest() {
  if (Pos > Sent) Send(static_cast<int32_t>(Pos - Sent));
}

}  // namespace tav
