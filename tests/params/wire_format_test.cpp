/*
 * Checks the wire helpers from the byte level up: swapping and clamping numbers, then big-endian
 * integers, then texts written as a length and their bytes. Most tests write to or prepare an
 * in-memory stream, read it back through the matching helper and look at what is left unread. That
 * remainder matters as much as the result, since the next field is read from where the last one
 * ended. The later tests cover input that ends too early and streams that accept only part of a
 * write.
 */
#include "wire_format.h"

#include <gtest/gtest.h>

#include <string>

#include "test_streams.h"
#include "tubra_testing.h"

namespace {

using test_support::Hex;
using test_support::Int32;
using test_support::NewStream;
using test_support::StreamOf;
using test_support::Unread;

TEST(SwapBytes32, ReversesTheFourBytes) {
  // static_assert also proves that the function can run at compile time; a failure here stops the
  // build.
  static_assert(XDR::SwapBytes32(0x08E1E6CAu) == 0xCAE6E108u);
  EXPECT_EQ(XDR::SwapBytes32(0x01020304u), 0x04030201u);
  EXPECT_EQ(XDR::SwapBytes32(XDR::SwapBytes32(0xDEADBEEFu)), 0xDEADBEEFu);
}

// 0x7FFFFFFF passes through unchanged, while 0x80000000, one more, is the first size to be cut
// back to it.
TEST(ClampSize, SizesBeyondTheSignedRangeStayAtTheLargest) {
  static_assert(XDR::ClampSize(0) == 0);
  static_assert(XDR::ClampSize(0x7FFFFFFF) == 0x7FFFFFFF);
  static_assert(XDR::ClampSize(0x80000000u) == 0x7FFFFFFF);
  static_assert(XDR::ClampSize(0xFFFFFFFFFFull) == 0x7FFFFFFF);
}

TEST(WireInt32, IsBigEndianOnTheWire) {
  auto stream = NewStream();
  ASSERT_TRUE(XDR::WriteInt32BE(stream.Get(), 0x0B30A6EA));
  EXPECT_EQ(Hex(Unread(stream.Get())), "0B 30 A6 EA");
  std::uint32_t value = 0;
  ASSERT_TRUE(XDR::ReadInt32BE(stream.Get(), value));
  EXPECT_EQ(value, 0x0B30A6EAu);
  EXPECT_FALSE(XDR::ReadInt32BE(StreamOf("abc").Get(), value)) << "three bytes are no integer";
}

TEST(WireString, TextsAreLengthAndBytesWithoutTerminatorOrPadding) {
  struct Case {
    std::string text;
    std::string wire;
  };
  // Texts with zero bytes are given an explicit length, because a plain literal would end at the
  // first zero. The last row is not valid UTF-8 and must still pass through byte for byte.
  const Case cases[] = {
      {"", std::string(4, '\0')},
      {"X", Int32(1) + "X"},
      {std::string("a\0b", 3), Int32(3) + std::string("a\0b", 3)},
      {std::string(2, '\0'), Int32(2) + std::string(2, '\0')},
      {"\xff\xfe", Int32(2) + "\xff\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    auto stream = NewStream();
    ASSERT_TRUE(XDR::WriteString(stream.Get(), c.text));
    EXPECT_EQ(Hex(Unread(stream.Get())), Hex(c.wire));
    // A non-empty start value shows whether ReadString touched the text: the empty row has to
    // leave "previous" in place.
    std::string read = "previous";
    ASSERT_TRUE(XDR::ReadString(stream.Get(), read));
    EXPECT_EQ(read, c.text.empty() ? "previous" : c.text) << "an empty text keeps the old one";
    EXPECT_EQ(Tubra::GetLength(stream.Get()), 0);
  }
}

TEST(WireString, AnEmptyTextIsOneWriteOfItsLengthAlone) {
  auto stream = NewStream();
  ASSERT_TRUE(XDR::WriteString(stream.Get(), ""));
  EXPECT_EQ(Tubra::Testing::WriteCalls(stream.Get()), 1) << "no write of zero bytes";
  ASSERT_TRUE(XDR::WriteString(stream.Get(), "ab"));
  // The count runs on over the stream's life: one call for the empty text and two for "ab" make 3.
  EXPECT_EQ(Tubra::Testing::WriteCalls(stream.Get()), 3) << "length, then the bytes in one call";
}

TEST(WireString, ZeroOrNegativeLengthReadsAsNoTextAndConsumesOnlyTheLength) {
  // As signed 32-bit numbers these are 0, -1 and the smallest negative value. "next" left unread
  // shows that just the four length bytes were taken.
  for (std::uint32_t length : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(length);
    auto stream = StreamOf(Int32(length) + "next");
    std::string text = "kept";
    ASSERT_TRUE(XDR::ReadString(stream.Get(), text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(Unread(stream.Get()), "next");
  }
}

TEST(WireString, LargeTextsRoundTripWhole) {
  // Longer than one read chunk, and not a multiple of it.
  std::string text(3 * XDR::kTextChunkBytes + 17, '\0');
  // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern, so a chunk that
  // is repeated or misplaced is more likely to show.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  auto stream = NewStream();
  ASSERT_TRUE(XDR::WriteString(stream.Get(), text));
  std::string read = "old content that is replaced";
  ASSERT_TRUE(XDR::ReadString(stream.Get(), read));
  // A plain comparison keeps a failure from printing both long texts.
  EXPECT_TRUE(read == text);
  EXPECT_EQ(Tubra::GetLength(stream.Get()), 0);
}

TEST(WireString, LengthsTheStreamCannotBackFail) {
  const std::size_t chunk = XDR::kTextChunkBytes;
  struct Case {
    const char* what;
    std::uint32_t length;
    std::size_t present;
  };
  // The last row announces 2 * chunk + 1 bytes but holds 2 * chunk, so two full chunks arrive and
  // the third lacks its single byte.
  const Case cases[] = {
      {"one byte short", 4, 3},
      {"no bytes at all", 1, 0},
      {"largest length", 0x7FFFFFFF, 16},
      {"largest length, more than a chunk present", 0x7FFFFFFF, chunk + 5},
      {"short inside a later chunk", static_cast<std::uint32_t>(2 * chunk + 1), 2 * chunk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = StreamOf(Int32(c.length) + std::string(c.present, 'z'));
    std::string text;
    EXPECT_FALSE(XDR::ReadString(stream.Get(), text));
    // A failed read still uses up the bytes that were there, so a caller cannot go back and try
    // again from the same stream.
    EXPECT_EQ(Tubra::GetLength(stream.Get()), 0);
  }
  std::string text;
  EXPECT_FALSE(XDR::ReadString(StreamOf(std::string(3, '\0')).Get(), text)) << "a cut length";
}

TEST(WireString, ShortWritesFail) {
  const std::string text = "ServerPort";
  // The whole text needs 4 + 10 = 14 bytes. Limits 0 to 3 cut the length, and 4 to 13 cut the text
  // after a complete length.
  for (int limit = 0; limit < 4 + static_cast<int>(text.size()); ++limit) {
    SCOPED_TRACE(limit);
    auto stream = NewStream();
    Tubra::Testing::SetWriteLimit(stream.Get(), limit);
    EXPECT_FALSE(XDR::WriteString(stream.Get(), text));
  }
  auto stream = NewStream();
  Tubra::Testing::SetWriteLimit(stream.Get(), 4);
  EXPECT_TRUE(XDR::WriteString(stream.Get(), "")) << "an empty text needs its length only";
}

}  // namespace
