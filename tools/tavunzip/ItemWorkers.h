// Work on independent items spread over several threads, with each item's outcome handed back
// to the calling thread in the items' order: what the user sees is written by one thread, in
// the order a single thread would have written it, while the items are decoded at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/AbThreadSpares.h"

namespace tav {

// Outcome: what a worker leaves for the calling thread about one item (default-constructible).
// Each worker thread first makes its own context (makeContext(), on that thread: its own
// handle of the archive), then takes the next unclaimed item and calls work(context,
// position, outcome). The calling thread meanwhile calls report(position, outcome) for
// positions 0, 1, 2... as each becomes done, and idle() about ten times a second. report
// returning false, or stop() turning true, ends the run: no worker takes another item, and Run
// returns false once every worker has finished the item it had.
// An exception out of makeContext or work ends the run the same way and leaves Run.
template <class Outcome>
class TItemWorkers {
 public:
  TItemWorkers(std::size_t count, unsigned threads)
      : count_(count),
        threads_(threads),
        done_(std::make_unique<std::atomic<bool>[]>(count)),
        outcomes_(std::allocator<Outcome>().allocate(count)) {}
  TItemWorkers(const TItemWorkers&) = delete;
  TItemWorkers& operator=(const TItemWorkers&) = delete;
  ~TItemWorkers() {
    Finish();
    // Every item claimed has its outcome; those not reported are still alive.
    std::destroy(outcomes_ + reported_, outcomes_ + std::min(next_.load(), count_));
    std::allocator<Outcome>().deallocate(outcomes_, count_);
  }

  template <class MakeContext, class Work, class Report, class Idle, class Stop>
  bool Run(MakeContext makeContext, Work work, Report report, Idle idle, Stop stop) {
    for (unsigned t = 0; t < threads_; ++t)
      workers_.emplace_back([this, makeContext, work, stop] {
        // The decoders' buffers, kept from item to item, and freed before the thread ends.
        const TAbThreadSparesScope spares;
        try {
          auto context = makeContext();
          for (;;) {
            if (ending_ || stop()) break;
            const std::size_t position = next_++;
            if (position >= count_) break;
            work(context, position, *std::construct_at(outcomes_ + position));
            // Publishes the outcome. Only the item the calling thread waits for wakes it, and
            // it waits for one some way ahead: a wake-up (and a lock) per item would cost more
            // than a small file. The lock orders the wake-up after the waiter's last look.
            done_[position] = true;
            if (awaited_ == position) {
              const std::lock_guard<std::mutex> hold(lock_);
              changed_.notify_one();
            }
          }
        } catch (...) {
          const std::lock_guard<std::mutex> hold(lock_);
          if (!failure_) failure_ = std::current_exception();
          ending_ = true;
          changed_.notify_one();
        }
      });
    constexpr auto kIdleEvery = std::chrono::milliseconds(100);
    constexpr std::size_t kWaitAhead = 64;
    auto idleAt = std::chrono::steady_clock::now() + kIdleEvery;
    const auto idleWhenDue = [&] {
      if (std::chrono::steady_clock::now() < idleAt) return;
      idle();
      idleAt = std::chrono::steady_clock::now() + kIdleEvery;
    };
    bool completed = true;
    for (std::size_t position = 0; position < count_ && completed; ++position) {
      if (!done_[position]) {
        std::unique_lock<std::mutex> hold(lock_);
        // Woken when an item some way ahead is done, the items before it are mostly done
        // too and are reported in one go. The timeout serves idle().
        awaited_ = std::min(position + kWaitAhead, count_ - 1);
        while (!failure_ && completed && !done_[position]) {
          if (done_[awaited_]) {
            // The item ahead came first: this one then, looked at again after the change.
            awaited_ = position;
            continue;
          }
          changed_.wait_until(hold, idleAt);
          hold.unlock();
          idleWhenDue();
          completed = !stop();
          hold.lock();
        }
        if (failure_ || !completed) break;
      }
      completed = report(position, outcomes_[position]);
      std::destroy_at(outcomes_ + position);
      ++reported_;
      idleWhenDue();
    }
    Finish();
    if (failure_) std::rethrow_exception(failure_);
    return completed;
  }

 private:
  void Finish() {
    ending_ = true;
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
    workers_.clear();
  }

  const std::size_t count_;
  const unsigned threads_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> ending_{false};
  // Sequentially consistent, as awaited_: a worker that marks the awaited item done sees the
  // waiter's awaited_, or the waiter sees the item done before it sleeps.
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<std::size_t> awaited_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::exception_ptr failure_;  // under lock_ until the workers are joined
  // One slot per item, left raw until a worker claims the item and makes its outcome there,
  // and ended as soon as it is reported: the memory is first touched by the workers, at once,
  // not by the calling thread before any of them starts (for an archive of many small files
  // that serial start was a few per cent of the run). Outcomes before reported_ are gone.
  Outcome* const outcomes_;
  std::size_t reported_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace tav
