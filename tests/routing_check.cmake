# The system's objects, as the host links them, call none of the PC's own
# file, directory or console functions and define no main: the build renamed
# every such call to the host's routed one (platform/host/routing.syms). A
# call left over would reach the PC's disk past the cards.
execute_process(COMMAND ${NM} ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read the symbols of ${LIB}")
endif()
set(found "")
foreach(name fopen fopen64 freopen open open64 openat creat opendir fdopendir readdir readdir64
             closedir rewinddir remove rename unlink rmdir mkdir access stat stat64 lstat
             statvfs statvfs64 chdir getcwd printf iprintf vprintf puts putchar fputs fprintf)
  if(symbols MATCHES "\n +U ${name}\n")
    list(APPEND found "${name}")
  endif()
endforeach()
if(symbols MATCHES "\n[0-9a-f]+ T main\n")
  list(APPEND found "main (defined)")
endif()
if(found)
  message(FATAL_ERROR "the system calls the PC's own: ${found}")
endif()
if(NOT symbols MATCHES "U hostRouted[A-Za-z0-9]+\n")
  message(FATAL_ERROR "the system's calls were not renamed")
endif()
message(STATUS "every file, directory and console call of the system is routed")
