# probe, the host program in tools/probe, run against the built module and
# against a stand-in module with odd answers. On Windows builds every run
# goes through the Wine wrapper.
set(probe_dir ${CMAKE_CURRENT_LIST_DIR})
set(probe_expected ${probe_dir}/expected)
set(probe_run ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:probe>)
set(probe_module $<TARGET_FILE:sondrel_module>)
# tmux drives probe on a real terminal (a console under Wine).
find_program(TMUX_PROGRAM tmux)

# The stand-in module, its exports written from the module's list with
# Mystery added (on Windows also under their decorated names); `missing`
# leaves SystemMute out and `mismatch` points _ChannelCount@4 at
# HardwareFlags.
function(probe_fake_module name variant)
  add_library(${name} SHARED ${probe_dir}/fake_module.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set(variant_options)
  if(variant STREQUAL "missing")
    set(variant_options -DOMIT=SystemMute)
  elseif(variant STREQUAL "mismatch")
    set(variant_options -DREDIRECT=ChannelCount=HardwareFlags)
  endif()
  if(WIN32)
    sondrel_export_file(${CMAKE_CURRENT_BINARY_DIR}/${name}.def def -DLIBRARY=${name}.dll -DEXTRA=Mystery@16
      ${variant_options})
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    sondrel_export_file(${version_script} map -DEXTRA=Mystery@16 ${variant_options})
    target_sources(${name} PRIVATE ${version_script})
    target_link_options(${name} PRIVATE -Wl,--version-script=${version_script})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${version_script})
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
    list(APPEND env PULSE_SERVER=${SONDREL_NO_AUDIO_SERVER} XDG_RUNTIME_DIR=${runtime})
  endif()
  set(checks_file ${CMAKE_CURRENT_BINARY_DIR}/probe-checks/${name}.cmake)
  file(WRITE ${checks_file} "${checks}")
  if(NOT T_RUN)
    set(T_RUN ${probe_run} ${T_ARGS})
  endif()
  # The run dies with cmake, as cmake dies with ctest.
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DCHECKS=${checks_file} -P ${probe_dir}/check_probe.cmake --
    ${SONDREL_TEST_LAUNCHER} ${T_RUN})
  set_tests_properties(${name} PROPERTIES LABELS probe TIMEOUT 60)
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

# What follows the module's lists is written from them at configure time, so
# that a new query or settings key needs no edit here: the exports and
# queries from SONDREL_EXPORT_LISTS, the keys from platform/settings_list.h.
set(settings_list ${CMAKE_SOURCE_DIR}/platform/settings_list.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SONDREL_EXPORT_LISTS} ${settings_list})
# probe's columns: TEXT padded with spaces to WIDTH, as printf's %-*s does.
function(probe_padded out text width)
  string(LENGTH "${text}" length)
  set(padded "${text}")
  if(length LESS width)
    math(EXPR room "${width} - ${length}")
    string(REPEAT " " ${room} spaces)
    string(APPEND padded "${spaces}")
  endif()
  set(${out} "${padded}" PARENT_SCOPE)
endfunction()
include(${CMAKE_SOURCE_DIR}/cmake/export_list.cmake)
sondrel_read_export_list(${SONDREL_EXPORT_LISTS})
list(JOIN SONDREL_QUERIES "|" PROBE_QUERY_LIST)
set(getparam_lines)
foreach(query IN LISTS SONDREL_QUERIES)
  probe_padded(column ${query} 15)
  list(APPEND getparam_lines "getparam  ${column}${SONDREL_LABELS_${query}}")
endforeach()
set(export_lines)
set(decorated_lines)
foreach(name IN LISTS SONDREL_EXPORTS)
  probe_padded(column ${name} 15)
  list(APPEND export_lines "export    ${column}found")
  probe_padded(column _${name}@${SONDREL_BYTES_${name}} 18)
  list(APPEND decorated_lines "decorated ${column}same as ${name}")
endforeach()
list(JOIN getparam_lines "\n" PROBE_GETPARAM_LINES)
list(JOIN export_lines "\n" PROBE_EXPORT_LINES)
list(JOIN decorated_lines "\n" PROBE_DECORATED_LINES)
set(generated_expected ${CMAKE_CURRENT_BINARY_DIR}/probe-expected)
configure_file(${probe_expected}/info.txt.in ${generated_expected}/info.txt @ONLY)
set(info_expected ${generated_expected}/info.txt)
if(WIN32)
  configure_file(${probe_expected}/info_windows.txt.in ${generated_expected}/info_windows.txt @ONLY)
  set(info_expected "${info_expected},${generated_expected}/info_windows.txt")
else()
  set(info_expected "${info_expected},${probe_expected}/info_standin.txt")
endif()

# diagnose's line of the settings the module takes, every key of the list in
# its order: these with the value of a missing file, a key not named here
# with any value.
set(default_settings
  "FollowDefaultDevice|0"
  "Device|[(]empty[)] [(]the default device[)]"
  "Flow|Render [(]playback[)]"
  "Meter|Endpoint"
  "Level|Peak"
  "Window|300")
file(STRINGS ${settings_list} setting_entries REGEX "^SONDREL_SETTING\\(")
set(settings_line)
foreach(entry IN LISTS setting_entries)
  if(NOT entry MATCHES "^SONDREL_SETTING\\([A-Za-z_][A-Za-z0-9_]*, *([A-Za-z]+),")
    message(FATAL_ERROR "${settings_list}: cannot read the entry ${entry}")
  endif()
  set(key ${CMAKE_MATCH_1})
  set(value "[^,\n]*")
  foreach(default_setting IN LISTS default_settings)
    if(default_setting MATCHES "^${key}[|](.*)$")
      set(value "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(APPEND settings_line "${key}=${value}")
endforeach()
list(JOIN settings_line ", " settings_line)

# diagnose's answers with no device, a line for every query of the list in
# its order: these exactly, a query not named here with any answer.
set(no_device_answers
  "ChannelPeak|\"Bad channel ID\""
  "ChannelCount|\"0\""
  "HardwareFlags|\"Error\""
  "VolumeRange|\"min: 0, max: 0, incr: 0\""
  "SystemVolume|\"Error: can't read volume\""
  "SystemMute|\"Error: can't read mute\"")
set(no_device_answer_lines)
foreach(query IN LISTS SONDREL_QUERIES)
  probe_padded(column ${query} 15)
  set(answer "\"[^\n]*\"")
  foreach(known IN LISTS no_device_answers)
    if(known MATCHES "^${query}[|](.*)$")
      set(answer "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  string(APPEND no_device_answer_lines "  ${column}${answer}\n")
endforeach()

# The built module, with no audio device.
probe_test(probe_info NO_AUDIO CODE 0 STDOUT ${info_expected} ARGS ${probe_module} info)
# A query still prints the answer with no device, and says why on standard
# error with a code of its own, as a watch explains it in its view. (Wine's
# audio drivers may say more on standard error before it.)
set(no_device_note "(^|\n)probe: the module found no playback device: there is no default playback device; [^\n]+\n$")
probe_test(probe_query_channel_count NO_AUDIO CODE 8 STDOUT_LINE 0 STDERR_REGEX ${no_device_note}
  ARGS ${probe_module} query ChannelCount)
probe_test(probe_watch_plain NO_AUDIO CODE 0 LINES ${probe_expected}/watch_no_device.txt
  STDOUT_REGEX "\nno playback device: ChannelCount answers 0, so there is nothing to meter; there is no default playback device; [^\n]+\.\nno settings file [^\n]*\n-- frame 1 at .*-- frame 2 at "
  ARGS ${probe_module} watch --seconds 1)
# With no device there is no meter data to wait for: the answer comes at once.
probe_test(probe_query_channel_peak_no_device NO_AUDIO CODE 8 STDOUT_LINE "Bad channel ID"
  STDERR_REGEX ${no_device_note} ARGS ${probe_module} query ChannelPeak 0)

# What probe says it found: the settings file read or where it looked, with
# the near misses, and why no device opens. Each case is a folder of its own
# with a copy of the module beside its files; one more holds a copy of probe
# beside a settings file, run on the module of an empty folder.
set(settings_cases ${CMAKE_CURRENT_BINARY_DIR}/probe-settings)
set(module_name $<TARGET_FILE_NAME:sondrel_module>)
file(REMOVE_RECURSE ${settings_cases})
file(WRITE ${settings_cases}/txt/Sondrel.ini.txt "[Sondrel]\r\nFlow=Capture\r\n")
file(WRITE ${settings_cases}/capture/Sondrel.ini "[Sondrel]\r\nFlow=Capture\r\n")
file(WRITE ${settings_cases}/device/Sondrel.ini "[Sondrel]\r\nDevice=Nowhere\r\n")
file(WRITE ${settings_cases}/beside-probe/Sondrel.ini "[Sondrel]\r\nFlow=Capture\r\n")
file(MAKE_DIRECTORY ${settings_cases}/none)
file(WRITE ${settings_cases}/letters/Sondrel.ini "[Sondrel]\r\nDevice=Kopfhörer\r\n")
set(settings_case_names txt capture device none letters)
if(NOT WIN32)
  # A name that differs only in case, which counts here.
  file(WRITE ${settings_cases}/case/SONDREL.INI "[Sondrel]\nFlow=Capture\n")
  list(APPEND settings_case_names case)
endif()
set(copy_modules)
foreach(case_name IN LISTS settings_case_names)
  list(APPEND copy_modules COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sondrel_module> ${settings_cases}/${case_name}/)
endforeach()
add_custom_target(probe_settings_cases ALL ${copy_modules}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:probe> ${settings_cases}/beside-probe/
  DEPENDS sondrel_module probe VERBATIM)
probe_test(probe_settings_txt NO_AUDIO CODE 0
  STDOUT_REGEX "\nsettings: +no settings file [^\n]* looked for [^\n]*Sondrel[.]ini\"\n +found \"[^\n]*Sondrel[.]ini[.]txt\", which is not read: its name ends in [.]txt [^\n]*; rename it to Sondrel[.]ini\n +${settings_line}\n"
  ARGS ${settings_cases}/txt/${module_name} diagnose)
probe_test(probe_settings_txt_query NO_AUDIO CODE 8 STDOUT_LINE 0
  STDERR_REGEX "(^|\n)probe: no settings file [^\n]*\nprobe: found \"[^\n]*Sondrel[.]ini[.]txt\", which is not read: [^\n]*\nprobe: the module found no playback device: there is no default playback device; [^\n]+\n$"
  ARGS ${settings_cases}/txt/${module_name} query ChannelCount)
probe_test(probe_settings_capture NO_AUDIO CODE 8 STDOUT_LINE 0
  STDERR_REGEX "(^|\n)probe: settings file: \"[^\n]*capture.Sondrel[.]ini\"\nprobe: the module found no recording device: there is no default recording device; [^\n]+\n$"
  ARGS ${settings_cases}/capture/${module_name} query ChannelCount)
probe_test(probe_settings_device NO_AUDIO CODE 0
  STDOUT_REGEX "\n  3 GetDevice, EnumAudioEndpoints[(]eRender[)] +E_NOTFOUND [(]0x80070490[)]\n.*\ndevice: +none: Device=Nowhere is no device's ID, and there is no playback device\n"
  ARGS ${settings_cases}/device/${module_name} diagnose)
probe_test(probe_settings_beside_probe NO_AUDIO CODE 0
  STDOUT_REGEX "\n +found \"[^\n]*beside-probe.Sondrel[.]ini\" beside probe, which is not read: the module reads the file in its own folder, \"[^\n]*none\"\n"
  RUN ${CMAKE_CROSSCOMPILING_EMULATOR} ${settings_cases}/beside-probe/$<TARGET_FILE_NAME:probe> ${settings_cases}/none/${module_name} diagnose)
if(NOT WIN32)
  probe_test(probe_settings_case NO_AUDIO CODE 0
    STDOUT_REGEX "\n +found \"[^\n]*SONDREL[.]INI\", which is not read: the case of its letters differs from sondrel[.]ini, and on this system the case counts; rename it to sondrel[.]ini\n"
    ARGS ${settings_cases}/case/${module_name} diagnose)
endif()
# diagnose on a machine without audio: every step with its answer, the
# device's absence explained, then the module's answers.
probe_test(probe_diagnose_no_audio NO_AUDIO CODE 0
  STDOUT_REGEX "^Sondrel diagnosis by probe ${PROJECT_VERSION} on [A-Za-z]+\nmodule: +\"[^\n]*\"\nsettings: +no settings file [^\n]*\n.*\nbackend: +[^\n]+\nThe load, as the module runs it:\n  1 CoInitialize +S_OK [(]0x00000000[)]\n  2 CoCreateInstance[(]MMDeviceEnumerator[)] +S_OK [(]0x00000000[)]\n  3 GetDefaultAudioEndpoint[(]eRender, eConsole[)] +E_NOTFOUND [(]0x80070490[)]\n  4 Activate[(]IAudioEndpointVolume[)] +not run: no device\n  5 GetVolumeRange +not run: no volume interface\n  6 Activate[(]IAudioMeterInformation[)] +not run: no device\n  7 GetMeteringChannelCount +not run: no meter interface\ndevice: +none: there is no default playback device; [^\n]+\nmeter: +none: no device\nfollowing: +off: [^\n]+\nWhat the queries answer [^\n]*:\n${no_device_answer_lines}$"
  ARGS ${probe_module} diagnose)

# A text of the module's world (the settings file's Device=, UTF-8) on a
# terminal: under Wine a console, which gets it as wide text.
if(TMUX_PROGRAM)
  add_test(NAME probe_console_device_letters
    COMMAND ${probe_dir}/console-text.sh "Device=Kopfhörer, Flow=Render" ${probe_run}
      ${settings_cases}/letters/${module_name} diagnose)
  set_tests_properties(probe_console_device_letters PROPERTIES LABELS "probe;sockets" TIMEOUT 120
    ENVIRONMENT "PULSE_SERVER=${SONDREL_NO_AUDIO_SERVER}")
endif()

# Command line and loading errors. Paths show as they are, letters and all.
probe_test(probe_missing_module CODE 1 STDERR_REGEX "cannot load module .*no-such-module"
  ARGS ${CMAKE_CURRENT_BINARY_DIR}/no-such-module${CMAKE_SHARED_LIBRARY_SUFFIX} info)
# Other letters than ASCII: in a path, in standard error redirected to a
# file (UTF-8), and on a terminal (under Wine a console, which takes wide
# text).
set(letters_name nö-such-modülé${CMAKE_SHARED_LIBRARY_SUFFIX})
set(letters_module ${CMAKE_CURRENT_BINARY_DIR}/${letters_name})
if(WIN32)
  # Windows' reason does not name the path.
  set(letters_reason "")
else()
  set(letters_reason "[^\n]*/nö-such-modülé[.]")
endif()
probe_test(probe_missing_module_letters CODE 1
  STDERR_REGEX "cannot load module [^\n]*/nö-such-modülé[.][^\n]*: ${letters_reason}" ARGS ${letters_module} info)
add_custom_command(TARGET probe_fake POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:probe_fake> ${CMAKE_CURRENT_BINARY_DIR}/probe-fäke${CMAKE_SHARED_LIBRARY_SUFFIX})
probe_test(probe_path_letters CODE 0 STDOUT_REGEX "^probe watch: [^\n]*/probe-fäke[.][a-z]+, every 50 ms"
  ARGS ${CMAKE_CURRENT_BINARY_DIR}/probe-fäke${CMAKE_SHARED_LIBRARY_SUFFIX} watch --seconds 0)
if(TMUX_PROGRAM)
  add_test(NAME probe_console_letters
    COMMAND ${probe_dir}/console-text.sh "cannot load module ${letters_module}" ${probe_run} ${letters_module} info)
  set_tests_properties(probe_console_letters PROPERTIES LABELS "probe;sockets" TIMEOUT 120)
endif()
probe_test(probe_unknown_query NO_AUDIO CODE 4 STDERR_REGEX "unknown query Bogus"
  ARGS ${probe_module} query Bogus)
probe_test(probe_devices_no_audio NO_AUDIO CODE 0
  STDOUT_REGEX "^Playback devices [(]Flow=Render[)]:\n.*Recording devices [(]Flow=Capture[)]:\n"
  ARGS ${probe_module} devices)
if(NOT WIN32)
  # A backend chosen by name, one that lists nothing ("none" leaves its
  # listing out), and the serving backend on a private server.
  probe_test(probe_devices_backend_without_listing CODE 0 ENV SONDREL_BACKEND=none
    STDOUT_REGEX "^Playback devices [(]Flow=Render[)]:\n  none\nRecording devices [(]Flow=Capture[)]:\n  none\n$"
    ARGS ${probe_module} devices)
  probe_test(probe_info_unknown_backend CODE 0 ENV SONDREL_BACKEND=bogus
    STDOUT_REGEX "\nbackend   none [(]no backend opens a playback device[)]\n$"
    STDERR_REGEX "SONDREL_BACKEND=bogus names no audio backend [(]known: "
    ARGS ${probe_module} info)
  probe_test(probe_info_serving_backend CODE 0 STDOUT_REGEX "\nbackend   pulse\n$"
    RUN bash ${CMAKE_SOURCE_DIR}/tests/linux/run-with-pulse.sh ${CMAKE_SOURCE_DIR}/scripts/pulse-private
      $<TARGET_FILE:probe> ${probe_module} info)
  set_tests_properties(probe_info_serving_backend PROPERTIES LABELS "probe;live;pulseaudio"
    SKIP_REGULAR_EXPRESSION "pulseaudio and pactl are not installed")
endif()
# A file that is not a module: the platform's reason names it, with no
# placeholder left unfilled (Windows gives "Bad EXE format for %1.").
probe_test(probe_not_a_module CODE 1
  STDERR_REGEX "cannot load module [^\n]*CMakeLists[.]txt: [^%\n]*CMakeLists[.]txt" ARGS ${CMAKE_SOURCE_DIR}/CMakeLists.txt info)

# Help and version on standard output, exit 0; each command's own usage.
probe_test(probe_version CODE 0 STDOUT_LINE "probe ${PROJECT_VERSION}" ARGS --version)
probe_test(probe_help CODE 0
  STDOUT_REGEX "^usage: probe MODULE COMMAND .*\nusage: probe MODULE info\n.*\nusage: probe MODULE query .*\nusage: probe MODULE watch .*\nusage: probe MODULE devices\n.*\nusage: probe MODULE diagnose\n.*\nexit codes:\n.*  8  .*  9  "
  ARGS --help)
foreach(help_case "info;--help" "query;--help" "watch;-h" "watch;--db;--help" "devices;--help" "diagnose;--help")
  list(GET help_case 0 command)
  string(REPLACE ";" "_" case_name "${help_case}")
  string(REPLACE "-" "" case_name "${case_name}")
  probe_test(probe_help_${case_name} CODE 0 STDOUT_REGEX "^usage: probe MODULE ${command}( [^\n]*)?\n  [^\n]+\n"
    ARGS ${probe_module} ${help_case})
endforeach()

# Usage errors: one line that says what is wrong and where to look, exit 2.
# Each case: name|message|probe arguments, "|" between them.
set(usage_cases
  "no_command|a module and a command are needed|${probe_module}"
  "unknown_option|unknown option --frobnicate|--frobnicate"
  "unknown_command|unknown command frob|${probe_module}|frob"
  "info_extra|info takes nothing more|${probe_module}|info|more"
  "watch_option|unknown watch option --bogus|${probe_module}|watch|--bogus"
  "watch_interval|--interval wants whole milliseconds, 1 to 3600000|${probe_module}|watch|--interval|0"
  "watch_seconds|--seconds needs a value|${probe_module}|watch|--seconds"
  "query_name|query needs the name of a query|${probe_module}|query|--no-wait"
  "devices_extra|devices takes nothing more|${probe_module}|devices|extra"
  "diagnose_extra|diagnose takes nothing more|${probe_module}|diagnose|extra"
  "query_texts|SystemVolume takes 2 parameter texts, 3 given|${probe_fake}|query|SystemVolume|1|2|3")
foreach(usage_case IN LISTS usage_cases)
  string(REPLACE "|" ";" fields "${usage_case}")
  list(GET fields 0 case_name)
  list(GET fields 1 message)
  list(SUBLIST fields 2 -1 case_args)
  # The stand-in module reports its unload on standard error.
  probe_test(probe_usage_${case_name} CODE 2 STDOUT_REGEX "^$"
    STDERR_REGEX "^probe: ${message}; try 'probe --help'\n(fake module: [^\n]*\n)*$" ARGS ${case_args})
endforeach()

# Odd answers: shown escaped or as text, never a crash; every instance ended
# and the module unloaded at the end.
set(clean_unload "fake module: unloaded, 0 instances live")
probe_test(probe_fake_info CODE 7 LINES ${probe_expected}/fake_info.txt STDERR_HAS ${clean_unload}
  ARGS ${probe_fake} info)
probe_test(probe_fake_watch CODE 0 LINES ${probe_expected}/fake_watch.txt STDERR_HAS ${clean_unload}
  ARGS ${probe_fake} watch --seconds 0.3 --interval 20)
probe_test(probe_fake_watch_weighted_db CODE 0 LINES ${probe_expected}/fake_watch_weighted_db.txt
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} watch --weighted --db --seconds 0.1)
# A one-shot ChannelPeak waits, within a bound, for the meter's first data;
# the answer comes from an instance whose fall-off memory the wait left alone.
probe_test(probe_fake_peak_waits_for_meter CODE 0 ENV PROBE_FAKE_PEAK_AFTER_MS=400 STDOUT_LINE 42.500000
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query ChannelPeak 0)
probe_test(probe_fake_peak_no_wait CODE 0 ENV PROBE_FAKE_PEAK_AFTER_MS=60000 STDOUT_LINE 0.000000
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query --no-wait ChannelPeak 0)
probe_test(probe_fake_peak_wait_ends CODE 0 ENV PROBE_FAKE_PEAK_AFTER_MS=600000 STDOUT_LINE 0.000000
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query ChannelPeak 0)
probe_test(probe_fake_missing_texts_empty CODE 0 STDOUT_LINE "channel=9 weighting=1 decay= gain="
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query ChannelPeak 9 1)
# Options come before the name: after it every argument is a text.
probe_test(probe_fake_option_as_text CODE 0 STDOUT_LINE "channel=9 weighting=--no-wait decay= gain="
  ARGS ${probe_fake} query ChannelPeak 9 --no-wait)
probe_test(probe_fake_two_texts CODE 0 STDOUT_LINE "channel=3 untaper=x"
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query SystemVolume 3 x)
probe_test(probe_fake_control_characters CODE 0 STDOUT_LINE "\\t\\x1b[31mred"
  ARGS ${probe_fake} query HardwareFlags)
probe_test(probe_fake_null_answer CODE 7 STDERR_REGEX "SystemMute answered a null pointer"
  STDERR_HAS ${clean_unload} ARGS ${probe_fake} query SystemMute)
probe_test(probe_fake_unknown_shape CODE 4 STDERR_REGEX "lists Mystery, but probe does not know how to call it"
  ARGS ${probe_fake} query Mystery)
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

# Terminal mode, through a pseudo-terminal: the alternate screen with the
# cursor hidden, each frame from the top row, the normal screen and the
# cursor given back, then the last frame once; each escape sequence arrives
# whole. Wine's console writes a rendering of its own, checked in tmux below.
# script hands its command to a shell: the paths are quoted, so that a build
# folder with spaces in its path works too.
find_program(SCRIPT_PROGRAM script)
if(SCRIPT_PROGRAM AND NOT WIN32)
  probe_test(probe_watch_terminal CODE 0
    STDOUT_REGEX "<ESC>\\[\\?1049h<ESC>\\[\\?25l.*<ESC>\\[H[^<]*\nch 0 [^<]*<ESC>\\[H[^<]*\nch 0 .*<ESC>\\[\\?25h<ESC>\\[\\?1049l[^<\n]*Ctrl-C ends\nmetering[^<\n]*\nch 0 [^<]*\nHardwareFlags [^<]*$"
    RUN ${probe_dir}/in-terminal.sh $<TARGET_FILE:probe> ${probe_fake} watch --seconds 0.3 --interval 20)
endif()

# A real terminal, in tmux: widths, heights, resizes, Ctrl-Z and fg. Wine's
# console learns the terminal's size only at start and reads Ctrl-Z as a key,
# so the Windows build is checked at two starting sizes.
if(TMUX_PROGRAM)
  set(terminal_mode)
  if(WIN32)
    set(terminal_mode --start-sizes-only)
  endif()
  add_test(NAME probe_terminal COMMAND ${probe_dir}/terminal.sh ${terminal_mode} ${probe_run} ${probe_fake})
  set_tests_properties(probe_terminal PROPERTIES LABELS "probe;sockets" TIMEOUT 300)
endif()

# Ctrl-C ends an open-ended watch cleanly: exit code 0, every instance
# ended, the module unloaded; a termination request or a hang-up the same
# way, with 128 + the signal's number. Under Wine only Ctrl-C reaches the
# program as a console event.
set(interrupt_cases "INT|0")
if(NOT WIN32)
  list(APPEND interrupt_cases "TERM|143" "HUP|129")
endif()
foreach(interrupt_case IN LISTS interrupt_cases)
  string(REPLACE "|" ";" fields "${interrupt_case}")
  list(GET fields 0 signal)
  list(GET fields 1 code)
  string(TOLOWER ${signal} signal_name)
  probe_test(probe_watch_sig${signal_name} CODE ${code} STDOUT_REGEX "-- frame 2 at " STDERR_HAS ${clean_unload}
    RUN ${probe_dir}/interrupt.sh ${signal} ${probe_run} ${probe_fake} watch --interval 20)
endforeach()
# Time stopped by Ctrl-Z does not count toward --seconds: stopped for 2 s
# after its second frame, a 1 s watch goes on drawing and shows its running
# time.
if(NOT WIN32)
  probe_test(probe_watch_stop_not_counted CODE 0 STDOUT_REGEX "-- frame 2 at .*-- frame 15 at 0[.][0-9]+ s\n"
    STDERR_HAS ${clean_unload}
    RUN ${probe_dir}/interrupt.sh STOP ${probe_run} ${probe_fake} watch --seconds 1 --interval 50)
endif()
