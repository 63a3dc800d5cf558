#include "removal_on_exit.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantisol::test {
namespace {

// SIGABRT: abort(), as after an exception that nothing caught.
const int kSignals[] = {SIGINT, SIGTERM, SIGABRT};
constexpr int kCount = sizeof(kSignals) / sizeof(kSignals[0]);

// What is to be removed, empty when nothing is. A handler may read nothing but what was written
// before it was installed, and may call only async-signal-safe functions: hence a plain array.
char removal_path[PATH_MAX];

// Deeper than any folder a program of ours makes; bounds the stack that a handler takes.
constexpr int kDeepest = 16;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool RemoveEntry(int folder, const char* name, int depth);

// Empties an open folder. Each batch is read from the folder's start again, since removals move
// the entries after them; a batch of which nothing could be removed ends it.
void RemoveEntries(int folder, int depth) {
  alignas(dirent64) char batch[2048];
  for (;;) {
    if (lseek(folder, 0, SEEK_SET) != 0) return;
    const ssize_t size = getdents64(folder, batch, sizeof(batch));
    if (size <= 0) return;
    bool removed = false;
    for (ssize_t at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(batch + at);
      at += entry->d_reclen;
      if (!IsDotOrDotDot(entry->d_name)) removed |= RemoveEntry(folder, entry->d_name, depth);
    }
    if (!removed) return;
  }
}

// System calls only, no memory taken: all of it may run in a signal handler.
bool RemoveEntry(int folder, const char* name, int depth) {
  if (unlinkat(folder, name, 0) == 0) return true;
  if (errno != EISDIR || depth == 0) return false;
  const int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) return false;
  RemoveEntries(inner, depth - 1);
  close(inner);
  return unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

void Remove(const char* path) {
  if (path[0] == '\0' || unlink(path) == 0 || errno != EISDIR) return;
  // Another thread of the process may still make a file in it meanwhile.
  for (int round = 0; round < 3; ++round) {
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    RemoveEntries(folder, kDeepest);
    close(folder);
    if (rmdir(path) == 0 || errno != ENOTEMPTY) return;
  }
}

void RemoveAtExit() { Remove(removal_path); }

// Set by the first signal's handler. A lock-free flag, which a handler may use.
std::atomic_flag ending = ATOMIC_FLAG_INIT;

void RemoveAndEnd(int signal) {
  // A second signal (Ctrl-C twice, or a terminal's and a parent's) may come to another thread
  // meanwhile: it waits for the first one's end rather than ending the process halfway through.
  if (ending.test_and_set()) {
    for (;;) pause();
  }
  Remove(removal_path);
  // Raised again with the default action, the signal ends the process as it would have (delivered
  // once this handler returns).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

}  // namespace

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : kSignals) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

RemovalOnExit::RemovalOnExit(const std::string& path) {
  if (path.empty() || path.size() >= sizeof(removal_path)) {
    throw std::runtime_error("no removal on exit for the path " + path + ": " +
                             std::strerror(ENAMETOOLONG));
  }
  if (removal_path[0] != '\0') {
    throw std::runtime_error("no removal on exit for " + path + ": " + removal_path + " has it");
  }
  const SignalsHeld held;
  std::memcpy(removal_path, path.c_str(), path.size() + 1);
  // Once per process; it removes whatever the array names then.
  static const bool at_exit = std::atexit(RemoveAtExit) == 0;
  (void)at_exit;
  for (int i = 0; i < kCount; ++i) {
    sigaction(kSignals[i], nullptr, &previous_[i]);
    // An ignored signal (a run started in the background, say) ends nothing: it stays ignored.
    if (previous_[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
    handled_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

RemovalOnExit::~RemovalOnExit() {
  // The handlers from before go back first, with the signals held: one that comes meanwhile goes
  // to them once the path is gone, not to this object's, which would end the process.
  const SignalsHeld held;
  for (int i = 0; i < kCount; ++i) {
    if (handled_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  Remove(removal_path);
  removal_path[0] = '\0';
}

std::string RemovalOnExit::path() const { return removal_path; }

}  // namespace vantisol::test
