# Run at install time (install(CODE) of the runtime component): installs the
# DLLs of the MinGW toolchain that the shipped binaries import, directly or
# through one another.  A DLL belongs to the toolchain when the compiler knows
# a file of that name (-print-file-name); the system's DLLs and the project's
# own are not found that way and are left out.
#   SKRIBZUKA_RUNTIME_OBJDUMP   the toolchain's objdump
#   SKRIBZUKA_RUNTIME_COMPILER  the C++ compiler
#   SKRIBZUKA_RUNTIME_BINARIES  the shipped binaries, as built
#   SKRIBZUKA_RUNTIME_OBJCOPY   the toolchain's objcopy: the installed copies
#                               are stripped (the toolchain's carry their
#                               debug information, ten times their code)
#   SKRIBZUKA_RUNTIME_DESTINATIONS the folders under the install prefix
#                               that get a copy each (bin/ for the host,
#                               tools/ for the tools)

function(skribzuka_imported_dlls binary out)
  execute_process(COMMAND ${SKRIBZUKA_RUNTIME_OBJDUMP} -p ${binary}
    OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "runtime: ${SKRIBZUKA_RUNTIME_OBJDUMP} -p ${binary} failed: ${error}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(pending ${SKRIBZUKA_RUNTIME_BINARIES})
set(seen)
set(runtime)
while(pending)
  list(POP_FRONT pending binary)
  skribzuka_imported_dlls(${binary} names)
  foreach(name IN LISTS names)
    string(TOLOWER "${name}" key)
    list(FIND seen ${key} index)
    if(NOT index EQUAL -1)
      continue()
    endif()
    list(APPEND seen ${key})
    execute_process(COMMAND ${SKRIBZUKA_RUNTIME_COMPILER} -print-file-name=${name}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      list(APPEND runtime ${path})
      list(APPEND pending ${path})
    endif()
  endforeach()
endwhile()

if(NOT runtime)
  message(FATAL_ERROR "runtime: the shipped binaries import no DLL of the toolchain; "
    "expected at least its C++ library")
endif()
# Stripped once, into the first folder, and copied from there to the others: objcopy
# stamps each PE file it writes with the time, so two strips of one DLL differ.
list(POP_FRONT SKRIBZUKA_RUNTIME_DESTINATIONS first)
set(stripped)
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${first}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${first}" TYPE SHARED_LIBRARY FILES ${runtime})
foreach(path IN LISTS runtime)
  get_filename_component(name ${path} NAME)
  execute_process(COMMAND ${SKRIBZUKA_RUNTIME_OBJCOPY} --strip-unneeded "${destination}/${name}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "runtime: ${SKRIBZUKA_RUNTIME_OBJCOPY} --strip-unneeded ${name} failed")
  endif()
  list(APPEND stripped "${destination}/${name}")
endforeach()
foreach(folder IN LISTS SKRIBZUKA_RUNTIME_DESTINATIONS)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${folder}" TYPE SHARED_LIBRARY
    FILES ${stripped})
endforeach()
