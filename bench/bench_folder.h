// The folder of one benchmark run, so that a run beside a call never meets the running program,
// its frame client or a file name that someone else could have planted.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "test_folder.h"

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "removal_on_exit.h"
#endif

namespace vantisol::bench {

// A fresh folder (TemporaryFolder's: a unique name made exclusively, closed to others), removed
// with the object. On Linux it is also removed when the program ends otherwise: by exit() (the
// benchmark library's --help and its errors), abort(), SIGINT or SIGTERM; and its "run" subfolder
// is XDG_RUNTIME_DIR from then on, for this process and the processes it starts, so the frame
// channel's objects live there. Make it first in main, before anything opens a channel object or
// starts a thread. A folder that cannot be made ends the program with a line on standard error and
// exit status 2.
class Folder {
 public:
  explicit Folder(const char* argv0) : program_(std::filesystem::path(argv0).filename().string()) {
    try {
#if defined(_WIN32)
      folder_ = std::make_unique<test::TemporaryFolder>();
#else
      const test::SignalsHeld held;
      folder_ = std::make_unique<test::TemporaryFolder>();
      removal_ = std::make_unique<test::RemovalOnExit>(folder_->str());
      const auto run = std::filesystem::path(folder_->str()) / "run";
      std::filesystem::create_directory(run);
      std::filesystem::permissions(run, std::filesystem::perms::owner_all);
      setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
#endif
    } catch (const std::exception& error) {
#if !defined(_WIN32)
      removal_.reset();
#endif
      folder_.reset();
      Fail(std::string("no folder of its own: ") + error.what());
    }
  }

  const std::string& str() const { return folder_->str(); }

#if !defined(_WIN32)
  // Points the simulated camera at a scenario of this run, written into the folder, in place of
  // any that the user's environment names. One that cannot be written ends the program as a folder
  // that cannot be made does: the camera would play another.
  void SetScenario(const std::string& json) const {
    const std::string file = str() + "/scenario.json";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    int error = fd < 0 ? errno : 0;
    for (size_t done = 0; error == 0 && done < json.size();) {
      const ssize_t written = write(fd, json.data() + done, json.size() - done);
      if (written > 0) {
        done += size_t(written);
      } else if (written == 0 || errno != EINTR) {
        error = written == 0 ? EIO : errno;
      }
    }
    if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
    if (error != 0) Fail("cannot write the scenario file " + file + ": " + std::strerror(error));
    setenv("VANTISOL_CAMERA_SCENARIO", file.c_str(), 1);
  }
#endif

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), what.c_str());
    std::exit(2);
  }

  std::string program_;
  std::unique_ptr<test::TemporaryFolder> folder_;
#if !defined(_WIN32)
  std::unique_ptr<test::RemovalOnExit> removal_;
#endif
};

}  // namespace vantisol::bench
