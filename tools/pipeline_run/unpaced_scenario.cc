#include "unpaced_scenario.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantisol::tools {
namespace {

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
  if (pattern.size() >= PATH_MAX) throw Failure("make", pattern, ENAMETOOLONG);
  // A signal that comes before the handlers are in waits for them.
  const test::SignalsHeld held;
  std::string file = pattern;
  // O_CREAT | O_EXCL under a fresh random name, mode 0600: a name that is taken, also by a
  // symbolic link, is never opened.
  const int fd = mkostemps(file.data(), 5, O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Failure("make", pattern, errno);
  static const char kText[] = R"({"paced": false})";
  const ssize_t written = write(fd, kText, sizeof(kText) - 1);
  int error = written == ssize_t(sizeof(kText) - 1) ? 0 : written < 0 ? errno : EIO;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(file.c_str());
    throw Failure("write", file, error);
  }
  removal_.emplace(file);
}

std::string UnpacedScenario::file() const { return removal_->path(); }

}  // namespace vantisol::tools
