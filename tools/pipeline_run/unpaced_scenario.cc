#include "unpaced_scenario.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vantisol::tools {
namespace {

const int kSignals[] = {SIGINT, SIGTERM};

// The file a signal has to remove. A handler may read nothing but what was written before it was
// installed, and may call only async-signal-safe functions: hence a plain array, set once.
char scenario_file[PATH_MAX];

void RemoveAndEnd(int signal) {
  unlink(scenario_file);
  // SA_RESETHAND has put the default action back: raised again, the signal ends the process as
  // it would have (delivered once this handler returns).
  raise(signal);
}

// Holds SIGINT and SIGTERM back in the calling thread for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kSignals) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

std::runtime_error Failure(const std::string& what, const std::string& where, int error) {
  return std::runtime_error("cannot " + what + " the scenario file " + where + ": " +
                            std::strerror(error));
}

}  // namespace

UnpacedScenario::UnpacedScenario() {
  const char* folder = std::getenv("TMPDIR");
  const std::string pattern =
      std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
      "/pipeline_run_XXXXXX.json";
  if (pattern.size() >= sizeof(scenario_file)) throw Failure("make", pattern, ENAMETOOLONG);
  // A signal that comes before the handlers are in waits for them.
  const SignalsHeld held;
  std::memcpy(scenario_file, pattern.c_str(), pattern.size() + 1);
  // O_CREAT | O_EXCL under a fresh random name, mode 0600: a name that is taken, also by a
  // symbolic link, is never opened.
  const int fd = mkostemps(scenario_file, 5, O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Failure("make", pattern, errno);
  static const char kText[] = R"({"paced": false})";
  const ssize_t written = write(fd, kText, sizeof(kText) - 1);
  int error = written == ssize_t(sizeof(kText) - 1) ? 0 : written < 0 ? errno : EIO;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(scenario_file);
    throw Failure("write", scenario_file, error);
  }
  for (int i = 0; i < 2; ++i) {
    sigaction(kSignals[i], nullptr, &previous_[i]);
    // An ignored signal (a run started in the background, say) ends nothing: it stays ignored.
    if (previous_[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    handled_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

UnpacedScenario::~UnpacedScenario() {
  // The handlers from before go back first, with the signals held: one that comes meanwhile goes
  // to them once the file is gone, not to this object's, which would end the process.
  const SignalsHeld held;
  for (int i = 0; i < 2; ++i) {
    if (handled_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  unlink(scenario_file);
}

std::string UnpacedScenario::file() const { return scenario_file; }

}  // namespace vantisol::tools
