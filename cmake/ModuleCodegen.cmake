# How the module's own code is generated: the instruction set of the 32-bit
# Windows build, and link-time optimisation with direct calls into the
# libraries it imports.

# Every Windows release still supported runs only on processors with SSE2, so
# the 32-bit build assumes it, as the 64-bit one always does; the text split
# then takes its SSE2 path there too.  The callers of a Windows DLL promise a
# stack aligned to 4 bytes only: functions that keep SSE values on the stack
# realign it themselves.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-msse2 -mstackrealign)
endif()

# Thread-local variables of the shared libraries through TLS descriptors on
# x86-64 ELF: an access is one call that returns the variable's offset, as
# fast as the initial-exec model where the library's block went into the
# static TLS block, and still working where it did not.  (The initial-exec
# model would mark the library STATIC_TLS: loaded by dlopen into a process
# whose spare static TLS others have taken, it would fail to load at all.)
if(NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND
   CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mtls-dialect=gnu2 skribzuka_have_tls_descriptors)
  if(skribzuka_have_tls_descriptors)
    add_compile_options(-mtls-dialect=gnu2)
  endif()
endif()

# Link-time optimisation of the module's libraries in the optimised builds
# without sanitizers: each program or module that links them inlines across
# their files (the forwarding path calls a dozen small functions per event).
# With MinGW only the module's own DLL links them so: its linker, given
# typeinfo from LTO objects and from plain ones (a tool's or a test's),
# defines it twice.  There the libraries carry their plain code beside the
# LTO one, and every program links that plain code.
set(skribzuka_module_lto OFF)
if(NOT SKRIBZUKA_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT skribzuka_module_lto OUTPUT lto_message LANGUAGES CXX)
  if(NOT skribzuka_module_lto)
    message(STATUS "Link-time optimisation is not available: ${lto_message}")
  endif()
endif()

# skribzuka_module_codegen(<library>)
# For a library of the module: link-time optimisation where it is on, and on
# ELF platforms calls into the shared libraries through the GOT rather than
# through PLT stubs (-fno-plt: one indirect call instead of a call and a jump).
function(skribzuka_module_codegen library)
  if(skribzuka_module_lto)
    set_target_properties(${library} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
    if(MINGW)
      target_compile_options(${library} PRIVATE -ffat-lto-objects)
    endif()
  endif()
  if(NOT WIN32 AND NOT APPLE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${library} PRIVATE -fno-plt)
  endif()
endfunction()

if(MINGW AND skribzuka_module_lto)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fno-lto>")
endif()
