/*
 * Keeps one atomic flag, initially false, that nothing here sets back.
 */
#include "platform/SyncObjs.h"

#include <atomic>

namespace tav {

namespace {
std::atomic<bool> multiThread{false};
}

bool IsMultiThread() { return multiThread.load(); }
void SetMultiThread() { multiThread.store(true); }

}  // namespace tav
