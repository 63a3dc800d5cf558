# The build tools' options, on small projects of their own that include cmake/Module.cmake and give
# a tool in a folder of its own the address sanitizer tree's options, as CMakeLists.txt does:
#   kept:  a tool that keeps a sanitizer's option or the tree's name for its sanitizer in one place
#          fails the configure with a line naming that place, and that place alone;
#   taken: a tool declared with vantisol_build_tool configures, and its compile and link commands
#          carry none of them while a program beside it keeps them.
# cmake -DCASE=kept|taken -DSOURCE=<source tree> -DWORK=<folder> -DNINJA=<ninja>
#       -DCOMPILER=<c++ compiler> -P build_tools_test.cmake
cmake_minimum_required(VERSION 3.16)

# Writes the fixture into `folder`, with `before` and `after` as CMake code in the tool's folder
# before and after the tool is declared.
function(write_fixture folder before after)
  file(REMOVE_RECURSE ${folder})
  file(WRITE ${folder}/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)
project(BuildToolFixture LANGUAGES CXX)
include(${SOURCE}/cmake/Module.cmake)
add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                    -DVANTISOL_TREE_ADDRESS_SANITIZER)
add_link_options(-fsanitize=address,undefined)
add_subdirectory(tool)
vantisol_check_build_tools()
")
  file(WRITE ${folder}/tool/CMakeLists.txt "${before}
add_executable(tool tool.cc)
vantisol_build_tool(tool)
${after}
add_executable(product tool.cc)
")
  file(WRITE ${folder}/tool/tool.cc "int main() { return 0; }\n")
endfunction()

# Configures the fixture in `folder`; sets `code` and `output` in the caller.
function(configure folder)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${folder} -B ${folder}/build -G Ninja
                          -DCMAKE_MAKE_PROGRAM=${NINJA} -DCMAKE_CXX_COMPILER=${COMPILER}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(code ${result} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

set(failures "")
if(CASE STREQUAL "kept")
  # Each row: its name, the code before and after the tool, and the line the check must write.
  set(rows
      "compile option|-|target_compile_options(tool PRIVATE -fsanitize=address)|tool COMPILE_OPTIONS: -fsanitize=address"
      "compile option naming the tree|-|target_compile_options(tool PRIVATE -DVANTISOL_TREE_THREAD_SANITIZER)|tool COMPILE_OPTIONS: -DVANTISOL_TREE_THREAD_SANITIZER"
      "link option|-|target_link_options(tool PRIVATE -fsanitize=thread)|tool LINK_OPTIONS: -fsanitize=thread"
      "definition|-|target_compile_definitions(tool PRIVATE VANTISOL_TREE_ADDRESS_SANITIZER)|tool COMPILE_DEFINITIONS: VANTISOL_TREE_ADDRESS_SANITIZER"
      "definition of the folder|add_compile_definitions(VANTISOL_TREE_ADDRESS_SANITIZER)|-|tool COMPILE_DEFINITIONS of its folder: VANTISOL_TREE_ADDRESS_SANITIZER")
  set(index 0)
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 before)
    list(GET fields 2 after)
    list(GET fields 3 expected)
    if(before STREQUAL "-")
      set(before "")
    endif()
    if(after STREQUAL "-")
      set(after "")
    endif()
    math(EXPR index "${index} + 1")
    set(folder ${WORK}/row_${index})
    write_fixture(${folder} "${before}" "${after}")
    configure(${folder})
    # Every place the check names, one a line.
    string(REGEX MATCHALL "\n +tool [A-Z_]+[a-z ]*: [^\n]*" named "${output}")
    list(TRANSFORM named STRIP)
    if(code EQUAL 0)
      string(APPEND failures "\n${name}: the configure passed")
    elseif(NOT output MATCHES "Build tools must be built without the sanitizer" OR
           NOT named STREQUAL expected)
      string(APPEND failures "\n${name}: \"${expected}\" expected as the one place named, got "
                             "\"${named}\" from:\n${output}")
    endif()
  endforeach()
elseif(CASE STREQUAL "taken")
  set(folder ${WORK}/fixture)
  write_fixture(${folder} "" "")
  configure(${folder})
  if(NOT code EQUAL 0)
    string(APPEND failures "\nthe configure failed:\n${output}")
  else()
    # The compile and the link command of each.
    foreach(target tool product)
      execute_process(COMMAND ${NINJA} -C ${folder}/build -t commands ${target}
                      RESULT_VARIABLE result OUTPUT_VARIABLE commands ERROR_VARIABLE error)
      string(REGEX MATCHALL "[^\n]+" lines "${commands}")
      list(LENGTH lines count)
      if(NOT result EQUAL 0 OR NOT count EQUAL 2)
        string(APPEND failures "\n${target}: not one compile and one link command: ${commands}"
                               "${error}")
        continue()
      endif()
      foreach(line IN LISTS lines)
        string(REGEX MATCHALL "[^ ]*(sanitize|VANTISOL_TREE_)[^ ]*" flags "${line}")
        if(target STREQUAL "tool" AND flags)
          string(APPEND failures "\nthe tool keeps ${flags}: ${line}")
        elseif(target STREQUAL "product" AND NOT "-fsanitize=address,undefined" IN_LIST flags)
          # Or the fixture proves nothing.
          string(APPEND failures "\nthe program beside the tool lost the tree's options: ${line}")
        endif()
      endforeach()
    endforeach()
  endif()
else()
  message(FATAL_ERROR "CASE must be kept or taken, not '${CASE}'")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${CASE}: passed")
