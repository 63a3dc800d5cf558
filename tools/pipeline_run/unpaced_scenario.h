#pragma once

#include <optional>
#include <string>

#include "removal_on_exit.h"

namespace vantisol::tools {

// The simulated camera's scenario when none is given, frames as fast as they are taken, in a file
// of its own: pipeline_run_XXXXXX.json in $TMPDIR (else /tmp), a name nobody can foresee, made only
// where nothing stands (no file, no symbolic link), mode 0600. It goes with the object on every way
// out of the run (test::RemovalOnExit's); make it while the process has one thread.
class UnpacedScenario {
 public:
  // Throws std::runtime_error when the file cannot be made or written.
  UnpacedScenario();

  std::string file() const;

 private:
  std::optional<test::RemovalOnExit> removal_;
};

}  // namespace vantisol::tools
