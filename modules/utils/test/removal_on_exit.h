#pragma once

// A file or folder of a process's own that goes on every way out of the process (POSIX only).

#include <signal.h>

#include <string>

namespace vantisol::test {

// Holds SIGINT, SIGTERM and SIGABRT back in the calling thread for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Removes a file, or a folder with everything in it, with the object, at exit() (a library that
// ends the program, as after --help) and on SIGINT, SIGTERM or SIGABRT, which then end the process
// as they would have (unless they were ignored when the object was made). One at a time per
// process; make it while the process has one thread, and while a SignalsHeld lives from the path's
// making on, so that no signal finds the path without its handlers.
class RemovalOnExit {
 public:
  // Throws std::runtime_error for a path too long for the signals' copy, or a second one.
  explicit RemovalOnExit(const std::string& path);
  ~RemovalOnExit();
  RemovalOnExit(const RemovalOnExit&) = delete;
  RemovalOnExit& operator=(const RemovalOnExit&) = delete;

  std::string path() const;

 private:
  // For SIGINT, SIGTERM and SIGABRT: the actions before, and whether this object replaced them.
  struct sigaction previous_[3];
  bool handled_[3] = {false, false, false};
};

}  // namespace vantisol::test
