# Installation: where each kind of file goes (Windows: bin/ what a host
# ships, tools/ the rest), the separate debug files of
# release builds, and skribzuka_install(), which the folder of each shipped
# target calls.  Components: module (the module library), client (the
# stand-in client library), tools (the tools and the stand-in framework
# libraries the replay tool hosts the module on), runtime (the MinGW DLLs the
# others import), docs; debug holds the debug files and ships in an archive
# of its own.

if(WIN32)
  # A Windows program finds its DLLs beside it.  bin/ holds exactly what a
  # host ships (the module, the client, the runtime DLLs); tools/ the tools
  # with the stand-ins they host the module on and a copy of the runtime
  # they need to start.  The replay tool loads the module from bin/ by its
  # path, and the module's own imports are found there.
  set(SKRIBZUKA_INSTALL_BINDIR bin)
  set(SKRIBZUKA_INSTALL_LIBDIR bin)
  set(SKRIBZUKA_INSTALL_TOOLSDIR tools)
  set(SKRIBZUKA_INSTALL_DOCDIR doc)
  set(SKRIBZUKA_INSTALL_EXAMPLESDIR examples)
else()
  include(GNUInstallDirs)
  set(SKRIBZUKA_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  # The module is loaded by its path and the stand-ins through the RUNPATH of
  # what links them, never from the system's search path: a private folder.
  set(SKRIBZUKA_INSTALL_LIBDIR lib/skribzuka)
  set(SKRIBZUKA_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/skribzuka)
  set(SKRIBZUKA_INSTALL_EXAMPLESDIR ${SKRIBZUKA_INSTALL_DOCDIR}/examples)
endif()

# Release builds ship stripped binaries; what was stripped stays in
# <file>.debug beside each, named by the binary's .gnu_debuglink, so that a
# debugger given the debug archive reads a crash from the field.  On Linux
# the debug archive also holds lib/debug/.build-id/xx/yyyy.debug, a link to
# that file by the binary's build ID, the layout gdb searches in its
# debug-file-directory.  Sanitizer
# builds are not shipped and keep everything.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" AND NOT SKRIBZUKA_SANITIZE)
  set(split_default ON)
else()
  set(split_default OFF)
endif()
option(SKRIBZUKA_SPLIT_DEBUG
  "Strip the shipped binaries after linking, keeping their debug information in <file>.debug"
  ${split_default})
if(SKRIBZUKA_SPLIT_DEBUG)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "SKRIBZUKA_SPLIT_DEBUG needs objcopy (CMAKE_OBJCOPY)")
  endif()
  # Release has no debug information of its own to keep.
  string(APPEND CMAKE_C_FLAGS_RELEASE " -g")
  string(APPEND CMAKE_CXX_FLAGS_RELEASE " -g")
endif()

# skribzuka_install(<target> COMPONENT <component>)
# Installs a shipped program or library: programs to the bin folder, libraries
# to the library folder, each finding the libraries through a RUNPATH
# relative to itself.  With SKRIBZUKA_SPLIT_DEBUG the binary is stripped
# after its link and its debug file goes to the debug component.
function(skribzuka_install target)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    message(FATAL_ERROR "skribzuka_install(${target}): COMPONENT is required")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(destination ${SKRIBZUKA_INSTALL_BINDIR})
    set(strip --strip-all)
  else()
    set(destination ${SKRIBZUKA_INSTALL_LIBDIR})
    set(strip --strip-unneeded)
  endif()
  if(WIN32 AND ARG_COMPONENT STREQUAL "tools")
    set(destination ${SKRIBZUKA_INSTALL_TOOLSDIR})
  endif()
  if(NOT WIN32)
    file(RELATIVE_PATH libraries /${destination} /${SKRIBZUKA_INSTALL_LIBDIR})
    if(libraries STREQUAL "")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    else()
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${libraries}")
    endif()
  endif()
  # A Windows DLL's import library is for linking against it: not shipped.
  install(TARGETS ${target}
    RUNTIME DESTINATION ${destination} COMPONENT ${ARG_COMPONENT}
    LIBRARY DESTINATION ${destination} COMPONENT ${ARG_COMPONENT}
    ARCHIVE DESTINATION lib COMPONENT devel EXCLUDE_FROM_ALL)
  set_property(GLOBAL APPEND PROPERTY SKRIBZUKA_SHIPPED_TARGETS ${target})
  if(SKRIBZUKA_SPLIT_DEBUG)
    set(file $<TARGET_FILE:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
      COMMAND ${CMAKE_OBJCOPY} ${strip} --add-gnu-debuglink=${file}.debug ${file}
      VERBATIM)
    install(FILES ${file}.debug DESTINATION ${destination} COMPONENT debug EXCLUDE_FROM_ALL)
    if(NOT WIN32)
      # Where debuggers look by the binary's build ID:
      # lib/debug/.build-id/xx/yyyy.debug, a link to the file above.
      install(CODE "
        execute_process(COMMAND [[${CMAKE_READELF}]] -n [[${file}]]
          OUTPUT_VARIABLE notes RESULT_VARIABLE status)
        if(NOT status EQUAL 0 OR NOT notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
          message(FATAL_ERROR \"debug: no build ID in ${file} (linked without --build-id?)\")
        endif()
        set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}/\${CMAKE_MATCH_2}.debug\")
        get_filename_component(name [[${file}]] NAME)
        message(STATUS \"Installing: \${link}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}\")
        file(CREATE_LINK \"../../../../${destination}/\${name}.debug\" \"\${link}\" SYMBOLIC)"
        COMPONENT debug EXCLUDE_FROM_ALL)
    endif()
  endif()
endfunction()
