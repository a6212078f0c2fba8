# Shared build helpers: warnings, version resources and test registration.

add_library(skribzuka_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(skribzuka_warnings INTERFACE -Wall -Wextra -Wconversion)
  if(SKRIBZUKA_WERROR)
    target_compile_options(skribzuka_warnings INTERFACE -Werror)
  endif()
endif()

# skribzuka_add_version_resource(<target> <description>
#     [FILE_VERSION a,b,c,d] [PRODUCT_VERSION a,b,c,d])
# Gives a Windows binary a version resource; does nothing elsewhere.  The
# versions default to the project's.
function(skribzuka_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "FILE_VERSION;PRODUCT_VERSION" "" ${ARGN})
  set(project_version "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  if(NOT ARG_FILE_VERSION)
    set(ARG_FILE_VERSION ${project_version})
  endif()
  if(NOT ARG_PRODUCT_VERSION)
    set(ARG_PRODUCT_VERSION ${project_version})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(RC_FILE_TYPE VFT_APP)
    set(RC_SUFFIX ".exe")
  else()
    set(RC_FILE_TYPE VFT_DLL)
    set(RC_SUFFIX ".dll")
  endif()
  set(RC_FILE_VERSION ${ARG_FILE_VERSION})
  set(RC_PRODUCT_VERSION ${ARG_PRODUCT_VERSION})
  string(REPLACE "," "." RC_FILE_VERSION_TEXT ${ARG_FILE_VERSION})
  string(REPLACE "," "." RC_PRODUCT_VERSION_TEXT ${ARG_PRODUCT_VERSION})
  set(RC_DESCRIPTION "${description}")
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(RC_ORIGINAL_NAME "${output_name}${RC_SUFFIX}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# skribzuka_use_client(<program> <client target>)
# Links the program's appender with another client library than the real one;
# the appender's link interface places it after the appender.
function(skribzuka_use_client program client)
  if(NOT TARGET ${client})
    message(FATAL_ERROR "skribzuka_use_client(${program}): no client library ${client}")
  endif()
  set_target_properties(${program} PROPERTIES SKRIBZUKA_CLIENT ${client})
endfunction()

# skribzuka_add_test(<name> SOURCES <files...> [LIBRARIES <libs...>]
#     [CLIENT <client target>] [ENVIRONMENT <VAR=value...>] [NO_GTEST_MAIN])
# A GoogleTest program registered with ctest; on the Windows build ctest runs
# it under wine through the cross-compiling emulator.  Every program links
# the shared test support (tests/support).  CLIENT: the client library the
# appender calls, in place of the real one.
function(skribzuka_add_test name)
  cmake_parse_arguments(ARG "NO_GTEST_MAIN" "CLIENT" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_CLIENT)
    skribzuka_use_client(${name} ${ARG_CLIENT})
  endif()
  if(ARG_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} SkribZUKA::test_support
    skribzuka_warnings)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# skribzuka_check_link_closure(<library>)
# Links the objects of a static library, with only what it declares it uses,
# into a shared library that may leave nothing undefined.  A use of a library
# the target does not declare, such as a subsystem calling into one that
# depends on it, then fails the build.  Sanitizer builds leave their runtime's symbols to the
# program, so the check runs in the plain builds.
function(skribzuka_check_link_closure library)
  if(SKRIBZUKA_SANITIZE)
    return()
  endif()
  set(check ${library}_link_check)
  add_library(${check} SHARED $<TARGET_OBJECTS:${library}>)
  target_link_libraries(${check} PRIVATE ${library})
  set_target_properties(${check} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link-check
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link-check
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link-check)
  if(NOT WIN32)
    target_link_options(${check} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()
