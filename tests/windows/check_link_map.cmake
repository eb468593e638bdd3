# Fails when the DLL's link map shows any of the C++ runtime's exception
# support: the module is built without exceptions, and a static runtime that
# brings it in anyway leaves threads, TLS slots and heap behind on unload.
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "no link map at ${MAP}")
endif()
file(READ "${MAP}" map)
foreach(mark eh_alloc.o eh_throw.o eh_personality.o __cxa_throw __cxa_allocate_exception
        __cxa_begin_catch __gxx_personality _Unwind_RaiseException _Unwind_Resume)
  string(FIND "${map}" "${mark}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the DLL links exception support: '${mark}' in ${MAP}")
  endif()
endforeach()
message(STATUS "no exception support in ${MAP}")
