// The unpaced scenario's end on its own. The binary is linked with --wrap=unlink: the end's removal
// of the file passes through here first, where a signal comes in the middle of the end. It must
// find all three handlers from before back and all three signals held, and reach its handler from
// before once, after the file is gone.
#include "unpaced_scenario.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "test_folder.h"

extern "C" int __real_unlink(const char* path);

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGABRT};
// Raised inside the next unlink.
int raised = 0;
// Set once that unlink has removed the file.
volatile sig_atomic_t removed = 0;
// How often the handler from before ran, and whether once before the file went.
volatile sig_atomic_t received = 0;
volatile sig_atomic_t early = 0;
std::string problems;

void Record(int) {
  ++received;
  if (!removed) early = 1;
}

}  // namespace

extern "C" int __wrap_unlink(const char* path) {
  const int signal = std::exchange(raised, 0);
  if (signal != 0) {
    sigset_t held;
    pthread_sigmask(SIG_BLOCK, nullptr, &held);
    for (const int each : kSignals) {
      struct sigaction now;
      sigaction(each, nullptr, &now);
      const std::string name = strsignal(each);
      if (now.sa_handler != Record) problems += name + ": not its handler from before\n";
      if (sigismember(&held, each) != 1) problems += name + ": not held\n";
    }
    raise(signal);
  }
  const int result = __real_unlink(path);
  if (signal != 0) removed = 1;
  return result;
}

namespace vantisol::tools {
namespace {

// Makes the scenario and ends it with `signal` raised while its file goes; exits with 0 when all
// went as it should, else with 1 and what did not on standard error.
[[noreturn]] void EndRaising(int signal) {
  struct sigaction recorder {};
  recorder.sa_handler = Record;
  sigemptyset(&recorder.sa_mask);
  for (const int each : kSignals) sigaction(each, &recorder, nullptr);
  {
    const UnpacedScenario scenario;
    raised = signal;
  }
  if (removed != 1) problems += "the file was not removed\n";
  if (received != 1 || early) {
    problems += "its handler from before ran " + std::to_string(received) + " times" +
                (early ? ", once before the file went\n" : "\n");
  }
  std::fputs(problems.c_str(), stderr);
  _exit(problems.empty() ? 0 : 1);
}

TEST(UnpacedScenarioTest, EndPutsTheHandlersBackBeforeTheFileGoes) {
  const test::TemporaryFolder folder;
  setenv("TMPDIR", folder.str().c_str(), 1);
  // Each in a process of its own: a signal that finds the scenario's handler ends it.
  for (const int signal : kSignals) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EXIT(EndRaising(signal), testing::ExitedWithCode(0), "^$");
  }
}

}  // namespace
}  // namespace vantisol::tools
