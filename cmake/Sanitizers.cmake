# SKRIBZUKA_SANITIZE: the sanitizers every target of the tree is built with,
# as the compiler's -fsanitize list ("address,undefined", "thread"); empty for
# none.  With SKRIBZUKA_BUILD_FUZZ the tree is also instrumented for libFuzzer
# (fuzzer-no-link); only the fuzz targets link libFuzzer itself.  Other files
# ask SKRIBZUKA_SANITIZE, never the compiler flags.

set(SKRIBZUKA_SANITIZE "" CACHE STRING
  "Sanitizers to build with, as a -fsanitize list (address,undefined or thread); empty for none")

if(SKRIBZUKA_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SKRIBZUKA_BUILD_FUZZ needs clang, which brings libFuzzer")
  endif()
  if(NOT SKRIBZUKA_SANITIZE MATCHES "address")
    message(FATAL_ERROR "SKRIBZUKA_BUILD_FUZZ needs SKRIBZUKA_SANITIZE with address")
  endif()
endif()

if(SKRIBZUKA_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR WIN32)
    message(FATAL_ERROR "SKRIBZUKA_SANITIZE needs g++ or clang on Linux")
  endif()
  if(NOT SKRIBZUKA_SANITIZE MATCHES "^(address|undefined|thread|leak)(,(address|undefined|thread|leak))*$")
    message(FATAL_ERROR "SKRIBZUKA_SANITIZE: '${SKRIBZUKA_SANITIZE}' is not a list of address, undefined, thread and leak")
  endif()
  set(sanitize_compile ${SKRIBZUKA_SANITIZE})
  if(SKRIBZUKA_BUILD_FUZZ)
    set(sanitize_compile fuzzer-no-link,${SKRIBZUKA_SANITIZE})
  endif()
  # A finding ends the program, so that ctest and the fuzzers see it.
  add_compile_options(-fsanitize=${sanitize_compile} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SKRIBZUKA_SANITIZE})
endif()
