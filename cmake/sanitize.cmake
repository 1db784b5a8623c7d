# tw_sanitized_twin(<test> [LIBS <library>...] [TIMEOUT <seconds>])
#
# Builds <test>_asan beside the GoogleTest executable <test>: its sources, and the libraries named
# in LIBS together with every library of ours they link, compiled again under the address and
# undefined-behaviour sanitizers, where any fault ends the test as a failure. Outside libraries
# (GoogleTest, the system's) link as they are; libraries of ours that <test> links but LIBS does
# not name are left out (name them when the twin needs them). Its tests run in ctest as
# <test>_asan.<suite>.<name>, each with the time-out given (default 60 s). Call it in the folder
# that made <test>, after making it:
#
#   tw_unit_test(fatfs_tests SOURCES ... LIBS fatfs)
#   tw_sanitized_twin(fatfs_tests LIBS fatfs)
include_guard(GLOBAL)

set(TW_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# The 32-bit sanitizer runtimes come with g++-multilib (lib32gcc-12-dev, installed by tools/deps.sh).
include(CheckCXXSourceCompiles)
list(JOIN TW_ARCH_FLAGS " " _tw_arch)
list(JOIN TW_SANITIZE_FLAGS " " _tw_sanitize)
set(CMAKE_REQUIRED_FLAGS "${_tw_arch} ${_tw_sanitize}")
set(CMAKE_REQUIRED_LINK_OPTIONS -m32 ${TW_SANITIZE_FLAGS})
check_cxx_source_compiles("int main() { return 0; }" TW_SANITIZERS_LINK)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT TW_SANITIZERS_LINK)
  message(FATAL_ERROR "a 32-bit program does not link with ${_tw_sanitize}: run tools/deps.sh (g++-multilib)")
endif()

add_library(tw_sanitize_flags INTERFACE)
target_compile_options(tw_sanitize_flags INTERFACE ${TW_SANITIZE_FLAGS})
target_link_options(tw_sanitize_flags INTERFACE ${TW_SANITIZE_FLAGS})

# The runtimes' settings, built into every twin so that ctest needs no environment.
set(TW_SANITIZE_OPTIONS_SOURCE ${CMAKE_BINARY_DIR}/tw_sanitize_options.cpp)
file(CONFIGURE OUTPUT ${TW_SANITIZE_OPTIONS_SOURCE} @ONLY CONTENT [[
extern "C" const char *__asan_default_options() { return "strict_string_checks=1"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1"; }
]])

set(_tw_twin_props INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES LINK_OPTIONS
    INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
    INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES INTERFACE_LINK_OPTIONS)

# Copies what a target is built with onto its twin.
function(_tw_twin_copy from to)
  foreach(prop ${_tw_twin_props})
    get_target_property(value ${from} ${prop})
    if(value)
      set_property(TARGET ${to} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  get_target_property(deps ${from} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${to} ${deps})
  endif()
endfunction()

# The sources of a target as absolute paths (the twin may live in another folder).
function(_tw_twin_sources target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(result)
  foreach(s ${sources})
    if(NOT s MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${s}")
      set(s ${dir}/${s})
    endif()
    list(APPEND result ${s})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A link item with each library of ours replaced by its twin, inside $<LINK_ONLY:> and
# $<LINK_LIBRARY:feature,...> too.
function(_tw_twin_item item out)
  if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
    _tw_twin_item("${CMAKE_MATCH_1}" inner)
    set(${out} "$<LINK_ONLY:${inner}>" PARENT_SCOPE)
  elseif(item MATCHES "^\\$<LINK_LIBRARY:([^,>]+),(.+)>$")
    set(feature ${CMAKE_MATCH_1})
    string(REPLACE "," ";" libs "${CMAKE_MATCH_2}")
    set(mapped)
    foreach(lib ${libs})
      _tw_twin_item(${lib} m)
      list(APPEND mapped ${m})
    endforeach()
    list(JOIN mapped "," mapped)
    set(${out} "$<LINK_LIBRARY:${feature},${mapped}>" PARENT_SCOPE)
  elseif(TARGET "${item}")
    _tw_twin_library(${item} twin)
    set(${out} ${twin} PARENT_SCOPE)
  else()
    set(${out} "${item}" PARENT_SCOPE)
  endif()
endfunction()

function(_tw_twin_items items out)
  set(result)
  foreach(item ${items})
    _tw_twin_item("${item}" m)
    list(APPEND result "${m}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Whether a target is built from this source tree (not imported, not GoogleTest's).
function(_tw_ours target out)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(dir ${target} SOURCE_DIR)
  string(FIND "${dir}/" "${CMAKE_SOURCE_DIR}/" at)
  if(NOT imported AND at EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The sanitized twin of a library of ours (made once), or the library itself when it is not ours
# or has nothing to sanitize.
function(_tw_twin_library lib out)
  get_target_property(aliased ${lib} ALIASED_TARGET)
  if(aliased)
    set(lib ${aliased})
  endif()
  _tw_ours(${lib} ours)
  if(NOT ours OR lib STREQUAL "tw_sanitize_flags")
    set(${out} ${lib} PARENT_SCOPE)
    return()
  endif()
  get_target_property(type ${lib} TYPE)
  if(TARGET ${lib}_asan)
    set(${out} ${lib}_asan PARENT_SCOPE)
    return()
  endif()
  get_target_property(links ${lib} LINK_LIBRARIES)
  get_target_property(interface_links ${lib} INTERFACE_LINK_LIBRARIES)
  if(NOT links)
    set(links)
  endif()
  if(NOT interface_links)
    set(interface_links)
  endif()
  _tw_twin_items("${links}" twin_links)
  _tw_twin_items("${interface_links}" twin_interface_links)
  if(type STREQUAL "INTERFACE_LIBRARY")
    if(twin_interface_links STREQUAL interface_links)
      set(${out} ${lib} PARENT_SCOPE) # nothing below it changes
      return()
    endif()
    add_library(${lib}_asan INTERFACE)
  elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    _tw_twin_sources(${lib} sources)
    string(REPLACE "_LIBRARY" "" kind ${type})
    add_library(${lib}_asan ${kind} EXCLUDE_FROM_ALL ${sources})
    list(APPEND twin_links tw_sanitize_flags)
  else()
    message(FATAL_ERROR "tw_sanitized_twin: cannot sanitize ${lib}, a ${type}")
  endif()
  _tw_twin_copy(${lib} ${lib}_asan)
  set_property(TARGET ${lib}_asan PROPERTY LINK_LIBRARIES "${twin_links}")
  set_property(TARGET ${lib}_asan PROPERTY INTERFACE_LINK_LIBRARIES "${twin_interface_links}")
  set(${out} ${lib}_asan PARENT_SCOPE)
endfunction()

function(tw_sanitized_twin test)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  _tw_twin_sources(${test} sources)
  add_executable(${test}_asan ${sources} ${TW_SANITIZE_OPTIONS_SOURCE})
  _tw_twin_copy(${test} ${test}_asan)
  get_target_property(links ${test} LINK_LIBRARIES)
  set(twin_links)
  foreach(item ${links})
    if(item IN_LIST T_LIBS)
      _tw_twin_library(${item} item)
    elseif(TARGET ${item})
      _tw_ours(${item} ours)
      get_target_property(type ${item} TYPE)
      if(ours AND NOT type STREQUAL "INTERFACE_LIBRARY")
        continue() # ours but not named: left out, so that nothing links a library twice
      endif()
    endif()
    list(APPEND twin_links ${item})
  endforeach()
  target_link_libraries(${test}_asan PRIVATE ${twin_links} tw_sanitize_flags)
  gtest_discover_tests(${test}_asan TEST_PREFIX "${test}_asan." DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
