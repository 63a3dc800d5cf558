#pragma once

// For the test programs that wait for frames: kFrameLimit, and a check that ctest gives each of
// their tests time enough for it.

#include "wait_budget.h"

namespace vantisol::test {

// A frame that never comes is told by the wait for it, not by ctest's time-out: each test of a
// program that waits for frames has time for a start and a frame wait's worth of work before the
// wait that runs out (vantisol_test's TIMEOUT of 300, scaled, gives that).
static_assert(Waits().Starts(1).Frames(2).total().count() <= kTestLimit.count(),
              "a test program that waits for frames needs a longer TIMEOUT (vantisol_test)");

}  // namespace vantisol::test
