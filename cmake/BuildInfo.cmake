# SKRIBZUKA_BUILD_INFO: what `skrib-params --build-info` prints after the
# version, so that a host team can compare the compiler that built the
# binaries with its own (docs/windows.md).  Lines:
#   compiler: the first line of `COMPILER -v` that names its version, as the
#             compiler prints it, and the target it builds for
#   threads:  the thread model (`Thread model:` of `COMPILER -v`)
#   exceptions: the exception model the compiler's predefined macros show
#             (sjlj, seh, or dwarf-2: table-driven unwinding)
#   runtime:  (MinGW) the runtime DLLs the binaries import
#   hardening: the protections of cmake/Hardening.cmake, or "none"

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -v
  OUTPUT_VARIABLE compiler_out ERROR_VARIABLE compiler_err RESULT_VARIABLE compiler_status)
set(compiler_v "${compiler_out}${compiler_err}")
set(compiler_line "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
if(compiler_v MATCHES "(^|\n)([^\n]* version [^\n]*)")
  string(STRIP "${CMAKE_MATCH_2}" compiler_line)
endif()
set(compiler_target "")
if(compiler_v MATCHES "(^|\n)Target: ([^\n]*)")
  set(compiler_target "${CMAKE_MATCH_2}")
endif()
set(thread_model "unknown")
if(compiler_v MATCHES "(^|\n)Thread model: ([^\n]*)")
  set(thread_model "${CMAKE_MATCH_2}")
endif()

file(WRITE ${CMAKE_BINARY_DIR}/build-info/empty.cpp "")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dM -E ${CMAKE_BINARY_DIR}/build-info/empty.cpp
  OUTPUT_VARIABLE macros ERROR_QUIET)
if(macros MATCHES "__USING_SJLJ_EXCEPTIONS__")
  set(exception_model "sjlj (setjmp/longjmp)")
elseif(macros MATCHES "#define __SEH__ ")
  set(exception_model "seh")
elseif(macros MATCHES "__GCC_HAVE_DWARF2_CFI_ASM")
  set(exception_model "dwarf-2 (table-driven unwinding)")
else()
  set(exception_model "unknown")
endif()

set(SKRIBZUKA_BUILD_INFO "compiler: ${compiler_line}")
if(compiler_target)
  string(APPEND SKRIBZUKA_BUILD_INFO ", target ${compiler_target}")
endif()
string(APPEND SKRIBZUKA_BUILD_INFO "\nthreads: ${thread_model}\nexceptions: ${exception_model}")
if(MINGW)
  list(JOIN SKRIBZUKA_MINGW_RUNTIME_DLLS " " runtime)
  string(APPEND SKRIBZUKA_BUILD_INFO "\nruntime: ${runtime}")
endif()
string(APPEND SKRIBZUKA_BUILD_INFO "\nhardening: ${SKRIBZUKA_HARDENING_SUMMARY}")

# As a C string literal for the generated header.
string(REPLACE "\\" "\\\\" SKRIBZUKA_BUILD_INFO_LITERAL "${SKRIBZUKA_BUILD_INFO}")
string(REPLACE "\"" "\\\"" SKRIBZUKA_BUILD_INFO_LITERAL "${SKRIBZUKA_BUILD_INFO_LITERAL}")
string(REPLACE "\n" "\\n" SKRIBZUKA_BUILD_INFO_LITERAL "${SKRIBZUKA_BUILD_INFO_LITERAL}")
