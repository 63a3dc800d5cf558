// The temporary folder of tests and benchmarks under a temporary folder where another user of the
// machine has planted folders and symbolic links at every name the process could be guessed to
// take: its process number in each spelling, alone and with a count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_folder.h"

namespace vantisol::test {
namespace {

namespace fs = std::filesystem;

// Puts TMPDIR back when the test ends.
class TemporaryFolderVariable {
 public:
  explicit TemporaryFolderVariable(const std::string& value) {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~TemporaryFolderVariable() {
    if (before_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", before_.c_str(), 1);
    }
  }
  TemporaryFolderVariable(const TemporaryFolderVariable&) = delete;
  TemporaryFolderVariable& operator=(const TemporaryFolderVariable&) = delete;

 private:
  std::string before_;
};

std::vector<std::string> GuessableNames() {
  std::vector<std::string> names;
  for (const pid_t number : {getpid(), getppid()}) {
    const std::string id = std::to_string(number);
    for (const std::string& stem : {"vantisol-" + id, "vantisol_" + id, "vantisol" + id}) {
      names.push_back(stem);
      for (int count = 0; count < 20; ++count) {
        names.push_back(stem + "-" + std::to_string(count));
        names.push_back(stem + "_" + std::to_string(count));
      }
    }
  }
  return names;
}

TEST(TemporaryFolderTest, IsNewEmptyAndClosedBesideNamesPlantedForIt) {
  const TemporaryFolder outer;
  const fs::path base = fs::path(outer.str()) / "tmp";
  const fs::path bait = fs::path(outer.str()) / "bait";
  fs::create_directories(base);
  fs::create_directories(bait);
  std::ofstream(bait / "kept") << "kept";
  std::set<fs::path> planted;
  bool link = false;
  for (const std::string& name : GuessableNames()) {
    const fs::path place = base / name;
    if ((link = !link)) {
      fs::create_directory_symlink(bait, place);
    } else {
      fs::create_directory(place);
      std::ofstream(place / "kept") << "kept";
    }
    planted.insert(place);
  }
  const TemporaryFolderVariable variable(base.string());

  const std::string pid = std::to_string(getpid());
  std::vector<std::unique_ptr<TemporaryFolder>> made;
  std::set<fs::path> names;
  for (int i = 0; i < 50; ++i) {
    made.push_back(std::make_unique<TemporaryFolder>());
    const fs::path folder = made.back()->str();
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(folder.parent_path(), base);
    EXPECT_EQ(planted.count(folder), 0u) << "a planted name";
    EXPECT_TRUE(names.insert(folder).second) << "made before";
    // Six random letters and digits hold a number of four digits or more by chance once in
    // millions.
    if (pid.size() >= 4) {
      EXPECT_EQ(folder.filename().string().find(pid), std::string::npos) << "the process number";
    }
    const fs::file_status status = fs::symlink_status(folder);
    EXPECT_EQ(status.type(), fs::file_type::directory);
    EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(folder));
    // Whatever a test puts in it is its own.
    std::ofstream(folder / "kept") << "made";
  }
  made.clear();
  // Each goes with its object; what was planted stays as it was.
  std::set<fs::path> left;
  for (const auto& entry : fs::directory_iterator(base)) left.insert(entry.path());
  EXPECT_EQ(left, planted);
  for (const fs::path& place : planted) {
    std::ifstream kept(place / "kept");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept") << place;
  }
}

}  // namespace
}  // namespace vantisol::test
