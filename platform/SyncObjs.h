// A critical section and the process's multi-threading flag.
#pragma once

#include <memory>

namespace tav {

class TCriticalSection {
 public:
  TCriticalSection();
  ~TCriticalSection();
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;
  void Enter();
  void Leave();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True once the process has started a second thread through BeginThread.
bool IsMultiThread();
// Marks the process as multi-threaded (called by whatever starts a second thread).
void SetMultiThread();

}  // namespace tav
