#pragma once

// A test of the calling test program run again in a process of its own: for what belongs to a
// process (its resident memory, an option a library reads once, the leak checker's report),
// whatever ran before it here. Each child gets a limit made of the waits it runs, and a test whose
// children and own waits outlast its program's TIMEOUT does not compile:
//
//   // One child per screen size; the parent's own waits start each size's screen.
//   constexpr test::ChildRuns kPanelRuns{test::Waits().Starts(1).Frames(2), 2,
//                                        test::Waits().AtOnce(2 * 2)};
//   TEST_F(PanelTest, DISABLED_OnAScreen) { ... }
//   TEST_F(PanelTest, OnEachScreen) {
//     for (...) test::PassesInAProcessOfItsOwn<kPanelRuns>("PanelTest.DISABLED_OnAScreen", {...});
//   }

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "wait_budget.h"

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

// What a test runs in processes of its own: `children` children that each wait for `child` at
// most, and its own `waits` besides.
struct ChildRuns {
  Waits child;
  int children = 1;
  Waits waits = Waits();

  // A child's limit: its waits, and its process's start and end.
  constexpr std::chrono::seconds child_limit() const { return child.total() + kProcessLimit; }
  constexpr std::chrono::seconds total() const { return children * child_limit() + waits.total(); }
};

// Runs this test program's disabled test `name` ("Suite.DISABLED_Name") in a process of its own,
// with `variables` ("NAME=value") added to its environment, for at most kRuns.child_limit().
template <const ChildRuns& kRuns>
OwnTestRun RunInAProcessOfItsOwn(const std::string& name,
                                 const std::vector<std::string>& variables = {}) {
  static_assert(kRuns.children > 0, "a test that runs children runs at least one");
  static_assert(kRuns.total().count() <= kTestLimit.count(),
                "a test's children and its own waits outlast its program's TIMEOUT (vantisol_test):"
                " raise it, or run the children from several tests");
  return RunOwnTest(name, variables, kRuns.child_limit());
}

// The same, where the child must pass.
template <const ChildRuns& kRuns>
void PassesInAProcessOfItsOwn(const std::string& name,
                              const std::vector<std::string>& variables = {}) {
  const OwnTestRun run = RunInAProcessOfItsOwn<kRuns>(name, variables);
  const bool passed = run.output.find("[  PASSED  ] 1 test.") != std::string::npos;
  EXPECT_TRUE(run.exit_code == 0 && passed) << "exit status " << run.exit_code << "\n"
                                            << FailuresFirst(run.output);
}

// The same with the leak checker on, whatever this process passes on to its children.
template <const ChildRuns& kRuns>
OwnTestRun RunWithLeakCheck(const std::string& name) {
  const char* options = std::getenv("ASAN_OPTIONS");
  return RunInAProcessOfItsOwn<kRuns>(
      name, {"ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=1"});
}

}  // namespace vantisol::test
