/*
 * Enters one critical section twice from a single thread, then leaves it twice.
 */
#include <gtest/gtest.h>

#include "platform/SyncObjs.h"

using namespace tav;

TEST(CriticalSection, TheSameThreadMayEnterAgain) {
  TCriticalSection section;
  section.Enter();
  section.Enter();
  section.Leave();
  section.Leave();
  EXPECT_FALSE(IsMultiThread());
}
