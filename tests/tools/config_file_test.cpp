// The configuration-file library of skrib-params: Key=Value lines as they stand.

#include "config_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

using SkribTools::ConfigError;
using SkribTools::ConfigFile;

// Each text is parsed into a fresh ConfigFile, and both the pairs, in file order, and the name are
// compared. A failed parse ends the test at once, because the pairs and the name mean something
// only after ParseConfig has returned true.
TEST(ConfigFile, ParsesLinesAsTheyStand) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string name;
  };
  const Case cases[] = {
      {"LF and CR LF", "a=1\nb=2\r\nc=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, ""},
      {"split at the first '='", "k=v=w\n", {{"k", "v=w"}}, ""},
      {"blanks kept", " k = v \n", {{" k ", " v "}}, ""},
      {"lone CR inside a line kept", "k=a\rb\n", {{"k", "a\rb"}}, ""},
      {"CR only before LF is a line end", "k=v\r\r\n", {{"k", "v\r"}}, ""},
      {"comments and empty lines skipped", "#x\n\n\r\n# y=1\nk=v\n", {{"k", "v"}}, ""},
      {"name line first", "# name: my name\nk=v\n", {{"k", "v"}}, "my name"},
      {"name line later is a comment", "k=v\n# name: late\n", {{"k", "v"}}, ""},
      {"empty text", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigFile config;
    ConfigError error;
    ASSERT_TRUE(SkribTools::ParseConfig(c.text, config, error)) << error.what;
    EXPECT_EQ(config.pairs, c.pairs);
    EXPECT_EQ(config.name, c.name);
  }
}

TEST(ConfigFile, LineWithoutEqualsFailsWithItsNumber) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"nothing", 1}, {"a=1\r\n\r\n   \r\n", 3}, {"a=1\n#c\n\nb\n", 4}};
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    ConfigFile config;
    ConfigError error;
    EXPECT_FALSE(SkribTools::ParseConfig(text, config, error));
    EXPECT_EQ(error.where, line);
  }
}

}  // namespace
