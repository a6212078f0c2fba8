# Included last by the top CMakeLists.txt, once every shipped target has called
# skribzuka_install(): the runtime and docs components, and CPack.  The
# packages: a ZIP for Windows, a .tar.gz and a .deb for Linux, each holding
# the components module, client, tools, runtime (Windows) and docs in one
# package; scripts/package makes them and the debug archive beside them.

get_property(shipped GLOBAL PROPERTY SKRIBZUKA_SHIPPED_TARGETS)

if(WIN32)
  set(binaries)
  foreach(target IN LISTS shipped)
    list(APPEND binaries "$<TARGET_FILE:${target}>")
  endforeach()
  install(CODE "
    set(SKRIBZUKA_RUNTIME_OBJDUMP [[${CMAKE_OBJDUMP}]])
    set(SKRIBZUKA_RUNTIME_OBJCOPY [[${CMAKE_OBJCOPY}]])
    set(SKRIBZUKA_RUNTIME_COMPILER [[${CMAKE_CXX_COMPILER}]])
    set(SKRIBZUKA_RUNTIME_BINARIES [[${binaries}]])
    set(SKRIBZUKA_RUNTIME_DESTINATIONS [[${SKRIBZUKA_INSTALL_BINDIR};${SKRIBZUKA_INSTALL_TOOLSDIR}]])
    include([[${PROJECT_SOURCE_DIR}/cmake/InstallMinGWRuntime.cmake]])"
    COMPONENT runtime)
endif()

# The documents, the folder docs/ as a whole, and the example configurations
# and events the demo replays.
install(FILES README.md CHANGELOG.md DESTINATION ${SKRIBZUKA_INSTALL_DOCDIR} COMPONENT docs)
# Read at install time: whatever docs/ holds then ships.
install(DIRECTORY docs DESTINATION ${SKRIBZUKA_INSTALL_DOCDIR} COMPONENT docs OPTIONAL)
install(DIRECTORY examples/ DESTINATION ${SKRIBZUKA_INSTALL_EXAMPLESDIR} COMPONENT docs)
if(WIN32)
  # The zip's first page: what to copy where.
  configure_file(cmake/README-win32.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT docs)
endif()
if(NOT WIN32)
  # What a Debian package must carry in its documentation folder.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(debian ${PROJECT_BINARY_DIR}/debian)
  configure_file(cmake/debian-changelog.in ${debian}/changelog @ONLY)
  find_program(SKRIBZUKA_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${debian}/changelog.gz
    COMMAND ${SKRIBZUKA_GZIP} -9nf -k ${debian}/changelog
    DEPENDS ${debian}/changelog VERBATIM)
  add_custom_target(skribzuka_debian_changelog ALL DEPENDS ${debian}/changelog.gz)
  install(FILES cmake/debian-copyright RENAME copyright
    DESTINATION ${SKRIBZUKA_INSTALL_DOCDIR} COMPONENT docs)
  install(FILES ${debian}/changelog.gz DESTINATION ${SKRIBZUKA_INSTALL_DOCDIR} COMPONENT docs)
  # The user's page of the installed package: what lies where, how a host
  # loads the module, how gdb finds the debug files.
  configure_file(cmake/README.Debian.in ${debian}/README.Debian @ONLY)
  install(FILES ${debian}/README.Debian DESTINATION ${SKRIBZUKA_INSTALL_DOCDIR} COMPONENT docs)

  # The tools' manual pages, made by help2man from their --help and
  # --version.  The tool runs by its bare name from its folder, so that its
  # usage line names it as a user types it.
  if(SKRIBZUKA_BUILD_TOOLS)
    find_program(SKRIBZUKA_HELP2MAN help2man)
    if(SKRIBZUKA_HELP2MAN)
      set(pages)
      foreach(tool_and_name IN ITEMS
          "skrib-params|encode, decode and check the module's configuration messages"
          "skribzuka-replay|replay logging events through the module's appender"
          "zuka-collect|print the syslog records that reach it by UDP and TCP")
        string(REPLACE "|" ";" tool_and_name "${tool_and_name}")
        list(GET tool_and_name 0 tool)
        list(GET tool_and_name 1 what)
        set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
        add_custom_command(OUTPUT ${page}.gz
          COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${tool}>:$ENV{PATH}"
            ${SKRIBZUKA_HELP2MAN} --no-info --section=1 --name=${what}
            "--source=SkribZUKA ${PROJECT_VERSION}" --output=${page} ${tool}
          COMMAND ${SKRIBZUKA_GZIP} -9nf ${page}
          DEPENDS ${tool} VERBATIM)
        list(APPEND pages ${page}.gz)
      endforeach()
      add_custom_target(skribzuka_manual_pages ALL DEPENDS ${pages})
      install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT docs)
    else()
      message(WARNING "help2man not found: the packages get no manual pages (scripts/setup package)")
    endif()
  endif()
endif()

set(CPACK_PACKAGE_NAME SkribZUKA)
set(CPACK_PACKAGE_VENDOR "SkribZUKA developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION} for the Skrib logging framework")
set(CPACK_PACKAGE_CONTACT "SkribZUKA developers <skribzuka@example.org>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES OFF)
set(components module client tools docs)
if(WIN32)
  list(APPEND components runtime)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()
# One package of those components: each installed in turn into one tree.
# The debug archive is the same with the debug component alone
# (scripts/package).
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component IN LISTS components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${PROJECT_BINARY_DIR} ${PROJECT_NAME} ${component} /)
endforeach()

set(CPACK_DEBIAN_PACKAGE_NAME skribzuka)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The SkribZUKA module and its ZUKAAppender, the stand-in client library it
forwards events through, the replay and collector tools, and their
documentation.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries are private (lib/skribzuka, found through the RUNPATHs of
# what uses them): the loader's cache has no part in them, so the package
# needs no ldconfig in postinst and postrm.  CPack would write those scripts
# for any library under usr/lib; naming maintainer scripts of our own stops
# it, and as these files do not exist, none is added.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/no-maintainer-scripts/postinst
  ${PROJECT_BINARY_DIR}/debian/no-maintainer-scripts/postrm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${SKRIBZUKA_INSTALL_LIBDIR})
include(CPack)
