/*
 * Exercises the stream functions through the owning Stream wrapper: consuming against
 * non-consuming reads, cloning, clearing, direct memory access, refused arguments and the fault
 * switches of Tubra::Testing. Each test creates its own handle, so stream contents never carry
 * over between tests. The count of live handles belongs to no single stream, so it is compared
 * with a value taken at the start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_streams.h"
#include "tubra.h"
#include "tubra_testing.h"

namespace {

using test_support::Stream;

TEST(Stream, ReadConsumesPeekDoesNot) {
  Stream stream(Tubra::CreateHandle());
  ASSERT_EQ(Tubra::Write(stream.Get(), "abcdef", 6), 6);
  char buffer[8] = {};
  EXPECT_EQ(Tubra::Peek(stream.Get(), buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(Tubra::Read(stream.Get(), buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // Six bytes written less the four read leave two; the peeked two were not taken off.
  EXPECT_EQ(Tubra::GetLength(stream.Get()), 2);
  EXPECT_EQ(Tubra::Read(stream.Get(), buffer, 4), 2) << "a short read delivers what is left";
  EXPECT_EQ(Tubra::Read(stream.Get(), buffer, 4), 0);
}

TEST(Stream, CloneIsIndependentAndStartsAtTheUnreadContent) {
  Stream stream(Tubra::CreateHandle());
  Tubra::Write(stream.Get(), "xyz", 3);
  Stream copy(Tubra::Clone(stream.Get()));
  ASSERT_TRUE(copy);
  char buffer[3];
  EXPECT_EQ(Tubra::Read(copy.Get(), buffer, 3), 3);
  // Draining the copy must leave all three bytes in the original.
  EXPECT_EQ(Tubra::GetLength(stream.Get()), 3);
}

TEST(Stream, ClearEmptiesAndMemoryIsWritable) {
  Stream stream(Tubra::CreateHandle());
  Tubra::Write(stream.Get(), "old", 3);
  EXPECT_TRUE(Tubra::Clear(stream.Get()));
  EXPECT_EQ(Tubra::GetLength(stream.Get()), 0);
  EXPECT_EQ(Tubra::GetXMemory(stream.Get()), nullptr);
  Tubra::Write(stream.Get(), "new", 4);
  auto* text = reinterpret_cast<char*>(Tubra::GetXMemory(stream.Get()));
  ASSERT_NE(text, nullptr);
  // Cuts the text through the returned pointer, which shows that the memory can be written in
  // place.
  text[1] = '\0';
  EXPECT_STREQ(text, "n");
}

TEST(Stream, BadArgumentsTakeNothing) {
  Stream stream(Tubra::CreateHandle());
  EXPECT_EQ(Tubra::Write(stream.Get(), "a", -1), 0);
  EXPECT_EQ(Tubra::Write(nullptr, "a", 1), 0);
  char buffer[1];
  EXPECT_EQ(Tubra::Read(stream.Get(), buffer, -5), 0);
  EXPECT_EQ(Tubra::Clone(nullptr), nullptr);
}

TEST(StreamTesting, CountsHandlesAndInjectsFaults) {
  int before = Tubra::Testing::LiveHandles();
  Stream stream(Tubra::CreateHandle());
  EXPECT_EQ(Tubra::Testing::LiveHandles(), before + 1);
  Tubra::Testing::SetWriteLimit(stream.Get(), 3);
  EXPECT_EQ(Tubra::Write(stream.Get(), "abcde", 5), 3);
  // The limit counts bytes over all writes: three were taken above, so not even one more fits.
  EXPECT_EQ(Tubra::Write(stream.Get(), "f", 1), 0);
  Tubra::Testing::FailClones(1);
  EXPECT_FALSE(Stream(Tubra::Clone(stream.Get())));
  Stream copy(Tubra::Clone(stream.Get()));
  EXPECT_TRUE(copy);
  // Both owners must let go before the count is compared; their destructors would run only after
  // it.
  stream.Reset();
  copy.Reset();
  EXPECT_EQ(Tubra::Testing::LiveHandles(), before);
}

}  // namespace
