# Tests. Every test has a time-out sized to its work, so a stuck test fails with its output instead
# of holding the suite; a test that runs several jobs at once says how many processors it takes.

# tw_add_test(NAME <name> COMMAND <command>... TIMEOUT <seconds> [PROCESSORS <n>]
#             [WORKING_DIRECTORY <dir>] [EXPAND_LISTS])
# EXPAND_LISTS spreads the lists that generator expressions in the command give into arguments.
function(tw_add_test)
  cmake_parse_arguments(T "EXPAND_LISTS" "NAME;TIMEOUT;PROCESSORS;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT T_NAME OR NOT T_COMMAND OR NOT T_TIMEOUT OR T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tw_add_test(NAME <name> COMMAND <command>... TIMEOUT <seconds> [PROCESSORS <n>]): "
      "${ARGN}")
  endif()
  set(dir)
  if(T_WORKING_DIRECTORY)
    set(dir WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  endif()
  if(T_EXPAND_LISTS)
    list(APPEND dir COMMAND_EXPAND_LISTS)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND} ${dir})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_PROCESSORS)
    set_tests_properties(${T_NAME} PROPERTIES PROCESSORS ${T_PROCESSORS})
  endif()
endfunction()

# tw_no_global_constructors(<name> <target>): the target's objects carry no start-up code, so every
# constant table in them is initialised statically.
function(tw_no_global_constructors name target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "OBJECT_LIBRARY")
    set(files $<TARGET_OBJECTS:${target}>)
  else()
    set(files $<TARGET_FILE:${target}>)
  endif()
  tw_add_test(NAME ${name} TIMEOUT 30
    COMMAND sh -c "! nm -A \"$@\" | grep -E '_GLOBAL__sub_I|\\.init_array'" sh ${files})
endfunction()

# Every test file a test is made from is noted, so that the layout check (tests/build/test_layout.py)
# can name any test file that nothing runs.
function(tw_note_test_files)
  set_property(GLOBAL APPEND PROPERTY TW_TEST_FILES ${ARGN})
endfunction()

# tw_unit_test(<name> [SOURCES <file>...] LIBS <lib>... [MODULES <module>...] [TIMEOUT <seconds>])
# A GoogleTest executable made from every test_*.cpp of the calling folder and the other SOURCES;
# each of its cases is a ctest test with the time-out (default 30 s). A test that links korin_core
# gets the core's module tables with the modules named and, unless it links the firmware's side
# (tw_supervisor), the hosted side of py/korinport.h. <name>_TEST_SOURCES is set to the folder's
# test files. A folder with no test sources yet is skipped, so a half-made folder never breaks the
# build.
function(tw_unit_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;MODULES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  tw_note_test_files(${tests})
  set(${name}_TEST_SOURCES ${tests} PARENT_SCOPE)
  set(sources ${tests})
  foreach(source ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT source IN_LIST sources)
      list(APPEND sources ${source})
    endif()
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 30)
  endif()
  if(NOT sources)
    # Keep a target so the folder's further settings still apply; it builds and runs nothing.
    message(STATUS "${name}: no test sources yet")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "int main() { return 0; }\n")
    add_executable(${name} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tw_port_headers GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if("korin_core" IN_LIST T_LIBS OR T_MODULES)
    if("tw_supervisor" IN_LIST T_LIBS)
      tw_link_modules(${name} MODULES ${T_MODULES})
    else()
      tw_hosted_executable(${name} MODULES ${T_MODULES})
    endif()
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# tw_oracle_table(<test> <generator> <macro>): <generator>, a Python script given the output path,
# writes an oracle table (tests/oracle/oracle_table.py) at build time; <test> is built after it and finds
# it at the path that <macro> holds.
function(tw_oracle_table test generator macro)
  cmake_path(GET generator STEM stem)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${stem}.tsv)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${Python3_EXECUTABLE} ${generator} ${table}
    DEPENDS ${generator} ${CMAKE_SOURCE_DIR}/tests/oracle/oracle_table.py
    COMMENT "Asking CPython for ${stem}"
    VERBATIM)
  add_custom_target(${test}_${stem} DEPENDS ${table})
  add_dependencies(${test} ${test}_${stem})
  target_compile_definitions(${test} PRIVATE ${macro}="${table}")
endfunction()

# tw_script_tests([ARGS <arg>...] [TIMEOUT <seconds>])
# Every test_<name>.py of the calling folder tests/.../<area>/ is the ctest test <area>_<name> (a
# test_<area>.py is <area>), run with ARGS. A test that needs other arguments has them in the
# variable <test>_ARGS, set before the call (lists a generator expression gives are spread into
# arguments); its other settings (a longer time-out, processors) are set on it after. Every script
# finds the build's board config through TW_BOARD_CONFIG.
function(tw_script_tests)
  cmake_parse_arguments(S "" "TIMEOUT" "ARGS" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 60)
  endif()
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME area)
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
  set(made)
  foreach(script ${scripts})
    cmake_path(GET script STEM name)
    string(REGEX REPLACE "^test_" "" name ${name})
    if(name STREQUAL area)
      set(test ${area})
    else()
      set(test ${area}_${name})
    endif()
    set(args ${S_ARGS})
    if(DEFINED ${test}_ARGS)
      set(args ${${test}_ARGS})
    endif()
    tw_add_test(NAME ${test} TIMEOUT ${S_TIMEOUT} EXPAND_LISTS COMMAND ${Python3_EXECUTABLE} ${script} ${args})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT TW_BOARD_CONFIG=${TW_BOARD_CONFIG})
    list(APPEND made ${test})
  endforeach()
  tw_note_test_files(${scripts})
  # Arguments for a script that is not there are a rename the settings missed.
  get_directory_property(variables VARIABLES)
  foreach(variable ${variables})
    if(variable MATCHES "^(${area}(_.+)?)_ARGS$" AND NOT CMAKE_MATCH_1 IN_LIST made)
      message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: ${variable} is set, but no test script makes the test "
        "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endfunction()

# tw_program_tests()
# Every NAME.py with a NAME.exp beside it in the calling folder is a program test
# (tests/support/corpus.py): py_NAME runs it under pyrun and gcstress_py_NAME over the stress heap,
# with the options of NAME.args and the exit code of NAME.rc; the board's corpus test runs it on
# the firmware.
function(tw_program_tests)
  file(GLOB expectations CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.exp)
  foreach(exp ${expectations})
    cmake_path(GET exp STEM name)
    set(prog ${CMAKE_CURRENT_SOURCE_DIR}/${name}.py)
    if(NOT EXISTS ${prog})
      continue()
    endif()
    tw_note_test_files(${exp})
    set(rc 0)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc)
      file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc rc)
      string(STRIP "${rc}" rc)
    endif()
    set(pyrun_args "")
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.args)
      file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${name}.args pyrun_args)
      string(STRIP "${pyrun_args}" pyrun_args)
      separate_arguments(pyrun_args)
    endif()
    set(judge ${CMAKE_SOURCE_DIR}/tests/support/run_test.py)
    tw_add_test(NAME py_${name} TIMEOUT 60
      COMMAND ${Python3_EXECUTABLE} ${judge} $<TARGET_FILE:pyrun> ${prog} ${exp} ${rc} ${pyrun_args})
    if(TARGET pyrun_gcstress)
      tw_add_test(NAME gcstress_py_${name} TIMEOUT 60
        COMMAND ${CMAKE_COMMAND} -E env KORIN_GC_STRESS_EVERY=1 ${Python3_EXECUTABLE} ${judge}
                $<TARGET_FILE:pyrun_gcstress> ${prog} ${exp} ${rc} ${pyrun_args})
    endif()
  endforeach()
endfunction()
