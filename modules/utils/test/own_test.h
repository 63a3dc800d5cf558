#pragma once

// A test of the calling test program run again in a process of its own: for what belongs to a
// process (its resident memory, an option a library reads once), whatever ran before it here.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

namespace vantisol::test {

// Runs this test program's disabled test `name` ("Suite.DISABLED_Name") in a process of its own,
// with `variables` ("NAME=value") added to its environment, for at most `limit`; it must pass.
inline void PassesInAProcessOfItsOwn(const std::string& name,
                                     const std::vector<std::string>& variables = {},
                                     std::chrono::seconds limit = kStartLimit) {
  const OwnTestRun run = RunOwnTest(name, variables, limit);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

}  // namespace vantisol::test
