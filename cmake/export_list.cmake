# Reads the entries of plugin/export_list.h and of any further lists written
# like it: sondrel_read_export_list(list_file...) sets, in the caller's scope,
# SONDREL_EXPORTS (every function, in the lists' order), SONDREL_QUERIES (the
# queries among them), SONDREL_BYTES_<name> (its argument bytes) and, for a
# query, SONDREL_LABELS_<name> (the labels as the list writes them, quoted).
function(sondrel_read_export_list)
  set(exports)
  set(queries)
  foreach(list_file IN LISTS ARGN)
    file(STRINGS "${list_file}" entries REGEX "^SONDREL_(FUNCTION|QUERY)\\(")
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "^SONDREL_(FUNCTION|QUERY)\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+)(, *(\"[^\"]*\"))?")
        message(FATAL_ERROR "${list_file}: cannot read the entry ${entry}")
      endif()
      list(APPEND exports ${CMAKE_MATCH_2})
      set(SONDREL_BYTES_${CMAKE_MATCH_2} ${CMAKE_MATCH_3} PARENT_SCOPE)
      if(CMAKE_MATCH_1 STREQUAL "QUERY")
        list(APPEND queries ${CMAKE_MATCH_2})
        set(SONDREL_LABELS_${CMAKE_MATCH_2} "${CMAKE_MATCH_5}" PARENT_SCOPE)
      endif()
    endforeach()
  endforeach()
  if(NOT exports)
    message(FATAL_ERROR "${ARGN}: no entries")
  endif()
  set(SONDREL_EXPORTS ${exports} PARENT_SCOPE)
  set(SONDREL_QUERIES ${queries} PARENT_SCOPE)
endfunction()
