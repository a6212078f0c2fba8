# SKRIBZUKA_HARDEN (default ON): every binary of the tree is built with the
# usual protections against memory-corruption exploits.
#   -fstack-protector-strong  a canary in each function with an array or an
#                             address-taken local; __stack_chk_fail ends the
#                             process when it was overwritten
#   -D_FORTIFY_SOURCE=2       checked variants of the C library's copies and
#                             formats where the compiler knows the buffer's
#                             size; only in optimised builds without
#                             sanitizers (it needs the optimiser, warns at
#                             -O0 and gets in the way of the sanitizers'
#                             own interceptors)
#   ELF: -z relro -z now      the relocated data, GOT included, read-only
#                             once loaded, every symbol bound at start-up;
#                             programs position-independent (-fPIE, -pie)
#   PE:                       the linker's defaults DYNAMIC_BASE and NX_COMPAT
#                             stay; the stack protector's runtime (libssp) is
#                             linked statically into each binary, so that no
#                             libssp-0.dll joins the DLLs a host ships (each
#                             DLL then keeps a guard value of its own, seeded
#                             at its load)
# OFF builds without any of it: scripts/bench builds so once to show the
# cost.  Other files ask SKRIBZUKA_HARDEN, never the flags.

option(SKRIBZUKA_HARDEN "Build with the stack protector, _FORTIFY_SOURCE and, on ELF, RELRO and BIND_NOW" ON)

# SKRIBZUKA_HARDENING_SUMMARY: the protections in one line, for --build-info.
set(SKRIBZUKA_HARDENING_SUMMARY "none")
if(SKRIBZUKA_HARDEN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-fstack-protector-strong)
  set(SKRIBZUKA_HARDENING_SUMMARY "-fstack-protector-strong")
  if(NOT SKRIBZUKA_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    # -U first: some compilers define a level of their own.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    string(APPEND SKRIBZUKA_HARDENING_SUMMARY " -D_FORTIFY_SOURCE=2")
  endif()
  if(WIN32)
    string(APPEND SKRIBZUKA_HARDENING_SUMMARY " (libssp linked statically), DYNAMIC_BASE, NX_COMPAT")
    # The standard libraries come last on the link line, after every object,
    # so the static archive resolves the protector's symbols before the
    # driver's own -lssp would import them from libssp-0.dll.
    string(APPEND CMAKE_C_STANDARD_LIBRARIES " -Wl,-Bstatic -lssp -Wl,-Bdynamic")
    string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -Wl,-Bstatic -lssp -Wl,-Bdynamic")
  else()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
    string(APPEND SKRIBZUKA_HARDENING_SUMMARY " -z relro -z now -pie")
    # With CMAKE_POSITION_INDEPENDENT_CODE on, programs are then linked -pie.
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES C CXX)
  endif()
endif()
