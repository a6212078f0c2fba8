// The switches' parsing, the trace line's JSON and the connection back-off.

#include "switches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "trace_line.h"
#include "transports.h"

namespace zuka {
namespace {

TEST(Switches, ParsesNamesAndErrorNumber) {
  struct Case {
    const char* fail;
    const char* lastError;
    std::vector<std::string> names;
    int error;
  };
  // Null and empty values mean the same: no names and error 1. Names lose the spaces around them
  // and empty items vanish, so the fourth row's four comma-separated pieces leave two names. An
  // error number counts only as a whole: "12x" does not become 12, and 99999999999, too large for
  // a 32-bit int, also falls back to 1, while -7 is accepted.
  const Case kCases[] = {
      {nullptr, nullptr, {}, 1},
      {"", "", {}, 1},
      {"ZUKA_CreateA", "4321", {"ZUKA_CreateA"}, 4321},
      {" ZUKA_CreateA , ZUKA_StartCrashHandler,,",
       "-7",
       {"ZUKA_CreateA", "ZUKA_StartCrashHandler"},
       -7},
      {"ZUKA_SetAppRestartA", "12x", {"ZUKA_SetAppRestartA"}, 1},
      {"ZUKA_SetAppRestartA", "99999999999", {"ZUKA_SetAppRestartA"}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fail == nullptr ? "(null)" : c.fail);
    Switches switches = ParseSwitches("trace.jsonl", c.fail, c.lastError);
    EXPECT_EQ(switches.traceFile, "trace.jsonl");
    EXPECT_EQ(switches.fail, c.names);
    EXPECT_EQ(switches.injectedError, c.error);
  }
  Switches switches = ParseSwitches(nullptr, "ZUKA_CreateA", nullptr);
  EXPECT_TRUE(switches.traceFile.empty());
  EXPECT_TRUE(switches.Fails("ZUKA_CreateA"));
  // Names match whole and by case: a mere prefix of a listed name does not fail, nor does its
  // lower-case spelling.
  EXPECT_FALSE(switches.Fails("ZUKA_Create"));
  EXPECT_FALSE(switches.Fails("zuka_createa"));
}

TEST(TraceLine, ArgumentsInOrderWithResult) {
  std::string address = "127.0.0.1";
  // Arguments appear in the order of the chained calls. Text takes a pointer, so that a null
  // string can be written as null, apart from an empty one.
  EXPECT_EQ(
      TraceLine("ZUKA_SetReportServerA").Number(1).Text(&address).Number(514).LineWithResult(true),
      "{\"call\":\"ZUKA_SetReportServerA\",\"args\":[1,\"127.0.0.1\",514],\"result\":true}\n");
  EXPECT_EQ(TraceLine("ZUKA_GetLastError").LineWithResult(102LL),
            "{\"call\":\"ZUKA_GetLastError\",\"args\":[],\"result\":102}\n");
  EXPECT_EQ(TraceLine("ZUKA_SetAutoReport").Number(0).Bool(false).Line(),
            "{\"call\":\"ZUKA_SetAutoReport\",\"args\":[0,false]}\n");
  EXPECT_EQ(TraceLine("ZUKA_CreateA").Text(nullptr).LineWithResult(0LL),
            "{\"call\":\"ZUKA_CreateA\",\"args\":[null],\"result\":0}\n");
}

TEST(TraceLine, TextsAreEscapedJson) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString("l1\r\nl2\t"), "\"l1\\r\\nl2\\t\"");
  EXPECT_EQ(JsonString(std::string("\x01\x7F", 2)), "\"\\u0001\\u007f\"");
  EXPECT_EQ(JsonString("Z\xC3\xBCrich"), "\"Z\xC3\xBCrich\"");
}

TEST(BackOff, GrowsFromTheFirstDelayToItsCap) {
  BackOff backOff;
  // The time is handed in, so the test steps through the delays without sleeping.
  BackOff::Clock::time_point now{};
  EXPECT_TRUE(backOff.MayTry(now));
  // Each failure doubles the delay until the cap: after 1600 would come 3200, which is cut to 3000
  // and stays there.
  const long long kExpected[] = {200, 400, 800, 1600, 3000, 3000};
  for (long long expected : kExpected) {
    SCOPED_TRACE(expected);
    backOff.Failed(now);
    EXPECT_EQ(backOff.Delay().count(), expected);
    // The limit is exact: one millisecond before the delay has run out a try is refused, and at
    // the delay itself it is allowed.
    EXPECT_FALSE(backOff.MayTry(now + backOff.Delay() - std::chrono::milliseconds(1)));
    EXPECT_TRUE(backOff.MayTry(now + backOff.Delay()));
  }
  backOff.Succeeded();
  EXPECT_EQ(backOff.Delay().count(), 0);
  EXPECT_TRUE(backOff.MayTry(now));
}

// "x..y" has an empty label: the resolver refuses it without asking a name server.
TEST(BackOff, UdpNameThatDoesNotResolveIsRetriedOnlyAfterTheDelay) {
  UdpTransport udp;
  udp.SetServer("x..y", 514);
  EXPECT_FALSE(udp.Send("record"));
  EXPECT_EQ(udp.RetryDelay(), BackOff::kFirst);
  // These sends must fall within the first delay. Each is dropped without an attempt, since a
  // further failed attempt would have doubled the delay; with the first send that makes 1 + 3 = 4
  // dropped.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(udp.Send("record"));
  EXPECT_EQ(udp.RetryDelay(), BackOff::kFirst) << "no attempt while the delay runs";
  EXPECT_EQ(udp.Dropped(), 4u);
  // The extra 50 ms put the next send clearly past the delay, so it makes a second attempt: the
  // delay doubles and the count goes from 4 to 5.
  std::this_thread::sleep_for(BackOff::kFirst + std::chrono::milliseconds(50));
  EXPECT_FALSE(udp.Send("record"));
  EXPECT_EQ(udp.RetryDelay(), 2 * BackOff::kFirst);
  EXPECT_EQ(udp.Dropped(), 5u);
  // Setting a server starts afresh: the delay and the drop count of the earlier name do not carry
  // over to the new address.
  udp.SetServer("127.0.0.1", 514);
  EXPECT_EQ(udp.RetryDelay().count(), 0);
  EXPECT_EQ(udp.Dropped(), 0u);
}

TEST(BackOff, NoticeNamesCountReasonAndTotal) {
  const struct {
    std::string text;
    std::string expected;
  } kCases[] = {
      {DroppedNotice(37, TcpTransport::kUnreachable, 37),
       "37 records dropped: collector unreachable (37 in all)"},
      {DroppedNotice(1, TcpTransport::kConnectionLost, 40),
       "1 record dropped: connection lost (40 in all)"},
      {LostNotice(1, TcpTransport::kConnectionReset, 1),
       "1 record may have been lost: connection reset (1 in all)"},
      {LostNotice(12, TcpTransport::kConnectionClosed, 30),
       "12 records may have been lost: connection closed (30 in all)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
}  // namespace zuka
