# probe, the host program in tools/probe, run against the built module and
# against a stand-in module with odd answers. On Windows builds every run
# goes through the Wine wrapper.
set(probe_dir ${CMAKE_CURRENT_LIST_DIR})
set(probe_expected ${probe_dir}/expected)
set(probe_run ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:probe>)
set(probe_module $<TARGET_FILE:sondrel_module>)

# The stand-in module. Windows needs an export list with the decorated
# names, written from the module's list with Mystery added; `missing` leaves
# SystemMute out and `mismatch` points _ChannelCount@4 at HardwareFlags.
function(probe_fake_module name variant)
  add_library(${name} SHARED ${probe_dir}/fake_module.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(variant STREQUAL "missing")
    target_compile_definitions(${name} PRIVATE FAKE_WITHOUT_SYSTEMMUTE)
  endif()
  if(WIN32)
    set(variant_options)
    if(variant STREQUAL "missing")
      set(variant_options -DOMIT=SystemMute)
    elseif(variant STREQUAL "mismatch")
      set(variant_options -DREDIRECT=ChannelCount=HardwareFlags)
    endif()
    sondrel_export_file(${CMAKE_CURRENT_BINARY_DIR}/${name}.def def -DLIBRARY=${name}.dll -DEXTRA=Mystery@16
      ${variant_options})
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
probe_fake_module(probe_fake full)
probe_fake_module(probe_fake_missing missing)
if(WIN32)
  probe_fake_module(probe_fake_mismatch mismatch)
endif()
set(probe_fake $<TARGET_FILE:probe_fake>)

# probe_test(NAME CODE n [NO_AUDIO] [STDOUT files] [STDOUT_LINE text]
#            [LINES file] [STDOUT_REGEX re] [STDERR_REGEX re] [STDERR_HAS text]
#            [ENV var=value...] [RUN command...] ARGS probe arguments...)
# NO_AUDIO points the audio clients at a server that does not exist, so that
# the module meets no device whatever runs on the machine.
function(probe_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "NO_AUDIO"
    "CODE;STDOUT;STDOUT_LINE;LINES;STDOUT_REGEX;STDERR_REGEX;STDERR_HAS" "ENV;RUN;ARGS")
  # The expectations go through a file, not the command line: regular
  # expressions with brackets do not survive as list items.
  set(checks "set(EXPECT_CODE ${T_CODE})\n")
  foreach(option STDOUT STDOUT_LINE LINES STDOUT_REGEX STDERR_REGEX STDERR_HAS)
    if(DEFINED T_${option})
      set(key ${option})
      if(option STREQUAL "STDOUT")
        set(key EXPECT_STDOUT)
      elseif(option STREQUAL "LINES")
        set(key EXPECT_LINES)
      endif()
      string(APPEND checks "set(${key} [==[${T_${option}}]==])\n")
    endif()
  endforeach()
  set(env ${T_ENV})
  if(T_NO_AUDIO)
    set(runtime ${CMAKE_CURRENT_BINARY_DIR}/probe-no-audio/${name})
    string(APPEND checks "set(FRESH_DIR [==[${runtime}]==])\n")
    list(APPEND env PULSE_SERVER=unix:${runtime}/pulse/native XDG_RUNTIME_DIR=${runtime})
  endif()
  set(checks_file ${CMAKE_CURRENT_BINARY_DIR}/probe-checks/${name}.cmake)
  file(WRITE ${checks_file} "${checks}")
  if(NOT T_RUN)
    set(T_RUN ${probe_run} ${T_ARGS})
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DCHECKS=${checks_file} -P ${probe_dir}/check_probe.cmake -- ${T_RUN})
  set_tests_properties(${name} PROPERTIES LABELS probe TIMEOUT 60)
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

set(info_expected ${probe_expected}/info.txt)
if(WIN32)
  set(info_expected "${info_expected},${probe_expected}/info_windows.txt")
endif()

# The built module, with no audio device.
probe_test(probe_info NO_AUDIO CODE 0 STDOUT ${info_expected} ARGS ${probe_module} info)
probe_test(probe_query_channel_count NO_AUDIO CODE 0 STDOUT_LINE 0 ARGS ${probe_module} query ChannelCount)
probe_test(probe_watch_plain NO_AUDIO CODE 0 LINES ${probe_expected}/watch_no_device.txt
  STDOUT_REGEX "-- frame 1 at .*-- frame 2 at " ARGS ${probe_module} watch --seconds 1)

# Command line and loading errors.
probe_test(probe_missing_module CODE 2 STDERR_REGEX "cannot load module .*no-such-module"
  ARGS ${CMAKE_CURRENT_BINARY_DIR}/no-such-module${CMAKE_SHARED_LIBRARY_SUFFIX} info)
probe_test(probe_unknown_query NO_AUDIO CODE 4 STDERR_REGEX "unknown query Bogus"
  ARGS ${probe_module} query Bogus)
probe_test(probe_bad_watch_option CODE 1 STDERR_REGEX "--interval wants whole milliseconds"
  ARGS ${probe_module} watch --interval 0)

# Odd answers: shown escaped or as text, never a crash; every instance ended
# and the module unloaded at the end.
set(clean_unload "fake module: unloaded, 0 instances live")
probe_test(probe_fake_info CODE 7 LINES ${probe_expected}/fake_info.txt STDERR_HAS ${clean_unload}
  ARGS ${probe_fake} info)
probe_test(probe_fake_watch CODE 0 LINES ${probe_expected}/fake_watch.txt STDERR_HAS ${clean_unload}
  ARGS ${probe_fake} watch --seconds 0.3 --interval 20)
probe_test(probe_fake_missing_texts_empty CODE 0 STDOUT_LINE "channel=9 weighting=1 decay= gain="
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query ChannelPeak 9 1)
probe_test(probe_fake_two_texts CODE 0 STDOUT_LINE "channel=3 untaper=x"
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query SystemVolume 3 x)
probe_test(probe_fake_control_characters CODE 0 STDOUT_LINE "\\t\\x1b[31mred"
  ARGS ${probe_fake} query HardwareFlags)
probe_test(probe_fake_null_answer CODE 7 STDERR_REGEX "SystemMute answered a null pointer"
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query SystemMute)
probe_test(probe_fake_unknown_shape CODE 4 STDERR_REGEX "lists Mystery, but probe does not know how to call it"
  ARGS ${probe_fake} query Mystery)
probe_test(probe_fake_too_many_texts CODE 1 STDERR_REGEX "SystemVolume takes 2 parameter texts, 3 given"
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query SystemVolume 1 2 3)
probe_test(probe_fake_init_null CODE 5 ENV PROBE_FAKE_INIT=null STDERR_REGEX "answers no query list"
  ARGS ${probe_fake} query ChannelCount)
probe_test(probe_fake_init_empty CODE 5 ENV PROBE_FAKE_INIT=empty STDERR_REGEX "answers no query list"
  ARGS ${probe_fake} info)
probe_test(probe_fake_missing_export_info CODE 3 STDOUT_REGEX "export    SystemMute     MISSING"
  ARGS $<TARGET_FILE:probe_fake_missing> info)
probe_test(probe_fake_missing_export_watch CODE 3 STDERR_REGEX "does not export SystemMute"
  ARGS $<TARGET_FILE:probe_fake_missing> watch --seconds 0)
if(WIN32)
  probe_test(probe_fake_decorated_mismatch CODE 6
    STDOUT_REGEX "decorated _ChannelCount@4   DIFFERS from ChannelCount"
    ARGS $<TARGET_FILE:probe_fake_mismatch> info)
endif()

# Terminal mode, through a pseudo-terminal: cursor hidden, the 13 lines
# redrawn in place, cursor shown again; each escape sequence arrives whole.
find_program(SCRIPT_PROGRAM script)
if(SCRIPT_PROGRAM)
  probe_test(probe_watch_terminal CODE 0
    STDOUT_REGEX "<ESC>\\[\\?25l.*<ESC>\\[2Kch 0 .*<ESC>\\[13A<ESC>\\[2Kch 0 .*<ESC>\\[\\?25h"
    RUN ${SCRIPT_PROGRAM} -qec
        "${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:probe> ${probe_fake} watch --seconds 0.3 --interval 20"
        /dev/null)
endif()

# Ctrl-C ends an open-ended watch cleanly: exit code 0, every instance
# ended, the module unloaded.
probe_test(probe_watch_interrupt CODE 0 STDOUT_REGEX "-- frame 2 at " STDERR_HAS ${clean_unload}
  RUN ${probe_dir}/interrupt.sh ${probe_run} ${probe_fake} watch --interval 20)
