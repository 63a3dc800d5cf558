// The unpaced scenario's file on its own: in which order its end puts the handlers of SIGINT and
// SIGTERM back and removes the file, and what a failed write or close leaves. The binary is linked
// with --wrap for unlink, write and close: the object's calls to them pass through here first.
#include "unpaced_scenario.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "test_folder.h"

extern "C" {
int __real_unlink(const char* path);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_close(int fd);
}

namespace {

// Called once, by the next unlink, before it removes anything.
void (*before_unlink)() = nullptr;
// Set by that unlink once its file is gone.
volatile sig_atomic_t removed = 0;

enum class Failing { kNothing, kWrite, kShortWrite, kClose };
// The next write or close that fails as this says.
Failing failing = Failing::kNothing;

}  // namespace

extern "C" {

int __wrap_unlink(const char* path) {
  const auto before = std::exchange(before_unlink, nullptr);
  if (before != nullptr) before();
  const int result = __real_unlink(path);
  if (before != nullptr) removed = 1;
  return result;
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (failing == Failing::kWrite || failing == Failing::kShortWrite) {
    const bool error = failing == Failing::kWrite;
    failing = Failing::kNothing;
    if (error) {
      errno = EFBIG;
      return -1;
    }
    size /= 2;
  }
  return __real_write(fd, data, size);
}

int __wrap_close(int fd) {
  const int result = __real_close(fd);
  if (failing != Failing::kClose) return result;
  failing = Failing::kNothing;
  errno = EIO;
  return -1;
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

TEST(UnpacedScenarioTest, FailedWriteOrCloseLeavesNeitherFileNorHandlers) {
  const test::TemporaryFolder folder;
  setenv("TMPDIR", folder.str().c_str(), 1);
  const struct {
    const char* what;
    Failing failing;
    std::string error;
  } cases[] = {{"write fails", Failing::kWrite, "File too large"},
               {"write is short", Failing::kShortWrite, "Input/output error"},
               {"close fails", Failing::kClose, "Input/output error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    failing = c.failing;
    std::string message;
    try {
      const UnpacedScenario scenario;
      ADD_FAILURE() << "made " << scenario.file();
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    EXPECT_EQ(failing, Failing::kNothing) << "the failing call was not made";
    failing = Failing::kNothing;
    const std::string lead = "cannot write the scenario file " + folder.str() + "/";
    EXPECT_THAT(message, testing::MatchesRegex(".*/pipeline_run_[A-Za-z0-9]{6}\\.json: .*"));
    EXPECT_EQ(message.substr(0, lead.size()), lead);
    EXPECT_EQ(message.substr(message.rfind(": ") + 2), c.error);
    // Removed once reported, so that each row reports its own.
    for (const auto& entry : std::filesystem::directory_iterator(folder.str())) {
      ADD_FAILURE() << "left behind: " << entry.path();
      std::filesystem::remove(entry.path());
    }
    for (const int signal : kSignals) {
      struct sigaction now;
      sigaction(signal, nullptr, &now);
      EXPECT_EQ(now.sa_handler, SIG_DFL) << strsignal(signal);
    }
  }
}

}  // namespace
}  // namespace vantisol::tools
