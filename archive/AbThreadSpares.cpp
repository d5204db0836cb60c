#include "archive/AbThreadSpares.h"

namespace tav {

namespace {

// A plain pointer: nothing to destroy when the thread ends.
thread_local TAbThreadSpares* tCurrentSpares = nullptr;

}  // namespace

TAbThreadSpares* AbThreadSpares() { return tCurrentSpares; }

TAbThreadSparesScope::TAbThreadSparesScope() : previous_(tCurrentSpares) {
  tCurrentSpares = &spares_;
}

TAbThreadSparesScope::~TAbThreadSparesScope() { tCurrentSpares = previous_; }

}  // namespace tav
