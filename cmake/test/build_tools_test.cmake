# The build tools' check (cmake/Module.cmake), on small projects of their own that include
# Module.cmake and give a tool in a folder of its own the address sanitizer tree's options, as
# CMakeLists.txt does. A tool that keeps a sanitizer's option or the tree's name for its sanitizer
# in one place fails the configure with a line naming that place, and that place alone. (The
# stripping itself is proved by every sanitizer tree's configure, which the check would fail.)
#   cmake -DSOURCE=<source tree> -DWORK=<folder> -DNINJA=<ninja> -DCOMPILER=<c++ compiler>
#         -P build_tools_test.cmake
cmake_minimum_required(VERSION 3.16)

# Each row: its name, the code in the tool's folder before and after the tool is declared, and
# the line the check must write.
set(rows
    "compile option|-|target_compile_options(tool PRIVATE -fsanitize=address)|tool COMPILE_OPTIONS: -fsanitize=address"
    "compile option naming the tree|-|target_compile_options(tool PRIVATE -DVANTISOL_TREE_THREAD_SANITIZER)|tool COMPILE_OPTIONS: -DVANTISOL_TREE_THREAD_SANITIZER"
    "link option|-|target_link_options(tool PRIVATE -fsanitize=thread)|tool LINK_OPTIONS: -fsanitize=thread"
    "definition|-|target_compile_definitions(tool PRIVATE VANTISOL_TREE_ADDRESS_SANITIZER)|tool COMPILE_DEFINITIONS: VANTISOL_TREE_ADDRESS_SANITIZER"
    "definition of the folder|add_compile_definitions(VANTISOL_TREE_ADDRESS_SANITIZER)|-|tool COMPILE_DEFINITIONS of its folder: VANTISOL_TREE_ADDRESS_SANITIZER")
set(failures "")
set(index 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 before)
  list(GET fields 2 after)
  list(GET fields 3 expected)
  foreach(code IN ITEMS before after)
    if(${code} STREQUAL "-")
      set(${code} "")
    endif()
  endforeach()
  math(EXPR index "${index} + 1")
  set(folder ${WORK}/row_${index})
  file(REMOVE_RECURSE ${folder})
  file(WRITE ${folder}/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)
project(BuildToolFixture LANGUAGES CXX)
include(${SOURCE}/cmake/Module.cmake)
add_compile_options(-fsanitize=address,undefined -DVANTISOL_TREE_ADDRESS_SANITIZER)
add_link_options(-fsanitize=address,undefined)
add_subdirectory(tool)
vantisol_check_build_tools()
")
  file(WRITE ${folder}/tool/CMakeLists.txt
       "${before}\nadd_executable(tool tool.cc)\nvantisol_build_tool(tool)\n${after}\n")
  file(WRITE ${folder}/tool/tool.cc "int main() { return 0; }\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${folder} -B ${folder}/build -G Ninja
                          -DCMAKE_MAKE_PROGRAM=${NINJA} -DCMAKE_CXX_COMPILER=${COMPILER}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # Every place the check names, one a line.
  string(REGEX MATCHALL "\n +tool [A-Z_]+[a-z ]*: [^\n]*" named "${out}${err}")
  list(TRANSFORM named STRIP)
  if(code EQUAL 0)
    string(APPEND failures "\n${name}: the configure passed")
  elseif(NOT named STREQUAL expected)
    string(APPEND failures "\n${name}: \"${expected}\" expected as the one place named, got "
                           "\"${named}\" from:\n${out}${err}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
