# The tests' budget check (modules/utils/test/own_test.h, frame_limit.h), on small sources of its
# own compiled against a program's TIMEOUT: a test whose children and own waits outlast it, a
# program that waits for frames with too short a one, and a child run without the waits it runs do
# not compile, each with a line that says why; the same sources within the limit do.
#   cmake -DSOURCE=<source tree> -DWORK=<folder> -DCOMPILER=<c++ compiler> -DINCLUDES=<gtest's>
#         -P wait_budget_test.cmake
cmake_minimum_required(VERSION 3.16)

# Each row: its name, the TIMEOUT (scaled), the time scale, the code (with @ for a semicolon), and
# what the compiler must say, or "-" where it must compile.
set(one_child "constexpr ChildRuns kRuns{Waits().Starts(1).Frames(2)}@
void Run() { PassesInAProcessOfItsOwn<kRuns>(\"A.DISABLED_B\")@ }")
set(two_children "constexpr ChildRuns kRuns{Waits().Starts(1).Frames(2), 2, Waits().AtOnce(1)}@
void Run() { RunWithLeakCheck<kRuns>(\"A.DISABLED_B\")@ }")
set(too_long "outlast its program's TIMEOUT")
set(rows
    "one child within|320|1|${one_child}|-"
    "one child past|319|1|${one_child}|${too_long}"
    "children and own waits within|660|1|${two_children}|-"
    "children and own waits past|659|1|${two_children}|${too_long}"
    "one child past, scaled|959|3|${one_child}|${too_long}"
    "no waits given|300|1|void Run() { PassesInAProcessOfItsOwn(\"A.DISABLED_B\")@ }|kRuns"
    "no limit given|300|1|void Run() { RunOwnTest(\"A.DISABLED_B\", {})@ }|RunOwnTest"
    "frames within|300|1|-|-"
    "frames past|299|1|-|waits for frames needs a longer TIMEOUT")
set(failures "")
set(index 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 timeout)
  list(GET fields 2 scale)
  list(GET fields 3 code)
  list(GET fields 4 expected)
  string(REPLACE "@" ";" code "${code}")
  if(code STREQUAL "-")
    set(code "#include \"frame_limit.h\"")
  endif()
  math(EXPR index "${index} + 1")
  set(file ${WORK}/budget_${index}.cc)
  file(WRITE ${file} "#include \"own_test.h\"
namespace vantisol::test {
namespace {
${code}
}  // namespace
}  // namespace vantisol::test
")
  set(include_flags "")
  foreach(folder IN LISTS INCLUDES)
    list(APPEND include_flags -I${folder})
  endforeach()
  execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only -I${SOURCE}/modules/utils/test
                          ${include_flags} -DVANTISOL_TEST_TIMEOUT=${timeout}
                          -DVANTISOL_TIME_SCALE=${scale} ${file}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "-")
    if(NOT code EQUAL 0)
      string(APPEND failures "\n${name}: did not compile:\n${out}${err}")
    endif()
  elseif(code EQUAL 0)
    string(APPEND failures "\n${name}: compiled")
  else()
    string(FIND "${out}${err}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "\n${name}: \"${expected}\" expected in:\n${out}${err}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
