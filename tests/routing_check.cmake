# The system's objects, as the host links them, reference no outside name but
# the platform's own (the host's routed calls among them, after the build's
# renaming in platform/host/routing.syms) and the pure library calls below,
# and define no main. Any other call, such as truncate, realpath or a file
# stream, would reach the PC's disk past the cards: it is named here.
#   cmake -DNM=nm -DLIB=<archive> [-DBELOW=<archives of the layers below>]
#         -DPLATFORM=<platform archive> -P routing_check.cmake
cmake_minimum_required(VERSION 3.25)
set(LIBRARY_CALLS
  # memory and strings
  calloc free malloc memchr memcmp memcpy memset strchr strcmp strcpy strerror strlen strncmp
  strnlen strrchr
  # a FILE* the platform's routed fopen gave
  clearerr fclose ferror fread fseek ftell fwrite setvbuf
  # formatting, numbers and the clock
  snprintf rand srand time
  __errno_location)
# What the compiler's code calls of its runtime: the sanitizers'
# instrumentation, and the unwinder's cleanups that an unoptimised build keeps.
set(RUNTIME_PREFIXES __asan_ __ubsan_ __sanitizer_)
set(RUNTIME_CALLS __gxx_personality_v0 _Unwind_Resume)
if(WINDOWS)
  # mingw's names of the same: errno and time through the import table,
  # snprintf's inline body, stdout for printf's (whose output call the build
  # renames), the runtime's constructors call from a main, SEH unwinding,
  # the stack probe.
  list(APPEND LIBRARY_CALLS __imp__errno __imp__time64 __mingw_vsnprintf __imp___acrt_iob_func)
  list(APPEND RUNTIME_CALLS __main __gxx_personality_seh0 ___chkstk_ms)
endif()

function(_symbols archive defined_out undefined_out)
  execute_process(COMMAND ${NM} -P ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE failed
    ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "cannot read the symbols of ${archive}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [UwvA-Za-z]" entries "${listing}")
  set(defined "")
  set(undefined "")
  foreach(entry ${entries})
    string(STRIP "${entry}" entry)
    string(REGEX REPLACE " .*" "" name "${entry}")
    string(REGEX REPLACE ".* " "" type "${entry}")
    if(type STREQUAL "U" OR type STREQUAL "w" OR type STREQUAL "v")
      list(APPEND undefined ${name})
    else()
      list(APPEND defined ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES defined)
  list(REMOVE_DUPLICATES undefined)
  set(${defined_out} "${defined}" PARENT_SCOPE)
  set(${undefined_out} "${undefined}" PARENT_SCOPE)
endfunction()

_symbols(${LIB} defined undefined)
foreach(archive ${BELOW})
  _symbols(${archive} below unused)
  list(APPEND defined ${below})
endforeach()
_symbols(${PLATFORM} platform unused)

set(refused "")
foreach(name ${undefined})
  if(name IN_LIST defined OR name IN_LIST LIBRARY_CALLS OR name IN_LIST RUNTIME_CALLS)
    continue()
  endif()
  # The platform's functions, but none of the host's own helpers: of those
  # only the routed calls.
  if(name IN_LIST platform AND NOT name MATCHES "^(host|_Z[0-9]+host)" OR
     name MATCHES "^(__imp_)?hostRouted")
    continue()
  endif()
  set(runtime FALSE)
  foreach(prefix ${RUNTIME_PREFIXES})
    string(FIND "${name}" "${prefix}" at)
    if(at EQUAL 0)
      set(runtime TRUE)
    endif()
  endforeach()
  if(NOT runtime)
    list(APPEND refused ${name})
  endif()
endforeach()
if("main" IN_LIST defined)
  list(APPEND refused "main (defined)")
endif()
if(refused)
  list(SORT refused)
  list(JOIN refused "\n  " shown)
  message(FATAL_ERROR "the system references names it is not allowed:\n  ${shown}")
endif()
list(FILTER undefined INCLUDE REGEX "^hostRouted")
if(NOT undefined)
  message(FATAL_ERROR "the system's calls were not renamed")
endif()
message(STATUS "the system references only the platform and the allowed library calls")
