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
// The outcomes live in a ring of a fixed number of slots: a worker takes no item more than
// kWindow ahead of the last one reported, so memory does not grow with the number of items.
template <class Outcome>
class TItemWorkers {
 public:
  TItemWorkers(std::size_t count, unsigned threads)
      : count_(count),
        threads_(threads),
        // A worker checks the window before it claims an item; the others may claim one each
        // meanwhile: one slot more per thread.
        slots_(std::max<std::size_t>(1, std::min(count, kWindow + threads))),
        done_(std::make_unique<std::atomic<bool>[]>(slots_)),
        outcomes_(std::allocator<Outcome>().allocate(slots_)) {}
  TItemWorkers(const TItemWorkers&) = delete;
  TItemWorkers& operator=(const TItemWorkers&) = delete;
  ~TItemWorkers() {
    Finish();
    // Every item claimed has its outcome; those not reported are still alive.
    for (std::size_t position = reported_; position < std::min(next_.load(), count_); ++position)
      std::destroy_at(Slot(position));
    std::allocator<Outcome>().deallocate(outcomes_, slots_);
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
            if (next_.load() >= reported_.load() + kWindow) {
              // Far ahead of the reports: the calling thread is the slower one.
              if (next_.load() >= count_) break;
              std::this_thread::sleep_for(std::chrono::microseconds(200));
              continue;
            }
            const std::size_t position = next_++;
            if (position >= count_) break;
            work(context, position, *std::construct_at(Slot(position)));
            // Publishes the outcome. Only the item the calling thread waits for wakes it, and
            // it waits for one some way ahead: a wake-up (and a lock) per item would cost more
            // than a small file. The lock orders the wake-up after the waiter's last look.
            done_[position % slots_] = true;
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
      if (!done_[position % slots_]) {
        std::unique_lock<std::mutex> hold(lock_);
        // Woken when an item some way ahead is done, the items before it are mostly done
        // too and are reported in one go. The timeout serves idle().
        awaited_ = std::min(position + kWaitAhead, count_ - 1);
        while (!failure_ && completed && !done_[position % slots_]) {
          if (done_[awaited_ % slots_]) {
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
      completed = report(position, *Slot(position));
      std::destroy_at(Slot(position));
      done_[position % slots_] = false;
      ++reported_;
      idleWhenDue();
    }
    Finish();
    if (failure_) std::rethrow_exception(failure_);
    return completed;
  }

 private:
  static constexpr std::size_t kWindow = 4096;

  Outcome* Slot(std::size_t position) const { return outcomes_ + position % slots_; }
  void Finish() {
    ending_ = true;
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
    workers_.clear();
  }

  const std::size_t count_;
  const unsigned threads_;
  const std::size_t slots_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> ending_{false};
  // Sequentially consistent, as awaited_: a worker that marks the awaited item done sees the
  // waiter's awaited_, or the waiter sees the item done before it sleeps.
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<std::size_t> awaited_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::exception_ptr failure_;  // under lock_ until the workers are joined
  // The ring of slots, each left raw until a worker claims an item of it and makes its outcome
  // there, and ended as soon as it is reported (then free for the item kWindow or so later):
  // the memory is first touched by the workers, at once, not by the calling thread before any
  // of them starts. Outcomes before reported_ are gone. reported_ is the calling thread's to
  // advance; the workers read it for the window.
  Outcome* const outcomes_;
  std::atomic<std::size_t> reported_{0};
  std::vector<std::thread> workers_;
};

}  // namespace tav
