#include "test_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantisol::test {
namespace {

namespace fs = std::filesystem;

// Benchmarks and tests keep channel objects and scenarios in it: a folder no one else could have
// named before it was made, and closed to others.
TEST(TemporaryFolderTest, IsAFreshFolderClosedToOthersThatGoesWithTheObject) {
  std::string kept;
  {
    const TemporaryFolder folder, other;
    kept = folder.str();
    EXPECT_NE(folder.str(), other.str());
    EXPECT_EQ(fs::path(folder.str()).parent_path(), fs::temp_directory_path());
    struct stat status {};
    ASSERT_EQ(lstat(folder.str().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TemporaryFolderTest, ThrowsWhereNoFolderCanBeMade) {
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", "/proc", 1);  // a folder, but no one makes folders in it
  EXPECT_THROW(TemporaryFolder(), std::system_error);
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace vantisol::test
