// Threads a codec may borrow to decode one large item on several cores (AbBzip2Blocks.cpp
// decodes a bzip2 item's blocks at once). The caller decides how many: it makes a pool of that many
// places and puts it in scope on each of its threads that decodes items; a codec asks for
// the pool of its own thread and runs nothing beside itself where there is none (the launcher,
// and every caller that makes no pool, decode each item on its own thread).
//
// A program that also decodes several items at once (tavunzip) shares one budget between
// items and chunks: each of its item threads holds a place while it works, so that the codecs
// borrow only what the item threads leave, and the last large item of a run gets the places
// that the finished ones gave back.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tav {

class TAbCodecThreads {
 public:
  // A pool that runs at most `places` tasks at once, on threads it starts as they are first
  // needed and keeps until it ends.
  explicit TAbCodecThreads(unsigned places);
  // Waits for the running tasks and ends the threads.
  ~TAbCodecThreads();
  TAbCodecThreads(const TAbCodecThreads&) = delete;
  TAbCodecThreads& operator=(const TAbCodecThreads&) = delete;

  // Starts task on a thread of the pool where a place is free, and returns whether it did.
  // The task must not throw; it holds its place until it returns.
  bool TryRun(std::function<void()> task);
  // How many tasks may run at once, whether or not they run now.
  unsigned Places() const;
  // Takes places (a thread outside the pool that now decodes items), or gives them back with
  // a negative count. Places taken while all are in use are taken from the next task to end.
  void Hold(int places);

 private:
  void Serve();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  const unsigned places_;
  int free_;  // places less running tasks less held places; below zero while they overlap
  unsigned idle_ = 0;
  bool ending_ = false;
  std::vector<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
};

// The pool of the innermost TAbCodecThreadsScope alive on this thread, or null.
TAbCodecThreads* AbCodecThreads();

// Makes a pool (not owned) the one this thread's codecs may borrow from, while it lives; scopes
// nest, and a null pool hides an outer one.
class TAbCodecThreadsScope {
 public:
  explicit TAbCodecThreadsScope(TAbCodecThreads* threads);
  ~TAbCodecThreadsScope();
  TAbCodecThreadsScope(const TAbCodecThreadsScope&) = delete;
  TAbCodecThreadsScope& operator=(const TAbCodecThreadsScope&) = delete;

 private:
  TAbCodecThreads* previous_;
};

}  // namespace tav
