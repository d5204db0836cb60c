#include "archive/AbCodecThreads.h"

#include <utility>

namespace tav {

namespace {

// A plain pointer, not a thread_local object (see AbThreadSpares.h on MinGW).
thread_local TAbCodecThreads* tCurrentThreads = nullptr;

}  // namespace

TAbCodecThreads::TAbCodecThreads(unsigned places)
    : places_(places), free_(static_cast<int>(places)) {}

TAbCodecThreads::~TAbCodecThreads() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool TAbCodecThreads::TryRun(std::function<void()> task) {
  std::unique_lock<std::mutex> hold(lock_);
  if (free_ <= 0 || ending_) return false;
  --free_;
  queue_.push_back(std::move(task));
  if (queue_.size() <= idle_) {
    hold.unlock();
    wake_.notify_one();
    return true;
  }
  // A thread is started only where none idles, so the pool never holds more threads than
  // tasks ran at once.
  threads_.emplace_back([this] { Serve(); });
  return true;
}

unsigned TAbCodecThreads::Places() const { return places_; }

void TAbCodecThreads::Hold(int places) {
  const std::lock_guard<std::mutex> hold(lock_);
  free_ -= places;
}

void TAbCodecThreads::Serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    std::function<void()> task = std::move(queue_.back());
    queue_.pop_back();
    hold.unlock();
    task();
    task = nullptr;
    hold.lock();
    ++free_;
  }
}

TAbCodecThreads* AbCodecThreads() { return tCurrentThreads; }

TAbCodecThreadsScope::TAbCodecThreadsScope(TAbCodecThreads* threads)
    : previous_(tCurrentThreads) {
  tCurrentThreads = threads;
}

TAbCodecThreadsScope::~TAbCodecThreadsScope() { tCurrentThreads = previous_; }

}  // namespace tav
