// Narrow texts in a double-byte ANSI code page (Korean, 949), which the
// program's environment chose at start-up (under wine: LC_ALL).

#include <gtest/gtest.h>

#include <string>

#include "text_encoding.h"
#include "win32.h"

namespace zuka {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(TextEncodingAcp, InvalidCharactersBecomeReplacementCharacters) {
  if (GetACP() != 949) GTEST_SKIP() << "ANSI code page " << GetACP() << ", not 949";
  struct Case {
    const char* narrow;
    std::string utf8;
  };
  const Case kCases[] = {
      {"\xB0\xA1 ok", "\xEA\xB0\x80 ok"},        // U+AC00
      {"a\xB0", "a" + kFffd},                    // lead byte at the end
      {"\xB0\x20z", kFffd + " z"},               // lead byte without a trail byte
      {"\xFF\xB0\xA1", kFffd + "\xEA\xB0\x80"},  // no character at all, then a valid one
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.narrow);
    EXPECT_EQ(NarrowToUtf8(test.narrow), test.utf8);
  }
}

}  // namespace
}  // namespace zuka
