#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tubra.h"
#include "tubra_testing.h"

namespace {

struct StreamDeleter {
  void operator()(Tubra::_THandle* handle) const { Tubra::DestroyHandle(handle); }
};
using Stream = std::unique_ptr<Tubra::_THandle, StreamDeleter>;

TEST(Stream, ReadConsumesPeekDoesNot) {
  Stream stream(Tubra::CreateHandle());
  ASSERT_EQ(Tubra::Write(stream.get(), "abcdef", 6), 6);
  char buffer[8] = {};
  EXPECT_EQ(Tubra::Peek(stream.get(), buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(Tubra::Read(stream.get(), buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(Tubra::GetLength(stream.get()), 2);
  EXPECT_EQ(Tubra::Read(stream.get(), buffer, 4), 2) << "a short read delivers what is left";
  EXPECT_EQ(Tubra::Read(stream.get(), buffer, 4), 0);
}

TEST(Stream, CloneIsIndependentAndStartsAtTheUnreadContent) {
  Stream stream(Tubra::CreateHandle());
  Tubra::Write(stream.get(), "xyz", 3);
  Stream copy(Tubra::Clone(stream.get()));
  ASSERT_NE(copy, nullptr);
  char buffer[3];
  EXPECT_EQ(Tubra::Read(copy.get(), buffer, 3), 3);
  EXPECT_EQ(Tubra::GetLength(stream.get()), 3);
}

TEST(Stream, ClearEmptiesAndMemoryIsWritable) {
  Stream stream(Tubra::CreateHandle());
  Tubra::Write(stream.get(), "old", 3);
  EXPECT_TRUE(Tubra::Clear(stream.get()));
  EXPECT_EQ(Tubra::GetLength(stream.get()), 0);
  EXPECT_EQ(Tubra::GetXMemory(stream.get()), nullptr);
  Tubra::Write(stream.get(), "new", 4);
  auto* text = reinterpret_cast<char*>(Tubra::GetXMemory(stream.get()));
  ASSERT_NE(text, nullptr);
  text[1] = '\0';
  EXPECT_STREQ(text, "n");
}

TEST(Stream, BadArgumentsTakeNothing) {
  Stream stream(Tubra::CreateHandle());
  EXPECT_EQ(Tubra::Write(stream.get(), "a", -1), 0);
  EXPECT_EQ(Tubra::Write(nullptr, "a", 1), 0);
  char buffer[1];
  EXPECT_EQ(Tubra::Read(stream.get(), buffer, -5), 0);
  EXPECT_EQ(Tubra::Clone(nullptr), nullptr);
}

TEST(StreamTesting, CountsHandlesAndInjectsFaults) {
  int before = Tubra::Testing::LiveHandles();
  Stream stream(Tubra::CreateHandle());
  EXPECT_EQ(Tubra::Testing::LiveHandles(), before + 1);
  Tubra::Testing::SetWriteLimit(stream.get(), 3);
  EXPECT_EQ(Tubra::Write(stream.get(), "abcde", 5), 3);
  EXPECT_EQ(Tubra::Write(stream.get(), "f", 1), 0);
  Tubra::Testing::FailClones(1);
  EXPECT_EQ(Tubra::Clone(stream.get()), nullptr);
  Stream copy(Tubra::Clone(stream.get()));
  EXPECT_NE(copy, nullptr);
  stream.reset();
  copy.reset();
  EXPECT_EQ(Tubra::Testing::LiveHandles(), before);
}

}  // namespace
