#pragma once
// What makes a dump valid: on Windows a minidump ("MDMP") whose exception stream names a
// thread of its thread list and the crash's code; elsewhere a crash report file that names
// the signal and has at least one frame of the backtrace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool_runner.h"

inline std::uint32_t DumpWord(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

/// `code`: the crash's code as the record gives it; on Windows only an exception's is looked
/// for in the minidump (abort and an invalid parameter raise none).
inline void ExpectValidDump(const std::string& path, const std::string& code,
                            bool exception = true) {
  const std::string bytes = SkribToolTests::ReadFile(path);
#if defined(_WIN32)
  ASSERT_EQ(bytes.substr(0, 4), "MDMP") << path;
  constexpr std::uint32_t kThreadListStream = 3;
  constexpr std::uint32_t kExceptionStream = 6;
  constexpr std::size_t kThreadSize = 48;
  const std::uint32_t streams = DumpWord(bytes, 8);
  const std::uint32_t directory = DumpWord(bytes, 12);
  std::uint32_t crashingThread = 0;
  std::uint32_t exceptionCode = 0;
  bool haveException = false;
  std::vector<std::uint32_t> threads;
  for (std::uint32_t i = 0; i < streams; ++i) {
    const std::size_t entry = directory + 12 * static_cast<std::size_t>(i);
    const std::uint32_t type = DumpWord(bytes, entry);
    const std::uint32_t rva = DumpWord(bytes, entry + 8);
    if (type == kExceptionStream) {
      haveException = true;
      crashingThread = DumpWord(bytes, rva);
      exceptionCode = DumpWord(bytes, rva + 8);
    } else if (type == kThreadListStream) {
      const std::uint32_t count = DumpWord(bytes, rva);
      for (std::uint32_t t = 0; t < count; ++t)
        threads.push_back(DumpWord(bytes, rva + 4 + kThreadSize * t));
    }
  }
  ASSERT_TRUE(haveException) << "no exception stream in " << path;
  EXPECT_THAT(threads, ::testing::Contains(crashingThread)) << "the crashing thread is not listed";
  if (exception) {
    EXPECT_EQ(exceptionCode, static_cast<std::uint32_t>(std::strtoul(code.c_str(), nullptr, 16)));
  }
#else
  (void)exception;
  EXPECT_THAT(bytes, ::testing::HasSubstr("\nsignal: " + code + " ")) << path;
  EXPECT_THAT(bytes, ::testing::HasSubstr("backtrace of the crashing thread:\n"));
  EXPECT_THAT(bytes, ::testing::ContainsRegex("\\[0x\\w+\\]\n")) << "no frame";
  EXPECT_THAT(bytes, ::testing::HasSubstr("memory map:\n"));
#endif
}
