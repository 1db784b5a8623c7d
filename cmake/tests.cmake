# Tests. Every test has a time-out sized to its work, so a stuck test fails with its output instead
# of holding the suite; a test that runs several jobs at once says how many processors it takes.

# tw_add_test(NAME <name> COMMAND <command>... TIMEOUT <seconds> [PROCESSORS <n>]
#             [WORKING_DIRECTORY <dir>])
function(tw_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PROCESSORS;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT T_NAME OR NOT T_COMMAND OR NOT T_TIMEOUT OR T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tw_add_test(NAME <name> COMMAND <command>... TIMEOUT <seconds> [PROCESSORS <n>]): "
      "${ARGN}")
  endif()
  set(dir)
  if(T_WORKING_DIRECTORY)
    set(dir WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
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

# tw_unit_test(<name> SOURCES <file>... LIBS <lib>... [MODULES <module>...] [TIMEOUT <seconds>])
# A GoogleTest executable; each of its cases is a ctest test with the time-out (default 30 s). A
# test that links korin_core gets the core's module tables with the modules named and, unless it
# links the firmware's side (tw_supervisor), the hosted side of py/korinport.h.
# An area with no test sources yet is skipped, so a half-made folder never breaks the build.
function(tw_unit_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;MODULES" ${ARGN})
  set(sources ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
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
# writes an oracle table (tools/oracle_table.py) at build time; <test> is built after it and finds
# it at the path that <macro> holds.
function(tw_oracle_table test generator macro)
  cmake_path(GET generator STEM stem)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${stem}.tsv)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${Python3_EXECUTABLE} ${generator} ${table}
    DEPENDS ${generator} ${CMAKE_SOURCE_DIR}/tools/oracle_table.py
    COMMENT "Asking CPython for ${stem}"
    VERBATIM)
  add_custom_target(${test}_${stem} DEPENDS ${table})
  add_dependencies(${test} ${test}_${stem})
  target_compile_definitions(${test} PRIVATE ${macro}="${table}")
endfunction()
