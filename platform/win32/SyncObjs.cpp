/*
 * Implements the lock with a Win32 CRITICAL_SECTION held in Impl; a thread may enter again while
 * inside, and owes one Leave for each Enter.
 */
#include "platform/SyncObjs.h"

#include <windows.h>

namespace tav {

struct TCriticalSection::Impl {
  CRITICAL_SECTION section;
};

TCriticalSection::TCriticalSection() : impl_(std::make_unique<Impl>()) {
  InitializeCriticalSection(&impl_->section);
}
TCriticalSection::~TCriticalSection() { DeleteCriticalSection(&impl_->section); }
void TCriticalSection::Enter() { EnterCriticalSection(&impl_->section); }
void TCriticalSection::Leave() { LeaveCriticalSection(&impl_->section); }

}  // namespace tav
