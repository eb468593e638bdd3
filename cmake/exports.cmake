# Writes a module's export files from plugin/export_list.h:
#   cmake -DLIST=plugin/export_list.h[;extra list] -DFORMAT=def|map -DOUTPUT=file
#         [-DLIBRARY=Sondrel.dll] [-DOMIT=name;...] [-DREDIRECT=name=target;...]
#         [-DEXTRA=name@bytes;...]
#         -P cmake/exports.cmake
# def: the Windows module-definition file, every function under its plain and
# its decorated name (_name@bytes); map: the Linux version script, the plain
# names and nothing else. OMIT and REDIRECT make broken variants for tests:
# functions left out, or a decorated name that leads to another function;
# EXTRA adds plain names of functions the list does not know (to both).
# The file is rewritten only when its text changes.
include(${CMAKE_CURRENT_LIST_DIR}/export_list.cmake)
sondrel_read_export_list(${LIST})
set(names ${SONDREL_EXPORTS})
list(REMOVE_ITEM names ${OMIT})

if(FORMAT STREQUAL "def")
  set(text "LIBRARY \"${LIBRARY}\"\nEXPORTS\n")
  foreach(name IN LISTS names)
    set(target ${name})
    foreach(redirect IN LISTS REDIRECT)
      if(redirect MATCHES "^${name}=(.+)$")
        set(target ${CMAKE_MATCH_1})
      endif()
    endforeach()
    string(APPEND text "    ${name} = ${name}@${SONDREL_BYTES_${name}}\n")
    string(APPEND text "    _${name}@${SONDREL_BYTES_${name}} = ${target}@${SONDREL_BYTES_${target}}\n")
  endforeach()
  foreach(extra IN LISTS EXTRA)
    string(REGEX REPLACE "@.*" "" plain "${extra}")
    string(APPEND text "    ${plain} = ${extra}\n")
  endforeach()
elseif(FORMAT STREQUAL "map")
  foreach(extra IN LISTS EXTRA)
    string(REGEX REPLACE "@.*" "" plain "${extra}")
    list(APPEND names ${plain})
  endforeach()
  list(JOIN names "; " joined)
  set(text "{\n  global:\n    ${joined};\n  local: *;\n};\n")
else()
  message(FATAL_ERROR "FORMAT must be def or map")
endif()
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
