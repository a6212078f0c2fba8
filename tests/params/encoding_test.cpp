// Byte-exact encodings of the configuration messages, their round trips, and
// writes into streams that take fewer bytes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appender_params.h"
#include "parameter.h"
#include "test_streams.h"
#include "tubra_testing.h"

namespace {

using SkribParams::AppenderParams;
using SkribParams::Parameter;
using test_support::Hex;
using test_support::Int32;
using test_support::NewStream;
using test_support::StreamOf;
using test_support::Text;
using test_support::Unread;
using test_support::WorkedExample;

// The bytes `message` writes, after checking that GetSize announced them.
std::string Encode(XDR::IMessage& message) {
  // GetSize is asked before Write because the size it announces must hold for the bytes that
  // follow. The checks are EXPECT and not ASSERT, since a fatal assertion cannot be used in a
  // function that returns a value.
  auto stream = NewStream();
  const std::int32_t size = message.GetSize();
  EXPECT_TRUE(message.Write(stream.Get()));
  std::string bytes = Unread(stream.Get());
  EXPECT_EQ(static_cast<std::size_t>(size), bytes.size());
  return bytes;
}

TEST(MessageClasses, NameTheirTypes) {
  Parameter parameter;
  AppenderParams params;
  // In hex this is 0B30A6EA, the four bytes that open an un-nested Parameter on the wire;
  // 149022410 is 08E1E6CA in the same way.
  EXPECT_EQ(parameter.GetTypeId(), 187737834u);
  EXPECT_STREQ(parameter.GetTypeName(), "Parameter");
  EXPECT_EQ(params.GetTypeId(), 149022410u);
  EXPECT_STREQ(params.GetTypeName(), "AppenderParams");
  EXPECT_FALSE(parameter.IsNested());
  EXPECT_FALSE(params.IsNested());
  // Before any Read, the read type id is already the class's own id, so a fresh message writes its
  // own.
  EXPECT_EQ(params.GetReadTypeId(), AppenderParams::kTypeId);
}

TEST(MessageEncoding, WorkedExampleIsExactly33Bytes) {
  AppenderParams params;
  params.SetName("X");
  params.AddParameter("ServerPort", "80");
  EXPECT_EQ(params.GetSize(), 33);
  // The first length of the entry, 00 00 00 0A, comes straight after the count 00 00 00 01.
  // Entries are written nested, without a type id; with one, the message would be 37 bytes long.
  EXPECT_EQ(Hex(Encode(params)),
            "08 E1 E6 CA 00 00 00 01 58 00 00 00 01 00 00 00 0A "
            "53 65 72 76 65 72 50 6F 72 74 00 00 00 02 38 30");
  EXPECT_FALSE(params.GetParameter(0).IsNested());

  AppenderParams decoded;
  auto stream = StreamOf(WorkedExample());
  ASSERT_TRUE(decoded.Read(stream.Get()));
  EXPECT_EQ(decoded.GetName(), "X");
  ASSERT_EQ(decoded.GetParameterCount(), 1u);
  EXPECT_EQ(decoded.GetParameter(0).GetName(), "ServerPort");
  EXPECT_EQ(decoded.GetParameter(0).GetValue(), "80");
}

// Nesting removes exactly the four bytes of the type id: 12 bytes become 8 for either class. An
// empty text still writes its length of zero.
TEST(MessageEncoding, EmptyMessagesTopLevelAndNested) {
  struct Case {
    const char* what;
    std::unique_ptr<XDR::IMessage> message;
    bool nested;
    std::string wire;
  };
  Case cases[] = {
      {"AppenderParams", std::make_unique<AppenderParams>(), false,
       "08 E1 E6 CA 00 00 00 00 00 00 00 00"},
      {"nested AppenderParams", std::make_unique<AppenderParams>(), true,
       "00 00 00 00 00 00 00 00"},
      {"Parameter", std::make_unique<Parameter>(), false, "0B 30 A6 EA 00 00 00 00 00 00 00 00"},
      {"nested Parameter", std::make_unique<Parameter>(), true, "00 00 00 00 00 00 00 00"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.message->SetNested(c.nested);
    EXPECT_EQ(Hex(Encode(*c.message)), c.wire);
    // The bytes are the lengths alone: a stream that takes exactly that many
    // is enough.
    auto stream = NewStream();
    Tubra::Testing::SetWriteLimit(stream.Get(), c.message->GetSize());
    EXPECT_TRUE(c.message->Write(stream.Get()));
  }
}

TEST(MessageEncoding, TextsWithZeroBytesTravelWhole) {
  // The length is given explicitly because a string built from the bare literal would end at the
  // first zero byte and hold only "a".
  const std::string name("a\0b\0", 4);
  const std::string value(3, '\0');
  AppenderParams params;
  params.SetName(std::string("\0", 1));
  params.AddParameter(name, value);
  // An entry with neither name nor value still counts and takes eight zero bytes, so the decoder
  // must not skip it.
  params.AddParameter("", "");
  const std::string wire = Int32(AppenderParams::kTypeId) + Text(std::string("\0", 1)) + Int32(2) +
                           Text(name) + Text(value) + Text("") + Text("");
  EXPECT_EQ(Hex(Encode(params)), Hex(wire));

  AppenderParams decoded;
  auto stream = StreamOf(wire);
  ASSERT_TRUE(decoded.Read(stream.Get()));
  EXPECT_EQ(decoded.GetName(), std::string("\0", 1));
  ASSERT_EQ(decoded.GetParameterCount(), 2u);
  EXPECT_EQ(decoded.GetParameter(0).GetName(), name);
  EXPECT_EQ(decoded.GetParameter(0).GetValue(), value);
  EXPECT_EQ(decoded.GetParameter(1).GetName(), "");
}

// Read accepts whatever type id it finds, so a true result does not prove that the message was of
// the expected class; GetReadTypeId tells. Write sends the id that was read, while GetTypeId goes
// on naming the class.
TEST(MessageEncoding, ForeignTypeIdIsKeptAndWrittenBack) {
  {
    // The first four bytes of the worked example are its type id; they are swapped for another and
    // the rest is kept.
    const std::string wire = Int32(0x12345678) + WorkedExample().substr(4);
    AppenderParams params;
    auto stream = StreamOf(wire);
    ASSERT_TRUE(params.Read(stream.Get()));
    EXPECT_EQ(params.GetReadTypeId(), 0x12345678u);
    EXPECT_EQ(params.GetTypeId(), AppenderParams::kTypeId);
    EXPECT_EQ(Hex(Encode(params)), Hex(wire));
  }
  {
    // An id that belongs to the other message class does not change how the fields are read: the
    // Parameter still takes a name and a value.
    const std::string wire = Int32(AppenderParams::kTypeId) + Text("Timeout") + Text("30");
    Parameter parameter;
    auto stream = StreamOf(wire);
    ASSERT_TRUE(parameter.Read(stream.Get()));
    EXPECT_EQ(parameter.GetReadTypeId(), AppenderParams::kTypeId);
    EXPECT_EQ(parameter.GetTypeId(), Parameter::kTypeId);
    EXPECT_EQ(parameter.GetName(), "Timeout");
    EXPECT_EQ(Hex(Encode(parameter)), Hex(wire));
  }
}

TEST(MessageEncoding, EncodeThenDecodeGivesTheSameMessage) {
  AppenderParams params;
  params.SetName("appender one");
  params.AddParameter("ServerAddr", "collector.example:8443");
  params.AddParameter("AppTitle", std::string(200000, 'T'));  // several read chunks
  params.AddParameter("Version", "");
  params.AddParameter("", std::string("\x01\x00\xff", 3));
  const std::string wire = Encode(params);

  AppenderParams decoded;
  // Messages can follow one another in a stream, so Read must stop at the last byte of its own
  // message and leave the rest for the next reader.
  auto stream = StreamOf(wire + "trailing");
  ASSERT_TRUE(decoded.Read(stream.Get()));
  EXPECT_EQ(Unread(stream.Get()), "trailing") << "Read takes its own bytes and no more";
  EXPECT_EQ(decoded.GetName(), params.GetName());
  ASSERT_EQ(decoded.GetParameterCount(), params.GetParameterCount());
  for (std::size_t i = 0; i < params.GetParameterCount(); ++i) {
    SCOPED_TRACE(i);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the text of 200,000 characters.
    EXPECT_TRUE(decoded.GetParameter(i).GetName() == params.GetParameter(i).GetName());
    EXPECT_TRUE(decoded.GetParameter(i).GetValue() == params.GetParameter(i).GetValue());
    EXPECT_FALSE(decoded.GetParameter(i).IsNested());
  }
  // Encoding the decoded message again also covers what the getters above do not show, such as the
  // type id that was read.
  EXPECT_TRUE(Encode(decoded) == wire);
}

TEST(MessageEncoding, NestedReadLeavesTheTypeIdOut) {
  const std::string wire = Text("ReportID") + Text("42");
  Parameter parameter;
  // The flag must be set before Read, as nothing in the bytes tells the two forms apart. Without
  // it, the length 8 would be taken for the type id and the letters "Repo" for the length of the
  // name.
  parameter.SetNested(true);
  auto stream = StreamOf(wire);
  ASSERT_TRUE(parameter.Read(stream.Get()));
  EXPECT_EQ(parameter.GetName(), "ReportID");
  EXPECT_EQ(parameter.GetValue(), "42");
  EXPECT_EQ(parameter.GetReadTypeId(), Parameter::kTypeId);
  // Read leaves the flag as the caller set it.
  EXPECT_TRUE(parameter.IsNested());
}

TEST(MessageEncoding, EveryShortWriteFails) {
  AppenderParams params;
  params.SetName("X");
  params.AddParameter("ServerPort", "80");
  params.AddParameter("Timeout", "");
  // The 33 bytes of the worked example plus 11 for "Timeout" and 4 for its empty value make 48, so
  // the limits run from 0 to 47 and stop Write inside every field.
  const int size = params.GetSize();
  for (int limit = 0; limit < size; ++limit) {
    SCOPED_TRACE(limit);
    auto stream = NewStream();
    Tubra::Testing::SetWriteLimit(stream.Get(), limit);
    EXPECT_FALSE(params.Write(stream.Get()));
    // A failed Write takes nothing back: the stream holds the message's first bytes up to the
    // limit, and the caller has to deal with the fragment.
    EXPECT_EQ(Tubra::GetLength(stream.Get()), limit) << "bytes already written stay";
  }
  auto stream = NewStream();
  Tubra::Testing::SetWriteLimit(stream.Get(), size);
  // The same object is written after all those failures, which shows that they left it usable.
  EXPECT_TRUE(params.Write(stream.Get()));

  Parameter parameter;
  parameter.SetName("n");
  parameter.SetValue("v");
  for (int limit = 0; limit < parameter.GetSize(); ++limit) {
    SCOPED_TRACE(limit);
    auto shortStream = NewStream();
    Tubra::Testing::SetWriteLimit(shortStream.Get(), limit);
    EXPECT_FALSE(parameter.Write(shortStream.Get()));
  }
}

}  // namespace
