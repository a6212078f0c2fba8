// The file version of the running test program, read through the platform's
// version resource.  Built into several programs: EXPECTED_FILE_VERSION names
// the file version of the program's own resource; without it the program has
// none to be read.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appender_settings.h"

namespace {

#ifdef EXPECTED_FILE_VERSION

TEST(ExecutableVersion, GivesFileVersionOfTheRunningProgram) {
  char buffer[kExecutableVersionBufferSize];
  ASSERT_TRUE(GetExecutableVersion(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, EXPECTED_FILE_VERSION);
}

TEST(ExecutableVersion, CutsTextToTheBufferAndTerminatesIt) {
  const std::string full = EXPECTED_FILE_VERSION;
  constexpr char kGuard = '#';
  constexpr std::size_t kGuardSize = 8;
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{4}, full.size(),
                           full.size() + 1, full.size() + 2}) {
    SCOPED_TRACE("buffer size " + std::to_string(size));
    // The guard bytes are real storage behind the size passed in, so a write past that size shows
    // up as a changed '#'.
    std::vector<char> buffer(size + kGuardSize, kGuard);
    ASSERT_TRUE(GetExecutableVersion(buffer.data(), size));
    // One place goes to the terminator: size 4 keeps three characters, size 1 leaves an empty
    // string.
    std::size_t kept = size - 1 < full.size() ? size - 1 : full.size();
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, kept));
    for (std::size_t i = size; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kGuard) << "written past the buffer at " << i;
    }
  }
}

TEST(AppenderSettings, FillDefaultsTakesTheExecutablesFileVersion) {
  AppenderSettings settings;
  settings.FillDefaults();
  EXPECT_EQ(settings.version, EXPECTED_FILE_VERSION);

  AppenderSettings configured;
  // Set before FillDefaults, to show that a configured version is not replaced.
  configured.ApplyParameter("Version", "9.9");
  configured.FillDefaults();
  EXPECT_EQ(configured.version, "9.9");
}

#else

TEST(ExecutableVersion, NoneWithoutVersionResource) {
  char buffer[kExecutableVersionBufferSize] = "untouched";
  EXPECT_FALSE(GetExecutableVersion(buffer, sizeof buffer));
}

TEST(AppenderSettings, FillDefaultsGivesUnknownVersionWithoutVersionResource) {
  AppenderSettings settings;
  settings.FillDefaults();
  EXPECT_EQ(settings.version, "0.0.0.0");
}

#endif

TEST(ExecutableVersion, RefusesBufferWithoutRoomForTerminator) {
  char buffer[1] = {'#'};
  // The array does have one byte, so a terminator written despite size 0 would be noticed.
  EXPECT_FALSE(GetExecutableVersion(buffer, 0));
  EXPECT_EQ(buffer[0], '#');
  EXPECT_FALSE(GetExecutableVersion(nullptr, 16));
}

}  // namespace
