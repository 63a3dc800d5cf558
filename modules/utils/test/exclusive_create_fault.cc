// Preloaded (LD_PRELOAD) into a process by the tests: the exclusive creation of an object file
// fails with EEXIST, as when a process that does not take the folder lock makes the file between
// the open and the creation. The file is made for real, as that process would make it.
//   VANTISOL_EEXIST_TIMES  how many such creations fail: a number (default 1) or "always"
//   VANTISOL_EEXIST_FILE   only files whose name starts with this (default: every "map." and
//                          "mutex." file of an object folder)
// Each failure writes "EEXIST <file>" on standard error. A process that meets far more of them than
// a bounded retry would is ended, so that a retry without end fails its test at once.

#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

std::atomic<int> failed{0};
constexpr int kEndless = 100;
constexpr int kEndlessExit = 99;

bool Starts(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether this open is a creation to fail, counting it when it is.
bool Chosen(const char* path, int flags) {
  if ((flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) || path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return false;
  const std::string folder(path, slash);
  const std::string folder_name = folder.substr(folder.rfind('/') + 1);
  if (folder_name != "vantisol" && !Starts(folder_name.c_str(), "vantisol-")) return false;
  const char* name = slash + 1;
  const char* only = std::getenv("VANTISOL_EEXIST_FILE");
  if (only != nullptr ? !Starts(name, only) : !Starts(name, "map.") && !Starts(name, "mutex."))
    return false;
  const char* times = std::getenv("VANTISOL_EEXIST_TIMES");
  const bool always = times != nullptr && std::strcmp(times, "always") == 0;
  const int limit = times == nullptr ? 1 : always ? kEndless : std::atoi(times);
  const int count = failed.fetch_add(1);
  if (always && count >= kEndless) {
    std::fprintf(stderr, "EEXIST %d times: the creation is retried without end\n", count);
    _exit(kEndlessExit);
  }
  return count < limit;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (!Chosen(path, flags)) return next(path, flags, mode);
  const int fd = next(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) close(fd);
  std::fprintf(stderr, "EEXIST %s\n", path);
  errno = EEXIST;
  return -1;
}

// On this platform the same call under its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
