# The build's own functions: modules and executables (modules.cmake), tests (tests.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/modules.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tests.cmake)
