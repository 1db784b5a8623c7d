# tw_unit_test(NAME SOURCES... LIBS lib...): a GoogleTest executable registered with ctest.
# An area with no test sources yet is skipped, so a half-made folder never breaks the build.
function(tw_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  set(sources ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  if(NOT sources)
    # Keep a target so the folder's further settings still apply; it builds and runs nothing.
    message(STATUS "${name}: no test sources yet")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "int main() { return 0; }\n")
    add_executable(${name} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  # Stand-ins for services whose own subsystem is not built yet come last, so a real one wins.
  if(TARGET korin_standins)
    target_link_libraries(${name} PRIVATE korin_standins korin_core)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST)
endfunction()
