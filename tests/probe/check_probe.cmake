# Runs one probe command and checks what it did.
#   cmake -DCHECKS=file -P check_probe.cmake -- COMMAND [ARG...]
# The CHECKS file sets these:
# EXPECT_CODE   the exit code (required)
# EXPECT_STDOUT files, separated by ",", whose contents together are the
#               whole standard output
# STDOUT_LINE   the whole standard output is this one line
# EXPECT_LINES  a file of lines that must each appear as a whole line of the
#               standard output
# STDOUT_REGEX, STDERR_REGEX  must match; an escape character in the output
#               is matched as <ESC>
# STDERR_HAS    a text that standard error must hold
# FRESH_DIR     a directory emptied before the run
# Carriage returns (Windows line ends) are dropped before comparing.

include("${CHECKS}")

set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "no command given after --")
endif()

if(DEFINED FRESH_DIR)
  file(REMOVE_RECURSE "${FRESH_DIR}")
  file(MAKE_DIRECTORY "${FRESH_DIR}")
endif()

# Output goes through files, not pipes: a wineserver that the run starts
# inherits them and lingers, and a pipe would stay open until it goes.
execute_process(COMMAND ${command} RESULT_VARIABLE code OUTPUT_FILE "${CHECKS}.out" ERROR_FILE "${CHECKS}.err")
file(READ "${CHECKS}.out" out)
file(READ "${CHECKS}.err" err)
string(REPLACE "\r" "" out "${out}")
string(REPLACE "\r" "" err "${err}")
string(ASCII 27 esc)
string(REPLACE "${esc}" "<ESC>" shown_out "${out}")

set(failures)
if(NOT "${code}" STREQUAL "${EXPECT_CODE}")
  list(APPEND failures "exit code ${code}, expected ${EXPECT_CODE}")
endif()

if(DEFINED EXPECT_STDOUT)
  set(expected "")
  string(REPLACE "," ";" files "${EXPECT_STDOUT}")
  foreach(f IN LISTS files)
    file(READ "${f}" part)
    string(APPEND expected "${part}")
  endforeach()
  if(NOT out STREQUAL expected)
    file(WRITE "${CHECKS}.expected" "${expected}")
    list(APPEND failures "standard output differs from ${EXPECT_STDOUT} (together in ${CHECKS}.expected)")
  endif()
endif()

if(DEFINED STDOUT_LINE AND NOT out STREQUAL "${STDOUT_LINE}\n")
  list(APPEND failures "standard output is not the line \"${STDOUT_LINE}\"")
endif()

if(DEFINED EXPECT_LINES)
  # Walked as text, not as a list: bars hold unbalanced brackets, which
  # CMake's lists do not split well.
  file(READ "${EXPECT_LINES}" wanted)
  set(haystack "\n${out}")
  while(NOT wanted STREQUAL "")
    string(FIND "${wanted}" "\n" end)
    if(end EQUAL -1)
      set(line "${wanted}")
      set(wanted "")
    else()
      string(SUBSTRING "${wanted}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${wanted}" ${next} -1 wanted)
    endif()
    string(FIND "${haystack}" "\n${line}\n" found)
    if(found EQUAL -1)
      list(APPEND failures "no line \"${line}\"")
    endif()
  endwhile()
endif()

if(DEFINED STDOUT_REGEX AND NOT shown_out MATCHES "${STDOUT_REGEX}")
  list(APPEND failures "standard output does not match ${STDOUT_REGEX}")
endif()
if(DEFINED STDERR_REGEX AND NOT err MATCHES "${STDERR_REGEX}")
  list(APPEND failures "standard error does not match ${STDERR_REGEX}")
endif()
if(DEFINED STDERR_HAS)
  string(FIND "${err}" "${STDERR_HAS}" found)
  if(found EQUAL -1)
    list(APPEND failures "standard error does not hold \"${STDERR_HAS}\"")
  endif()
endif()

if(failures)
  string(REPLACE ";" "\n  " listed "${failures}")
  message(FATAL_ERROR "${command}\n  ${listed}\n--- standard output:\n${shown_out}--- standard error:\n${err}")
endif()
