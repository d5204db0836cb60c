// Standard output as -p writes the items' bytes to it, and the record of its failure: a run
// whose output never arrived is no success (see main).
#pragma once

#include <cstdint>

#include "platform/Classes.h"

namespace tav {

// Why standard output could not be written (the C library's errno), 0 while it could.
int StandardOutputError();
// Whether its reader has gone (a closed pipe), which ends the run without a word.
bool StandardOutputClosed();

// Notes a failure of standard output, with the C library's reason as it stands (errno). The
// system's own code tells a closed pipe where the C library does not (Wine's gives EINVAL for
// it). The first failure is the one kept.
void NoteStandardOutputError();

// Standard output as a stream, for -p: bytes pass unchanged. A write that fails (a full disk,
// a closed pipe) is noted for the end of the run.
class StandardOutputStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override;
  [[noreturn]] void RaiseWriteError() const override;
  int64_t Seek(int64_t offset, int origin) override;

 private:
  int64_t position_ = 0;
};

}  // namespace tav
