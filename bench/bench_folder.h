// The folder of one benchmark run, so that a run beside a call never meets the running program,
// its frame client or a file name that someone else could have planted.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "test_folder.h"

namespace vantisol::bench {

// A fresh folder (TemporaryFolder's: a unique name made exclusively, closed to others), removed
// with the object. On Linux its "run" subfolder is XDG_RUNTIME_DIR from then on, for this process
// and the processes it starts, so the frame channel's objects live there: make it first in main,
// before anything opens a channel object. A folder that cannot be made ends the program with a
// line on standard error and exit status 2.
class Folder {
 public:
  explicit Folder(const char* argv0) {
    try {
      folder_ = std::make_unique<test::TemporaryFolder>();
#if !defined(_WIN32)
      const auto run = std::filesystem::path(folder_->str()) / "run";
      std::filesystem::create_directory(run);
      std::filesystem::permissions(run, std::filesystem::perms::owner_all);
      setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
#endif
    } catch (const std::exception& error) {
      folder_.reset();
      std::fprintf(stderr, "%s: no folder of its own: %s\n",
                   std::filesystem::path(argv0).filename().string().c_str(), error.what());
      std::exit(2);
    }
  }

  const std::string& str() const { return folder_->str(); }

#if !defined(_WIN32)
  // Points the simulated camera at a scenario of this run, written into the folder.
  void SetScenario(const std::string& json) const {
    const std::string file = str() + "/scenario.json";
    std::ofstream(file) << json;
    setenv("VANTISOL_CAMERA_SCENARIO", file.c_str(), 1);
  }
#endif

 private:
  std::unique_ptr<test::TemporaryFolder> folder_;
};

}  // namespace vantisol::bench
