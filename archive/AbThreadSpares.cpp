/*
 * Lends buffers from the set owned by the thread's innermost live scope. Taking one empties its
 * slot; keeping one frees whatever the slot still held.
 */
#include "archive/AbThreadSpares.h"

namespace tav {

namespace {

// A plain pointer: nothing to destroy when the thread ends.
thread_local TAbThreadSpares* tCurrentSpares = nullptr;

}  // namespace

TAbThreadSpares* AbThreadSpares() { return tCurrentSpares; }

std::unique_ptr<uint8_t[]> AbTakeSpare(std::unique_ptr<uint8_t[]> TAbThreadSpares::*spare,
                                       size_t size) {
  // The size is not compared here, so a slot must hold buffers of one size.
  if (tCurrentSpares && tCurrentSpares->*spare) return std::move(tCurrentSpares->*spare);
  return std::make_unique_for_overwrite<uint8_t[]>(size);
}

void AbKeepSpare(std::unique_ptr<uint8_t[]> TAbThreadSpares::*spare,
                 std::unique_ptr<uint8_t[]> buffer) {
  if (tCurrentSpares) tCurrentSpares->*spare = std::move(buffer);
}

TAbThreadSparesScope::TAbThreadSparesScope() : previous_(tCurrentSpares) {
  tCurrentSpares = &spares_;
}

// Runs before spares_ is destroyed; nested scopes must end in reverse order.
TAbThreadSparesScope::~TAbThreadSparesScope() { tCurrentSpares = previous_; }

}  // namespace tav
