// The unpaced scenario's end on its own: in which order it puts the handlers of SIGINT and SIGTERM
// back and removes the file. The binary is linked with --wrap=unlink: the object's removal passes
// through here first, where a signal comes in the middle of the end.
#include "unpaced_scenario.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "test_folder.h"

extern "C" {
int __real_unlink(const char* path);
}

namespace {

// Called once, by the next unlink, before it removes anything.
void (*before_unlink)() = nullptr;
// Set by that unlink once its file is gone.
volatile sig_atomic_t removed = 0;

}  // namespace

extern "C" {

int __wrap_unlink(const char* path) {
  const auto before = std::exchange(before_unlink, nullptr);
  if (before != nullptr) before();
  const int result = __real_unlink(path);
  if (before != nullptr) removed = 1;
  return result;
}

}  // extern "C"

namespace vantisol::tools {
namespace {

const int kSignals[] = {SIGINT, SIGTERM};

// The handler that stands for the one a process had before the run: it counts, and notes whether
// the file was gone when the signal came.
volatile sig_atomic_t received[NSIG];
volatile sig_atomic_t received_after_removal[NSIG];
void Record(int signal) {
  ++received[signal];
  received_after_removal[signal] = removed;
}

std::string problems;
int raised = 0;

// Inside the end's removal of the file: both handlers from before must be back, both signals held.
// The signal that comes now must wait for the file to go and then reach its handler from before.
void CheckAndRaise() {
  sigset_t held;
  pthread_sigmask(SIG_BLOCK, nullptr, &held);
  for (const int signal : kSignals) {
    struct sigaction now;
    sigaction(signal, nullptr, &now);
    const std::string name = strsignal(signal);
    if (now.sa_handler != Record) problems += name + ": not its handler from before\n";
    if (sigismember(&held, signal) != 1) problems += name + ": not held\n";
  }
  raise(raised);
}

// Makes the scenario, ends it with `signal` raised while its file goes, and exits with 0 when all
// went as it should, else with 1 and what did not on standard error.
[[noreturn]] void EndRaising(int signal) {
  struct sigaction recorder {};
  recorder.sa_handler = Record;
  sigemptyset(&recorder.sa_mask);
  for (const int each : kSignals) sigaction(each, &recorder, nullptr);
  std::string file;
  {
    const UnpacedScenario scenario;
    file = scenario.file();
    raised = signal;
    before_unlink = CheckAndRaise;
  }
  const std::string name = strsignal(signal);
  if (removed != 1) problems += "the file was not removed through unlink\n";
  if (received[signal] != 1 || received_after_removal[signal] != 1) {
    problems += name + ": reached its handler from before " + std::to_string(received[signal]) +
                " times, " + (received_after_removal[signal] ? "after" : "before") +
                " the file went\n";
  }
  if (std::filesystem::exists(file)) problems += "left behind: " + file + "\n";
  for (const int each : kSignals) {
    struct sigaction now;
    sigaction(each, nullptr, &now);
    if (now.sa_handler != Record) problems += std::string(strsignal(each)) + ": not put back\n";
  }
  std::fputs(problems.c_str(), stderr);
  _exit(problems.empty() ? 0 : 1);
}

TEST(UnpacedScenarioTest, EndPutsBothHandlersBackBeforeTheFileGoes) {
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
