/*
 * Builds a lock on a recursive mutex: the thread holding it may enter again, and leaves once per
 * entry.
 */
#include "platform/SyncObjs.h"

#include <mutex>

namespace tav {

struct TCriticalSection::Impl {
  std::recursive_mutex mutex;
};

TCriticalSection::TCriticalSection() : impl_(std::make_unique<Impl>()) {}
TCriticalSection::~TCriticalSection() = default;
void TCriticalSection::Enter() { impl_->mutex.lock(); }
void TCriticalSection::Leave() { impl_->mutex.unlock(); }

}  // namespace tav
