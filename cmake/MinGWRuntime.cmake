# Copies the MinGW runtime DLLs next to the programs, so that they run under
# wine without extra paths and exceptions cross DLL boundaries through the one
# shared runtime.
# SKRIBZUKA_MINGW_RUNTIME_DLLS: the DLLs of the i686 posix-thread DWARF-2
# toolchain that the binaries import (also printed by skrib-params --build-info).
set(SKRIBZUKA_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
foreach(dll IN LISTS SKRIBZUKA_MINGW_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "MinGW runtime ${dll} not found (asked ${CMAKE_CXX_COMPILER})")
  endif()
  file(COPY ${path} DESTINATION ${CMAKE_BINARY_DIR}/bin)
endforeach()

# Tests run under wine with a prefix of this build tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run;${CMAKE_BINARY_DIR}/wineprefix)
