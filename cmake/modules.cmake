# Modules and the executables that link them. A module is a library of objects made from its own
# folders; each executable names the modules it links, and its built-in module tables are generated
# from exactly those (tools/makemoduletable.py), in the fixed order of py/module_order.txt.

set(TW_MODULE_ORDER ${CMAKE_SOURCE_DIR}/py/module_order.txt)

# tw_add_module(<name> [BINDINGS] [SHARED_MODULE] [COMMON_HAL] [SOURCES <file>...]
#               [PORT_SOURCES <file>...] [LIBS <lib>...] [WITH <module>...] [PORTABLE | TEST])
# Makes the module library tw_module_<name> from every .cpp of the folders named:
# shared-bindings/<name>/, shared-module/<name>/ and the port's common-hal/<name>/, from the
# SOURCES (relative to the calling folder) and from the PORT_SOURCES (relative to the port's folder,
# for a port part that is not all of common-hal/<name>/); it links korin_core, the bindings'
# shared utilities (shared-bindings/util.h), the LIBS and, with a port part, the platform. A named folder that is missing or holds no source, or a missing source,
# stops the configuration. The sources register the module (KO_REGISTER_MODULE) and its root
# pointers; they include the port's headers from its folder, "common-hal/<module>/<file>.h".
#   PORTABLE  the module needs no port: the core runner and every board link it.
#   TEST      a test-only module: no production firmware links it and the fixed order need not
#             name it; the core runner links it unless it has a port part (a test board names it).
# Without either, only the executables that name the module link it.
#   WITH      modules the module's code calls: every executable that links it links them too.
function(tw_add_module name)
  cmake_parse_arguments(M "BINDINGS;SHARED_MODULE;COMMON_HAL;PORTABLE;TEST" "" "SOURCES;PORT_SOURCES;LIBS;WITH"
    ${ARGN})
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tw_add_module(${name}): unknown arguments: ${M_UNPARSED_ARGUMENTS}")
  endif()
  set(port_part FALSE)
  if(M_COMMON_HAL OR M_PORT_SOURCES)
    set(port_part TRUE)
  endif()
  if(M_PORTABLE AND (M_TEST OR port_part))
    message(FATAL_ERROR "tw_add_module(${name}): a PORTABLE module has no port part and is not TEST")
  endif()
  if(TARGET tw_module_${name})
    message(FATAL_ERROR "tw_add_module(${name}): the module is added twice")
  endif()
  set(sources)
  foreach(part BINDINGS SHARED_MODULE COMMON_HAL)
    if(NOT M_${part})
      continue()
    endif()
    if(part STREQUAL "BINDINGS")
      set(dir ${CMAKE_SOURCE_DIR}/shared-bindings/${name})
    elseif(part STREQUAL "SHARED_MODULE")
      set(dir ${CMAKE_SOURCE_DIR}/shared-module/${name})
    else()
      set(dir ${TW_PORT_DIR}/common-hal/${name})
    endif()
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "tw_add_module(${name}): ${part} names ${dir}, which does not exist")
    endif()
    file(GLOB part_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT part_sources)
      message(FATAL_ERROR "tw_add_module(${name}): ${part} names ${dir}, which holds no .cpp source")
    endif()
    list(APPEND sources ${part_sources})
  endforeach()
  foreach(kind SOURCES PORT_SOURCES)
    set(base ${CMAKE_CURRENT_SOURCE_DIR})
    if(kind STREQUAL "PORT_SOURCES")
      set(base ${TW_PORT_DIR})
    endif()
    foreach(src ${M_${kind}})
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE path)
      if(NOT EXISTS ${path} OR IS_DIRECTORY ${path})
        message(FATAL_ERROR "tw_add_module(${name}): the source ${path} does not exist")
      endif()
      list(APPEND sources ${path})
    endforeach()
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "tw_add_module(${name}): no folder or source names the module's code")
  endif()

  add_library(tw_module_${name} OBJECT ${sources})
  add_dependencies(tw_module_${name} korin_genhdr)
  target_link_libraries(tw_module_${name} PUBLIC korin_core tw_bindings_util tw_port_headers tw_firmware_flags ${M_LIBS})
  if(port_part)
    target_link_libraries(tw_module_${name} PUBLIC tw_platform)
  endif()
  set(kind module)
  if(M_TEST)
    set(kind test)
  endif()
  set_target_properties(tw_module_${name} PROPERTIES TW_MODULE_SOURCES "${sources}" TW_MODULE_KIND ${kind}
    TW_MODULE_WITH "${M_WITH}")
  set_property(GLOBAL APPEND PROPERTY TW_ALL_MODULE_SOURCES ${sources})
  tw_no_global_constructors(no_global_constructors_tw_module_${name} tw_module_${name})
  if(M_PORTABLE)
    set_property(GLOBAL APPEND PROPERTY TW_PORTABLE_MODULES ${name})
  elseif(M_TEST AND NOT port_part)
    set_property(GLOBAL APPEND PROPERTY TW_HOSTED_TEST_MODULES ${name})
  endif()
endfunction()

# tw_link_modules(<target> [PORTABLE] [HOSTED_TESTS] [MODULES <name>...])
# Links korin_core, the line editor and the modules into the target, and gives it the built-in module tables of
# exactly those: the core's own modules, every PORTABLE module, with HOSTED_TESTS every test-only
# module without a port part, and the modules named. Sets are resolved once every module is added.
function(tw_link_modules target)
  cmake_parse_arguments(L "PORTABLE;HOSTED_TESTS" "" "MODULES" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tw_link_modules(${target}): unknown arguments: ${L_UNPARSED_ARGUMENTS}")
  endif()
  get_target_property(done ${target} TW_MODULE_TABLE)
  if(done)
    message(FATAL_ERROR "tw_link_modules(${target}): the target already has its module tables")
  endif()
  set(request ${L_MODULES})
  if(L_PORTABLE)
    list(APPEND request @portable)
  endif()
  if(L_HOSTED_TESTS)
    list(APPEND request @hosted_tests)
  endif()
  set_target_properties(${target} PROPERTIES TW_MODULE_TABLE 1 TW_MODULE_REQUEST "${request}")
  # The core's input() reads its line with the line editor.
  target_link_libraries(${target} PRIVATE korin_core tw_readline)
  # A deferred call reads its arguments when it runs: put the name in now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _tw_module_table [[${target}]])")
endfunction()

function(_tw_module_table target)
  get_target_property(asked ${target} TW_MODULE_REQUEST)
  set(request)
  foreach(item ${asked})
    if(item STREQUAL "@portable")
      get_property(set GLOBAL PROPERTY TW_PORTABLE_MODULES)
    elseif(item STREQUAL "@hosted_tests")
      get_property(set GLOBAL PROPERTY TW_HOSTED_TEST_MODULES)
    else()
      set(set ${item})
    endif()
    list(APPEND request ${set})
  endforeach()
  foreach(name ${request})
    if(TARGET tw_module_${name})
      get_target_property(with tw_module_${name} TW_MODULE_WITH)
      list(APPEND request ${with})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES request)

  get_target_property(core_sources korin_core SOURCES)
  get_target_property(core_dir korin_core SOURCE_DIR)
  set(lines)
  foreach(src ${core_sources})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${core_dir} NORMALIZE)
    string(APPEND lines "core\t${src}\n")
  endforeach()
  foreach(name ${request})
    if(NOT TARGET tw_module_${name})
      message(FATAL_ERROR "${target} links the module '${name}', which no tw_add_module adds")
    endif()
    target_link_libraries(${target} PRIVATE tw_module_${name})
    get_target_property(kind tw_module_${name} TW_MODULE_KIND)
    get_target_property(sources tw_module_${name} TW_MODULE_SOURCES)
    foreach(src ${sources})
      string(APPEND lines "${kind}\t${src}\n")
    endforeach()
  endforeach()

  set(dir ${CMAKE_BINARY_DIR}/genhdr/modules)
  file(CONFIGURE OUTPUT ${dir}/${target}.list CONTENT "${lines}")
  add_custom_command(
    OUTPUT ${dir}/${target}_modules.cpp
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/makemoduletable.py ${dir}/${target}_modules.cpp
      ${TW_MODULE_ORDER} ${CMAKE_BINARY_DIR}/genhdr/registrations.txt ${dir}/${target}.list
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/makemoduletable.py ${CMAKE_SOURCE_DIR}/tools/makeqstrdata.py
      ${TW_MODULE_ORDER} ${CMAKE_BINARY_DIR}/genhdr/registrations.txt ${dir}/${target}.list
    COMMENT "Generating the module tables of ${target}"
    VERBATIM)
  add_custom_target(${target}_module_table DEPENDS ${dir}/${target}_modules.cpp)
  add_dependencies(${target} ${target}_module_table)
  target_sources(${target} PRIVATE ${dir}/${target}_modules.cpp)
endfunction()

# tw_hosted_executable(<target> [PORTABLE] [HOSTED_TESTS] [MODULES <name>...])
# The core on the host: links the hosted side of py/korinport.h (ports/hosted) and the modules as
# tw_link_modules does.
function(tw_hosted_executable target)
  target_link_libraries(${target} PRIVATE korin_hosted)
  tw_link_modules(${target} ${ARGN})
endfunction()

# tw_firmware_executable(<target> [MODULES <name>...])
# A firmware of the simulated board: main.cpp, the supervisor, the internal drive, the port and the
# platform's host entry, with every PORTABLE module and the board's own modules named.
function(tw_firmware_executable target)
  cmake_parse_arguments(F "" "" "MODULES" ${ARGN})
  if(F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tw_firmware_executable(${target}): unknown arguments: ${F_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${target} ${CMAKE_SOURCE_DIR}/main.cpp)
  target_link_libraries(${target} PRIVATE tw_port tw_supervisor tw_drive tw_platform_main)
  tw_link_modules(${target} PORTABLE MODULES ${F_MODULES})
endfunction()
