#pragma once

// How long a test may take, told by the waits it runs: a limit around the test (ctest's, or the one
// a parent gives a child process) must outlast them, or it ends the test before the wait that runs
// out can say what it waited for.

#include <chrono>

#include "watchdog.h"

namespace vantisol::test {

// How long a test waits for a frame: a render thread's output, a camera's frame, or a picture that
// a client takes from a producer, and what comes with it. A frame takes well under a second on an
// idle machine and many times that under a load several times the cores, more still for the first
// one of an effect, which builds its objects: late is not lost. A wait ends as soon as its frame
// comes. A test program that waits for frames includes frame_limit.h, which checks its TIMEOUT.
constexpr std::chrono::seconds kFrameLimit{120 * kTimeScale};
// The same for the waits that count in milliseconds.
constexpr int kFrameLimitMs = static_cast<int>(std::chrono::milliseconds(kFrameLimit).count());

// A process's own start and end around its test: loading, the main's set-up (an application, a GL
// context) and the exit, with the leak checker's scan in the address sanitizer's tree.
constexpr std::chrono::seconds kProcessLimit = kWaitLimit;

// The waits one test runs, each at its limit, since the one that runs out may come after all the
// others: Waits().Starts(1).Frames(2).AtOnce(3). A wait that repeats the one before it on the same
// party (the frames that follow in a running pipeline, the steps of one drag) comes at its pace and
// counts with it; a wait with a limit of its own counts at that limit.
class Waits {
 public:
  // Render threads' starts (kStartLimit).
  constexpr Waits Starts(int count) const { return Plus(count * kStartLimit); }
  // Frames, and what comes at their pace (kFrameLimit).
  constexpr Waits Frames(int count) const { return Plus(count * kFrameLimit); }
  // What another thread or process should do at once (kWaitLimit).
  constexpr Waits AtOnce(int count) const { return Plus(count * kWaitLimit); }
  // Waits of `limit` each, already scaled.
  constexpr Waits Of(int count, std::chrono::seconds limit) const { return Plus(count * limit); }
  constexpr std::chrono::seconds total() const { return total_; }

 private:
  constexpr Waits Plus(std::chrono::seconds more) const {
    Waits sum = *this;
    sum.total_ += more;
    return sum;
  }
  std::chrono::seconds total_{0};
};

}  // namespace vantisol::test
