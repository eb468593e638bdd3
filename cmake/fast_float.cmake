# Debian's header-only fast_float (libfast-float-dev), as the target
# sondrel_fast_float. Its headers sit in the build machine's /usr/include,
# which a cross build must not search (glibc's headers would shadow the
# MinGW ones): the build tree gets a folder that holds fast_float alone.
find_path(SONDREL_FAST_FLOAT_INCLUDE_DIR fast_float/fast_float.h
  PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH
  DOC "folder that holds fast_float/fast_float.h")
if(NOT SONDREL_FAST_FLOAT_INCLUDE_DIR)
  message(FATAL_ERROR "fast_float/fast_float.h not found: install libfast-float-dev (scripts/setup does), "
    "or set SONDREL_FAST_FLOAT_INCLUDE_DIR to the folder that holds fast_float/")
endif()
set(SONDREL_FAST_FLOAT_ONLY ${CMAKE_BINARY_DIR}/fast_float-include)
file(MAKE_DIRECTORY ${SONDREL_FAST_FLOAT_ONLY})
file(CREATE_LINK ${SONDREL_FAST_FLOAT_INCLUDE_DIR}/fast_float ${SONDREL_FAST_FLOAT_ONLY}/fast_float SYMBOLIC)
add_library(sondrel_fast_float INTERFACE)
target_include_directories(sondrel_fast_float SYSTEM INTERFACE ${SONDREL_FAST_FLOAT_ONLY})
