#pragma once

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <random>
#else
#include <errno.h>
#include <stdlib.h>

#include <system_error>
#endif

namespace vantisol::test {

// A fresh folder under the system's temporary folder, removed with everything in it. Outside
// Windows (whose temporary folder is the user's own) it is mkdtemp's: a name nobody could have
// planted, made exclusively and closed to others. Throws when it cannot be made.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const auto base = std::filesystem::temp_directory_path();
#if defined(_WIN32)
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::filesystem::path candidate;
    do {
      candidate = base / ("vantisol-" + std::to_string(random() % 1000000000));
    } while (!std::filesystem::create_directory(candidate));
    path_ = candidate.string();
#else
    std::string name = (base / "vantisol-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp in " + base.string());
    }
    path_ = name;
#endif
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantisol::test
