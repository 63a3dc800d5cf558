#pragma once

#include <signal.h>

#include <string>

namespace vantisol::tools {

// The simulated camera's scenario when none is given, frames as fast as they are taken, in a file
// of its own: pipeline_run_XXXXXX.json in $TMPDIR (else /tmp), a name nobody can foresee, made only
// where nothing stands (no file, no symbolic link), mode 0600. It goes with the object on every way
// out of the run; SIGINT and SIGTERM remove it too and then end the process as they would have
// (unless they were ignored when it was made). One at a time per process; make it while the
// process has one thread, so that no signal finds the file without its handlers.
class UnpacedScenario {
 public:
  // Throws std::runtime_error when the file cannot be made or written.
  UnpacedScenario();
  ~UnpacedScenario();
  UnpacedScenario(const UnpacedScenario&) = delete;
  UnpacedScenario& operator=(const UnpacedScenario&) = delete;

  std::string file() const;

 private:
  // For SIGINT and SIGTERM: the actions before, and whether this object replaced them.
  struct sigaction previous_[2];
  bool handled_[2] = {false, false};
};

}  // namespace vantisol::tools
