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
    set(SKRIBZUKA_RUNTIME_DESTINATION [[${SKRIBZUKA_INSTALL_BINDIR}]])
    include([[${PROJECT_SOURCE_DIR}/cmake/InstallMinGWRuntime.cmake]])"
    COMPONENT runtime)
endif()

# The documents, the folder docs/ as a whole, and the example configurations
# and events the demo replays.
install(FILES README.md CHANGELOG.md DESTINATION ${SKRIBZUKA_INSTALL_DOCDIR} COMPONENT docs)
# Read at install time: whatever docs/ holds then ships.
install(DIRECTORY docs DESTINATION ${SKRIBZUKA_INSTALL_DOCDIR} COMPONENT docs OPTIONAL)
install(DIRECTORY examples DESTINATION ${SKRIBZUKA_INSTALL_DOCDIR} COMPONENT docs)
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
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${SKRIBZUKA_INSTALL_LIBDIR})
include(CPack)
