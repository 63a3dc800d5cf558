#pragma once

// For the tests that wait for frames: how long they wait, and a check that ctest gives their
// program's tests time enough for it.

#include <chrono>

#include "watchdog.h"

namespace vantisol::test {

// How long a test waits for a frame: a render thread's output, a camera's frame, or a picture that
// a client takes from a producer, and what comes with it. A frame takes well under a second on an
// idle machine and many times that under a load several times the cores, more still for the first
// one of an effect, which builds its objects: late is not lost. A wait ends as soon as its frame
// comes.
constexpr std::chrono::seconds kFrameLimit{120 * kTimeScale};
// The same for the waits that count in milliseconds.
constexpr int kFrameLimitMs = static_cast<int>(std::chrono::milliseconds(kFrameLimit).count());

// A frame that never comes is told by the wait for it, not by ctest's time-out: each test of a
// program that waits for frames has time for a start and a frame wait's worth of work before the
// wait that runs out (vantisol_test's TIMEOUT of 300, scaled, gives that).
static_assert(kTestLimit >= kStartLimit + 2 * kFrameLimit,
              "a test program that waits for frames needs a longer TIMEOUT");

}  // namespace vantisol::test
