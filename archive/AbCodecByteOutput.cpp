#include "archive/AbCodecByteOutput.h"

#include "archive/AbThreadSpares.h"

namespace tav {

// The buffer outlives its item where the thread keeps spares: an archive of small files would
// otherwise allocate and free 32 KiB for every item.
TAbCodecByteOutput::TAbCodecByteOutput(TAbCodecOutput& output, int64_t expectedSize)
    : Output(output),
      ExpectedSize(expectedSize),
      Buffer(AbTakeSpare(&TAbThreadSpares::ByteOutput, BufferSize)) {}

TAbCodecByteOutput::~TAbCodecByteOutput() {
  AbKeepSpare(&TAbThreadSpares::ByteOutput, std::move(Buffer));
}

void TAbCodecByteOutput::Flush() {
  if (Fill != 0) {
    Output.Write(Buffer.get(), Fill);
    Written += Fill;
    Fill = 0;
  }
  Output.Progress();
}

}  // namespace tav
