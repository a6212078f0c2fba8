# Settings, executable version and appender lifecycle tests.

skribzuka_add_test(appender_settings_test
  SOURCES settings_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)

skribzuka_add_test(appender_lifecycle_test
  SOURCES lifecycle_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)

# The same version tests run in three programs: two carry a version resource
# whose file and product versions differ, one carries none.  On Windows the
# programs with a resource expect its file version; elsewhere every program
# expects none.
skribzuka_add_test(appender_executable_version_test
  SOURCES executable_version_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)
skribzuka_add_version_resource(appender_executable_version_test "Executable version test"
  FILE_VERSION 1,2,3,4 PRODUCT_VERSION 5,6,7,8)

skribzuka_add_test(appender_executable_version_high_test
  SOURCES executable_version_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)
skribzuka_add_version_resource(appender_executable_version_high_test
  "Executable version test, parts above 32767"
  FILE_VERSION 65535,40000,32768,65534 PRODUCT_VERSION 1,1,1,1)

skribzuka_add_test(appender_executable_version_none_test
  SOURCES executable_version_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)

if(WIN32)
  target_compile_definitions(appender_executable_version_test PRIVATE
    EXPECTED_FILE_VERSION="1.2.3.4")
  target_compile_definitions(appender_executable_version_high_test PRIVATE
    EXPECTED_FILE_VERSION="65535.40000.32768.65534")
endif()
