// The exported functions against real collectors on loopback.

#include "client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delivery_mode.h"
#include "drop_notice.h"
#include "loopback.h"
#include "record_format.h"
#include "text_encoding.h"
#include "zuka_client.h"
#include "zuka_testing.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zuka {
namespace {

using testing::ParseRecord;
using testing::RecordParts;
using testing::TcpCollector;
using testing::UdpReceiver;

// A client made through the library, destroyed with the fixture.
class ClientTest : public ::testing::Test {
 protected:
  // The three texts come back in the records as msgId, version and appName; the space in the last
  // one arrives as `_`.
  void SetUp() override {
    handle_ = ZUKA_CreateA("APP-1", "1.2.3.4", "Order Service");
    ASSERT_NE(handle_, nullptr);
  }
  // GoogleTest runs this even when the assertion in SetUp failed, so a null handle can reach
  // ZUKA_Destroy; NullAndUnknownHandlesHaveNoEffect covers that case.
  void TearDown() override { ZUKA_Destroy(handle_); }
  ZUKA_HANDLE handle_ = nullptr;
};

TEST(ClientApi, NullAndUnknownHandlesHaveNoEffect) {
  // Null and a number that no create call here returned must be treated alike. The number goes
  // through uintptr_t because a handle has a pointer type but is never dereferenced by the caller.
  for (ZUKA_HANDLE handle : {static_cast<ZUKA_HANDLE>(nullptr),
                             reinterpret_cast<ZUKA_HANDLE>(static_cast<std::uintptr_t>(999999))}) {
    EXPECT_FALSE(ZUKA_SetReportServerA(handle, "127.0.0.1", 514));
    EXPECT_EQ(ZUKA_GetLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(ZUKA_StartCrashHandler(handle));
    EXPECT_FALSE(ZUKA_SetAppRestartA(handle, true, "app.exe"));
    // These functions return nothing, so the check is only that each call comes back. The null
    // texts go through both the narrow and the wide forms.
    ZUKA_SetTimeout(handle, 100);
    ZUKA_DeleteLocalDumpFile(handle, false);
    ZUKA_SetAutoReport(handle, true);
    ZUKA_SetReporterLanguage(handle, 3);
    ZUKA_StopCrashHandler(handle);
    ZUKA_SendLog_TCPA(handle, 3, "t", "m", "l");
    ZUKA_SendLog_UDPA(handle, 3, nullptr, nullptr, nullptr);
    ZUKA_SendLog_TCPW(handle, 3, nullptr, nullptr, nullptr);
    ZUKA_SendLog_UDPW(handle, 3, nullptr, nullptr, nullptr);
    ZUKA_Destroy(handle);
  }
}

TEST(ClientApi, DestroyedHandleHasNoEffectAndNumbersAreNotReused) {
  ZUKA_HANDLE first = ZUKA_CreateA("a", "b", "c");
  ASSERT_NE(first, nullptr);
  ZUKA_Destroy(first);
  EXPECT_FALSE(ZUKA_SetReportServerA(first, "127.0.0.1", 514));
  // A second destroy of the same number must do nothing. It comes before the next create, the
  // moment at which a recycled number would show up as `second == first`.
  ZUKA_Destroy(first);
  // Null texts are accepted here; only the handle's number matters to this test.
  ZUKA_HANDLE second = ZUKA_CreateA(nullptr, nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  ZUKA_Destroy(second);
}

TEST_F(ClientTest, ServerNeedsAnAddress) {
  // An empty and a null host are both refused, while a name that cannot be resolved is accepted,
  // so a true result says nothing about whether the server can be reached.
  EXPECT_FALSE(ZUKA_SetReportServerA(handle_, "", 514));
  EXPECT_EQ(ZUKA_GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(ZUKA_SetReportServerA(handle_, nullptr, 514));
  EXPECT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", 514));
  EXPECT_TRUE(ZUKA_SetReportServerA(handle_, "::1", 514));
  EXPECT_TRUE(ZUKA_SetReportServerA(handle_, "collector.invalid", 514));  // resolved on use
}

TEST_F(ClientTest, CrashHandlerKeepsItsStateAndRefusesASecondStart) {
  EXPECT_TRUE(ZUKA_StartCrashHandler(handle_));
  // Only a start while the handler is already running is refused, with its own error code. The
  // settings below are changed in the running state, and none of them may end it or block the
  // later restart.
  EXPECT_FALSE(ZUKA_StartCrashHandler(handle_));
  EXPECT_EQ(ZUKA_GetLastError(), kZukaErrorCrashHandlerRunning);
  ZUKA_DeleteLocalDumpFile(handle_, false);
  ZUKA_SetAutoReport(handle_, true);
  EXPECT_TRUE(ZUKA_SetAppRestartA(handle_, true, "app.exe /restart"));
  ZUKA_SetReporterLanguage(handle_, 5);
  ZUKA_StopCrashHandler(handle_);
  // Stopping clears the running state, so a start works again. The last of the two stops after it
  // finds nothing running and must be harmless.
  EXPECT_TRUE(ZUKA_StartCrashHandler(handle_));
  ZUKA_StopCrashHandler(handle_);
  ZUKA_StopCrashHandler(handle_);
}

TEST_F(ClientTest, UdpRecordsArriveWholeWithIncreasingSequence) {
  UdpReceiver receiver;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", receiver.Port()));
  // The quotes and the line break are part of the message and must arrive unchanged, unlike
  // special characters in the location, which are escaped.
  ZUKA_SendLog_UDPA(handle_, 3, "svc:main", "Disk \"nearly\" full\r\n", "net.cpp:42");
  // The wide texts are UTF-16. U+1F600 takes two units there, and the pair must become the one
  // four-byte sequence F0 9F 98 80, not two separate characters.
  const std::u16string tag = u"svc:w\u00E4chter";
  const std::u16string message = u"Z\u00FCrich \u20AC \U0001F600";
  const std::u16string location = u"C:\\src\\[a].cpp:7";
  ZUKA_SendLog_UDPW(handle_, 7, reinterpret_cast<const WideChar*>(tag.c_str()),
                    reinterpret_cast<const WideChar*>(message.c_str()),
                    reinterpret_cast<const WideChar*>(location.c_str()));
  ZUKA_SendLog_UDPA(handle_, 42, nullptr, nullptr, nullptr);

  std::string datagram;
  RecordParts parts;
  ASSERT_TRUE(receiver.Receive(datagram));
  ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram;
  // Priority is facility times 8 plus severity. With facility 1, severity 3 gives 8 + 3 = 11 and
  // severity 7 gives 15.
  EXPECT_EQ(parts.priority, 11);
  EXPECT_EQ(parts.appName, "Order_Service");
  EXPECT_EQ(parts.msgId, "APP-1");
  EXPECT_EQ(parts.tag, "svc:main");
  EXPECT_EQ(parts.location, "net.cpp:42");
  EXPECT_EQ(parts.version, "1.2.3.4");
  EXPECT_EQ(parts.sequenceId, 1u);
  EXPECT_FALSE(parts.hadBom);
  EXPECT_EQ(parts.message, "Disk \"nearly\" full\r\n");

  ASSERT_TRUE(receiver.Receive(datagram));
  ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram;
  EXPECT_EQ(parts.priority, 15);
  // The literal is split because a hex escape takes as many hex digits as follow: without the
  // break, the `c` of "chter" would be read as part of \xA4.
  EXPECT_EQ(parts.tag,
            "svc:w\xC3\xA4"
            "chter");
  // ParseRecord leaves the escapes in the location, so the test sees what went over the wire: each
  // backslash doubled and `]` preceded by one, while `[` stays as it is.
  EXPECT_EQ(parts.location, "C:\\\\src\\\\[a\\].cpp:7");
  // The BOM marks a message with characters outside ASCII. The first record, all ASCII, goes
  // without one.
  EXPECT_TRUE(parts.hadBom);
  EXPECT_EQ(parts.message, "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(parts.sequenceId, 2u);

  ASSERT_TRUE(receiver.Receive(datagram));
  ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram;
  EXPECT_EQ(parts.priority, 15);  // severity 42 is taken as 7
  EXPECT_EQ(parts.tag, "");
  EXPECT_EQ(parts.message, "");
  EXPECT_EQ(parts.sequenceId, 3u);
}

// Each record carries the time of its call, to the microsecond of its timestamp: the first
// call of a thread on a client takes the whole way, the next ones the short way, whose stamp
// the sender turns into the wall clock.
TEST_F(ClientTest, RecordsCarryTheTimeOfTheirCall) {
  using std::chrono::system_clock;
  constexpr auto kJitter = std::chrono::microseconds(10);
  UdpReceiver receiver;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", receiver.Port()));
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const system_clock::time_point before = system_clock::now();
    ZUKA_SendLog_UDPA(handle_, 6, "svc:main", "tick", "a.cpp:1");
    const system_clock::time_point after = system_clock::now();
    std::string datagram;
    RecordParts parts;
    ASSERT_TRUE(receiver.Receive(datagram));
    ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram;
    // Timestamps of one width: their order as texts is their order in time.
    EXPECT_GE(parts.timestamp, FormatTimestamp(before - kJitter));
    EXPECT_LE(parts.timestamp, FormatTimestamp(after + kJitter));
  }
}

// A datagram to a port without a collector is refused later, by an error on
// the next send; that send must not lose the first record of a collector that
// has come back.
TEST_F(ClientTest, UdpFirstRecordAfterTheCollectorCameBackArrives) {
  // The receiver lives only in the inner block: it picks a free port, and its destructor gives
  // that port up, so the first send finds nobody there.
  unsigned short port = 0;
  {
    UdpReceiver gone;
    ASSERT_TRUE(gone.IsBound());
    port = gone.Port();
  }
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", port));
  ZUKA_SendLog_UDPA(handle_, 3, "t", "while down", "l");
  // The pause gives the refusal time to come back and wait on the client's socket, so that it is
  // the send of "up 1" that meets it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  UdpReceiver receiver(port);
  ASSERT_TRUE(receiver.IsBound());
  for (const char* message : {"up 1", "up 2"}) ZUKA_SendLog_UDPA(handle_, 3, "t", message, "l");
  // Both records are already sent when reading starts. Since "up 1" is expected first, neither a
  // lost first record nor a late "while down" would pass.
  for (const char* message : {"up 1", "up 2"}) {
    SCOPED_TRACE(message);
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram, 2000));
    RecordParts parts;
    ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram;
    EXPECT_EQ(parts.message, message);
  }
}

// One `_` for each byte of the caller's text outside printable ASCII, not
// for each byte of its UTF-8 form.
TEST(ClientApi, AppNameAndMsgIdReplaceTheCallersOwnBytes) {
  ZUKA_HANDLE handle = ZUKA_CreateA("id\xE9\xE8", "1.0", "Caf\xE9 X");
  ASSERT_NE(handle, nullptr);
  UdpReceiver receiver;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", receiver.Port()));
  ZUKA_SendLog_UDPA(handle, 3, "t", "m", "l");
  std::string datagram;
  ASSERT_TRUE(receiver.Receive(datagram));
  RecordParts parts;
  ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram;
  // One `_` stands for the byte \xE9 and one for the space. Had the name been converted first, the
  // two UTF-8 bytes of that letter would make it three.
  EXPECT_EQ(parts.appName, "Caf__X");
  EXPECT_EQ(parts.msgId, "id__");
  ZUKA_Destroy(handle);
}

TEST_F(ClientTest, OversizedDatagramIsCutAtACharacterBoundary) {
  UdpReceiver receiver;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", receiver.Port()));
  std::u16string message = u"x";
  message.append(30000, u'\u20AC');  // 90,001 bytes of UTF-8
  ZUKA_SendLog_UDPW(handle_, 5, nullptr, reinterpret_cast<const WideChar*>(message.c_str()),
                    nullptr);
  std::string datagram;
  ASSERT_TRUE(receiver.Receive(datagram));
  // 65,507 is the largest UDP payload over IPv4: 65,535 less 20 bytes of IP header and 8 of UDP
  // header. Cutting back to the start of a three-byte character costs at most 2 bytes, so the size
  // must be 65,505 to 65,507.
  EXPECT_LE(datagram.size(), 65507u);
  EXPECT_GT(datagram.size(), 65507u - 3);
  RecordParts parts;
  ASSERT_TRUE(ParseRecord(datagram, parts));
  // SanitizeUtf8 returns well-formed text unchanged, so equality means that the cut left no part
  // of a character at the end.
  EXPECT_EQ(SanitizeUtf8(parts.message.data(), parts.message.size()), parts.message);
  EXPECT_EQ(parts.message.compare(0, 4, "x\xE2\x82\xAC"), 0);
}

TEST_F(ClientTest, TcpFramesAreOctetCountedOnOneConnection) {
  TcpCollector collector;
  ASSERT_TRUE(collector.IsListening());
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
  ZUKA_SetTimeout(handle_, 2000);
  const std::string big(3000, 'b');
  ZUKA_SendLog_TCPA(handle_, 0, "svc:main", "line one\r\nline two", "a.cpp:1");
  ZUKA_SendLog_TCPA(handle_, 4, "svc:main", big.c_str(), "a.cpp:2");
  ZUKA_SendLog_UDPA(handle_, 5, "udp", "elsewhere", "");  // takes sequence 3
  ZUKA_SendLog_TCPA(handle_, 3, "svc:main", "", "a.cpp:3");
  // The connection is completed by the system while it waits in the listening queue, so all sends
  // can come before the accept.
  ASSERT_TRUE(collector.Accept());
  struct Expected {
    int priority;
    const std::string message;
    unsigned long sequenceId;
  };
  // Facility 1 makes severity 0 into priority 8 and severity 4 into 12. The last number is 4
  // because the datagram sent in between used up 3: both transports draw on one sequence per
  // handle. An empty message still makes a frame.
  const Expected kExpected[] = {{8, "line one\r\nline two", 1}, {12, big, 2}, {11, "", 4}};
  for (const Expected& expected : kExpected) {
    SCOPED_TRACE(expected.sequenceId);
    std::string record;
    ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
    RecordParts parts;
    ASSERT_TRUE(ParseRecord(record, parts)) << record.substr(0, 200);
    EXPECT_EQ(parts.priority, expected.priority);
    EXPECT_EQ(parts.message, expected.message);
    EXPECT_EQ(parts.sequenceId, expected.sequenceId);
    EXPECT_FALSE(parts.hadBom) << "an ASCII message goes without a BOM";
  }
  // All three frames were read from the first connection, so a second accept has to run out of
  // time.
  EXPECT_FALSE(collector.Accept(200)) << "one connection per client";
}

TEST_F(ClientTest, TcpCollectorDownDropsFastThenReportsTheGap) {
  const unsigned short port = testing::UnusedTcpPort();
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", port));
  constexpr int kTimeoutMs = 1000;
  ZUKA_SetTimeout(handle_, kTimeoutMs);
  constexpr int kWhileDown = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kWhileDown; ++i) ZUKA_SendLog_TCPA(handle_, 3, "svc:main", "lost", "x:1");
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Far below one time-out per event (200 s); the bound is loose on purpose.
  EXPECT_LT(elapsed, std::chrono::milliseconds(kWhileDown * kTimeoutMs / 10));
  // The records have met the collector's absence before it starts (the counts wait for a
  // sender thread to have handed them on).
  testing::HandleRecords settled;
  ASSERT_TRUE(testing::RecordsOf(handle_, settled));
  EXPECT_EQ(settled.dropped, static_cast<std::uint64_t>(kWhileDown));

  TcpCollector collector(port);
  ASSERT_TRUE(collector.IsListening());
  // The back-off lets one attempt through every few seconds at most.
  int sent = kWhileDown;
  bool accepted = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!accepted && std::chrono::steady_clock::now() < deadline) {
    ZUKA_SendLog_TCPA(handle_, 3, "svc:main", "back", "x:2");
    ++sent;
    accepted = collector.Accept(50);
  }
  ASSERT_TRUE(accepted);
  const unsigned long dropped = static_cast<unsigned long>(sent - 1);

  std::string record;
  RecordParts parts;
  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  ASSERT_TRUE(ParseRecord(record, parts)) << record;
  EXPECT_EQ(parts.priority, 12);
  EXPECT_EQ(parts.tag, "zuka:client");
  EXPECT_EQ(parts.message, test_support::DropNotice(dropped, "collector unreachable", dropped));
  // Synchronously the notice takes its number when it is sent, before the record's;
  // asynchronously the record took its number at the call, and the notice the next free one.
  const bool async = test_support::AsynchronousDelivery();
  const unsigned long noticeSequence = parts.sequenceId;

  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  ASSERT_TRUE(ParseRecord(record, parts)) << record;
  EXPECT_EQ(parts.message, "back");
  EXPECT_EQ(parts.sequenceId, async ? dropped + 1 : dropped + 2);
  EXPECT_EQ(noticeSequence > parts.sequenceId, async);
  EXPECT_EQ(noticeSequence, async ? noticeSequence : dropped + 1);
}

TEST_F(ClientTest, TcpReconnectsAfterTheCollectorClosed) {
  TcpCollector collector;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
  ZUKA_SendLog_TCPA(handle_, 3, "t", "first", "l");
  ASSERT_TRUE(collector.Accept());
  std::string record;
  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  collector.CloseConnection();
  // The close is seen before the next record is written.
  bool accepted = false;
  for (int i = 0; i < 50 && !accepted; ++i) {
    ZUKA_SendLog_TCPA(handle_, 3, "t", "again", "l");
    accepted = collector.Accept(100);
  }
  ASSERT_TRUE(accepted);
  RecordParts parts;
  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  ASSERT_TRUE(ParseRecord(record, parts)) << record;
  // A record written into the closed connection went as dropped or as lost: a notice of
  // each kind at most comes first.
  for (int notices = 0; parts.tag == "zuka:client" && notices < 2; ++notices) {
    test_support::Notice notice;
    EXPECT_TRUE(test_support::ParseNotice(parts.message, notice)) << parts.message;
    EXPECT_TRUE(notice.reason == "connection lost" || notice.reason == "connection closed" ||
                notice.reason == "connection reset")
        << parts.message;
    ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
    ASSERT_TRUE(ParseRecord(record, parts)) << record;
  }
  EXPECT_EQ(parts.message, "again");
}

// A collector that takes no more connections leaves connection attempts
// unanswered: after the first, none of them may hold the caller.
TEST_F(ClientTest, TcpReconnectingToAFullBacklogDoesNotStall) {
  TcpCollector collector(0, 0);
  ASSERT_TRUE(collector.IsListening());
  std::vector<net::Socket> fillers = collector.FillBacklog();
  ASSERT_FALSE(fillers.empty());

  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
  // Long enough that a call held for the time-out stands apart from the slack.
  constexpr int kTimeoutMs = 3000;
  ZUKA_SetTimeout(handle_, kTimeoutMs);
  ZUKA_SendLog_TCPA(handle_, 3, "t", "first", "l");  // may wait up to the time-out
  // A look at a connection under way takes 5 ms at most; the rest is room for a loaded
  // machine.  Attempts are made every 200 to 3000 ms over these 3 s; each one held the
  // caller for the whole time-out before.
  constexpr auto kCallBound = std::chrono::milliseconds(5) + std::chrono::milliseconds(1000);
  constexpr int kSends = 150;
  for (int i = 0; i < kSends; ++i) {
    SCOPED_TRACE(i);
    auto start = std::chrono::steady_clock::now();
    ZUKA_SendLog_TCPA(handle_, 3, "t", "lost", "l");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCallBound);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Room again: a later attempt gets through and reports the gap.
  fillers.clear();
  int sent = 1 + kSends;
  bool gotRecord = false;
  std::string record;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool connected = false;
  while (!gotRecord && std::chrono::steady_clock::now() < deadline) {
    ZUKA_SendLog_TCPA(handle_, 3, "t", "back", "l");
    ++sent;
    if (!connected) connected = collector.Accept(50);
    if (connected) {
      gotRecord = collector.ReadFrame(record, 200);
      // The fillers' connections end without a frame.
      if (!gotRecord && collector.Error() == "end of stream") connected = false;
    }
  }
  ASSERT_TRUE(gotRecord);
  // The gap comes first, each drop counted once.  With asynchronous delivery a send may
  // still be dropped while the sender writes the first notice; a second notice then
  // reports it before the record that follows.
  RecordParts parts;
  ASSERT_TRUE(ParseRecord(record, parts)) << record;
  test_support::Notice notice;
  ASSERT_TRUE(test_support::ParseNotice(parts.message, notice)) << parts.message;
  EXPECT_EQ(notice.reason, "collector unreachable");
  EXPECT_EQ(notice.count, notice.inAll);
  EXPECT_GE(notice.count, static_cast<std::uint64_t>(1 + kSends));  // "first" and every "lost"
  std::uint64_t reported = notice.count;
  for (;;) {
    ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
    ASSERT_TRUE(ParseRecord(record, parts)) << record;
    if (!test_support::ParseNotice(parts.message, notice)) break;
    reported += notice.count;
    EXPECT_EQ(notice.inAll, reported) << parts.message;
  }
  EXPECT_EQ(parts.message, "back");
  EXPECT_LE(reported, static_cast<std::uint64_t>(sent - 1));
}

// A peer that keeps reading, slowly: every partial send makes progress, so
// only a deadline for the whole frame bounds the caller's wait.
TEST_F(ClientTest, TcpFrameToASlowReaderIsBoundByOneTimeout) {
  TcpCollector collector;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
  ZUKA_SetTimeout(handle_, 3000);
  ZUKA_SendLog_TCPA(handle_, 3, "t", "opened", "l");  // sequence 1
  ASSERT_TRUE(collector.Accept());
  std::string record;
  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  net::Socket slow = collector.TakeConnection();
  std::atomic<bool> stop{false};
  std::atomic<bool> closed{false};
  std::thread reader([&] {
    // About 400 KB/s, until the client gives up on the connection.
    std::vector<char> chunk(8192);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<bool> ready;
      if (net::WaitReadable({slow.Get()}, 0, ready) <= 0) continue;
      if (net::Receive(slow.Get(), chunk.data(), chunk.size()) <= 0) {
        closed = true;
        return;
      }
    }
    // Then fast, to the end of the stream.
    std::vector<bool> ready;
    while (net::WaitReadable({slow.Get()}, 5000, ready) > 0) {
      if (net::Receive(slow.Get(), chunk.data(), chunk.size()) <= 0) {
        closed = true;
        return;
      }
    }
  });

  // A shorter time-out applies to the open connection as well.
  constexpr int kTimeoutMs = 500;
  ZUKA_SetTimeout(handle_, kTimeoutMs);
  const std::string big(8 << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  ZUKA_SendLog_TCPA(handle_, 3, "t", big.c_str(), "l");  // sequence 2, dropped
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Without the deadline the slow reader keeps the call going for well over 10 s.
  EXPECT_LT(elapsed, std::chrono::milliseconds(8 * kTimeoutMs));

  ZUKA_SendLog_TCPA(handle_, 3, "t", "after", "l");
  ASSERT_TRUE(collector.Accept()) << "a new connection after the time-out";
  RecordParts parts;
  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  ASSERT_TRUE(ParseRecord(record, parts)) << record.substr(0, 200);
  EXPECT_EQ(parts.message, "1 record dropped: connection lost (1 in all)");
  const bool async = test_support::AsynchronousDelivery();
  EXPECT_EQ(parts.sequenceId, async ? 4u : 3u);  // see TcpCollectorDownDropsFastThenReportsTheGap
  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  ASSERT_TRUE(ParseRecord(record, parts)) << record.substr(0, 200);
  EXPECT_EQ(parts.message, "after");
  EXPECT_EQ(parts.sequenceId, async ? 3u : 4u);
  stop = true;
  reader.join();
  EXPECT_TRUE(closed) << "the timed-out connection is closed";
}

TEST_F(ClientTest, OneHandleFromManyThreads) {
  TcpCollector collector;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::string> records;
  // Only this thread touches `records` until it is joined, so the vector needs no lock. A failed
  // accept or read ends the thread, and the size check below then reports the shortage.
  std::thread reader([&] {
    if (!collector.Accept(10000)) return;
    std::string record;
    while (records.size() < kThreads * kEach && collector.ReadFrame(record, 10000)) {
      records.push_back(record);
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads are already running.
    senders.emplace_back([this, t] {
      std::string tag = "thread:" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) ZUKA_SendLog_TCPA(handle_, 5, tag.c_str(), "m", "l");
    });
  }
  for (std::thread& sender : senders) sender.join();
  reader.join();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<unsigned long> sequence;
  for (const std::string& record : records) {
    RecordParts parts;
    ASSERT_TRUE(ParseRecord(record, parts)) << record;
    sequence.insert(parts.sequenceId);
  }
  // The set drops duplicates, so equal sizes mean 400 different numbers. With 1 as the lowest and
  // 400 as the highest, they must be exactly 1 to 400, without a gap.
  EXPECT_EQ(sequence.size(), records.size());
  EXPECT_EQ(*sequence.begin(), 1u);
  EXPECT_EQ(*sequence.rbegin(), static_cast<unsigned long>(kThreads * kEach));
}

// Handles made and destroyed while other threads send through theirs: no
// send is lost or misrouted, and a destroyed handle stays without effect.
TEST(ClientApi, SendsContinueWhileOtherHandlesComeAndGo) {
  UdpReceiver receiver;
  ZUKA_HANDLE steady = ZUKA_CreateA("steady", "1", "steady");
  ASSERT_NE(steady, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(steady, "127.0.0.1", receiver.Port()));
  constexpr int kSenders = 3;
  constexpr int kEach = 200;
  std::atomic<bool> sending{true};
  std::thread churn([&] {
    while (sending) {
      ZUKA_HANDLE passing = ZUKA_CreateA("passing", "1", "passing");
      if (passing == nullptr) continue;
      ZUKA_SendLog_UDPA(passing, 3, "p", "m", "l");
      ZUKA_Destroy(passing);
      ZUKA_SendLog_UDPA(passing, 3, "p", "m", "l");
      testing::HandleRecords gone;
      EXPECT_FALSE(testing::RecordsOf(passing, gone));
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) ZUKA_SendLog_UDPA(steady, 5, "s", "m", "l");
    });
  }
  for (std::thread& sender : senders) sender.join();
  sending = false;
  churn.join();
  testing::HandleRecords records;
  ASSERT_TRUE(testing::RecordsOf(steady, records));
  EXPECT_EQ(records.sent + records.dropped, static_cast<std::uint64_t>(kSenders * kEach));
  EXPECT_EQ(records.dropped, 0u);
  ZUKA_Destroy(steady);
}

#ifndef _WIN32
// The host may change its locale between two sends through one client; each
// record is converted in the encoding in force at its own send, also when the
// texts go to the queue as they are and the sender converts them: every text,
// and bytes from 0x80 up at the start, the middle and the end of texts of each
// length the copy treats apart (1-3, 4-7, 8-16, more).
TEST_F(ClientTest, NarrowTextsFollowTheLocaleOfEachSend) {
  struct RestoreLocale {
    ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
  } restore;
  UdpReceiver receiver;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", receiver.Port()));
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::string kLong = "a message of more than sixteen bytes, ";
  const struct {
    const char* locale;
    std::string tag, message, location;
    std::string expectedTag, expectedMessage, expectedLocation;
    bool bom;
  } kSends[] = {
      {"C", "svc:main", "caf\xC3\xA9", "a.cpp:1", "svc:main", "caf" + kFffd + kFffd, "a.cpp:1",
       true},
      {"C.UTF-8", "svc:main", "caf\xC3\xA9", "a.cpp:1", "svc:main", "caf\xC3\xA9", "a.cpp:1", true},
      {"C.UTF-8", "svc:main", "plain", "a.cpp:1", "svc:main", "plain", "a.cpp:1", false},
      {"C", "svc:main", "plain", "a.cpp:1", "svc:main", "plain", "a.cpp:1", false},
      // Invalid UTF-8 in a UTF-8 locale, in each text.
      {"C.UTF-8", "s\xFF", "\xC3",
       "\x80"
       "a.cpp",
       "s" + kFffd, kFffd, kFffd + "a.cpp", true},
      {"C.UTF-8", "svc:m\xC3\xA4in", kLong + "\xE2\x82\xAC", "\xC3\xA4.cpp:12345678",
       "svc:m\xC3\xA4in", kLong + "\xE2\x82\xAC", "\xC3\xA4.cpp:12345678", true},
      // The C locale: each byte from 0x80 up is one U+FFFD, the ASCII ones stay.
      {"C", "\xA4", kLong + "\x80" + kLong, "ab\xFF", kFffd, kLong + kFffd + kLong, "ab" + kFffd,
       true},
      {"C", "svc:main", kLong, "a.cpp:1\xFF", "svc:main", kLong, "a.cpp:1" + kFffd, false},
  };
  for (const auto& send : kSends) {
    SCOPED_TRACE(std::string(send.locale) + " " + send.message);
    if (std::setlocale(LC_ALL, send.locale) == nullptr) GTEST_SKIP() << "no " << send.locale;
    ZUKA_SendLog_UDPA(handle_, 3, send.tag.c_str(), send.message.c_str(), send.location.c_str());
    std::string datagram;
    RecordParts parts;
    ASSERT_TRUE(receiver.Receive(datagram));
    ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram;
    EXPECT_EQ(parts.tag, send.expectedTag);
    EXPECT_EQ(parts.message, send.expectedMessage);
    EXPECT_EQ(parts.location, send.expectedLocation);
    EXPECT_EQ(parts.hadBom, send.bom);
  }
}

// In an encoding other than UTF-8 and ASCII, printable ASCII goes as it is and the other
// bytes mean what the encoding says: Latin-1's 0xE9 is "é", and TCVN's 0x01 is "Ú", in an
// encoding whose decoder gives each letter a step late (a mark may follow it).  The
// locales are built here, as the machine may have none in these encodings.
TEST_F(ClientTest, OnlyPrintableAsciiGoesAsItIsInEveryEncoding) {
  const std::string dir = ::testing::TempDir() + "zuka-locales-" + std::to_string(getpid());
  struct Restore {
    std::string dir;
    ~Restore() {
      unsetenv("LOCPATH");
      std::setlocale(LC_ALL, "C");
      if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) return;
    }
  } restore{dir};
  // Into a directory here (a name without a slash would go to the system's locales).
  const struct {
    const char* name;
    const char* from;
  } kLocales[] = {{"en_US.LATIN1", "-i en_US -f ISO-8859-1"},
                  {"vi_VN.TCVN", "-i vi_VN -f TCVN5712-1"}};
  for (const auto& locale : kLocales) {
    const std::string command = "mkdir -p '" + dir + "' && localedef " + locale.from + " '" + dir +
                                "/" + locale.name + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no locale: " << command;
  }
  setenv("LOCPATH", dir.c_str(), 1);
  UdpReceiver receiver;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", receiver.Port()));
  const struct {
    const char* locale;
    std::string tag, message, location;
    std::string expectedMessage;
  } kSends[] = {
      {"en_US.LATIN1", "svc:main", "plain ~\\ text", "a.cpp:1", "plain ~\\ text"},
      {"en_US.LATIN1", "svc:main", "caf\xE9", "a.cpp:1", "caf\xC3\xA9"},
      {"vi_VN.TCVN", "svc:main", "plain ~\\ text", "a.cpp:1", "plain ~\\ text"},
      {"vi_VN.TCVN", "svc:main",
       "\x01"
       "A",
       "a.cpp:1",
       "\xC3\x9A"
       "A"},
  };
  // Twice, so that the second round finds the sender running, as sends after the first do.
  for (int round = 0; round < 2; ++round) {
    for (const auto& send : kSends) {
      SCOPED_TRACE(std::string(send.locale) + " " + send.expectedMessage);
      ASSERT_NE(std::setlocale(LC_ALL, send.locale), nullptr);
      ZUKA_SendLog_UDPA(handle_, 3, send.tag.c_str(), send.message.c_str(), send.location.c_str());
      std::string datagram;
      RecordParts parts;
      ASSERT_TRUE(receiver.Receive(datagram));
      ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram;
      EXPECT_EQ(parts.tag, send.tag);
      EXPECT_EQ(parts.message, send.expectedMessage);
      EXPECT_EQ(parts.location, send.location);
    }
  }
}
#endif

}  // namespace
}  // namespace zuka
