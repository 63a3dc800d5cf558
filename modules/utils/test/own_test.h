#pragma once

// A test of the calling test program run again in a process of its own: for what belongs to a
// process (its resident memory, an option a library reads once), whatever ran before it here.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace vantisol::test {

// The child's failure reports ahead of its whole output, which logs a line for much of what the
// program does and may be cut short where a run's output is shown.
inline std::string FailuresFirst(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::string failures;
  int left = 0;
  while (std::getline(lines, line)) {
    if (line.find(": Failure") != std::string::npos) left = 12;
    const bool logged = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                        line.find(" [default] ") != std::string::npos;
    if (left > 0 && !logged) {
      failures += line + "\n";
      --left;
    }
  }
  if (failures.empty()) return output;
  return "its failures:\n" + failures + "its whole output:\n" + output;
}

// Runs this test program's disabled test `name` ("Suite.DISABLED_Name") in a process of its own,
// with `variables` ("NAME=value") added to its environment, for at most `limit`; it must pass.
inline void PassesInAProcessOfItsOwn(const std::string& name,
                                     const std::vector<std::string>& variables = {},
                                     std::chrono::seconds limit = kStartLimit) {
  const OwnTestRun run = RunOwnTest(name, variables, limit);
  const bool passed = run.output.find("[  PASSED  ] 1 test.") != std::string::npos;
  EXPECT_TRUE(run.exit_code == 0 && passed) << "exit status " << run.exit_code << "\n"
                                            << FailuresFirst(run.output);
}

}  // namespace vantisol::test
