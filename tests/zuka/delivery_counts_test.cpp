// The process-wide delivery counts of ZUKA_GetDeliveryCounts: the struct's
// size field, and each record counted once, under its transport and outcome,
// with destroyed clients kept in the totals.

#include "delivery_counts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "client.h"
#include "loopback.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using testing::TcpCollector;
using testing::UdpReceiver;

ZUKA_DELIVERY_COUNTS Totals() {
  ZUKA_DELIVERY_COUNTS counts{};
  counts.size = sizeof counts;
  EXPECT_NE(ZUKA_GetDeliveryCounts(&counts), 0);
  EXPECT_EQ(counts.size, sizeof counts);
  return counts;
}

// The fields of one transport by name, so that a difference names the field.
struct Field {
  const char* name;
  std::uint64_t ZUKA_TRANSPORT_COUNTS::*member;
};
constexpr Field kFields[] = {
    {"sent", &ZUKA_TRANSPORT_COUNTS::sent},
    {"droppedNoConnection", &ZUKA_TRANSPORT_COUNTS::droppedNoConnection},
    {"droppedSendFailed", &ZUKA_TRANSPORT_COUNTS::droppedSendFailed},
    {"droppedTooLarge", &ZUKA_TRANSPORT_COUNTS::droppedTooLarge},
    {"droppedOutOfMemory", &ZUKA_TRANSPORT_COUNTS::droppedOutOfMemory},
    {"droppedQueueFull", &ZUKA_TRANSPORT_COUNTS::droppedQueueFull},
    {"droppedAtShutdown", &ZUKA_TRANSPORT_COUNTS::droppedAtShutdown},
};

// Every field of `after` is the one of `before` plus the one of `added`.
void ExpectAdded(const ZUKA_DELIVERY_COUNTS& before, const ZUKA_DELIVERY_COUNTS& after,
                 const ZUKA_DELIVERY_COUNTS& added) {
  for (const Field& field : kFields) {
    EXPECT_EQ(after.udp.*field.member - before.udp.*field.member, added.udp.*field.member)
        << "udp " << field.name;
    EXPECT_EQ(after.tcp.*field.member - before.tcp.*field.member, added.tcp.*field.member)
        << "tcp " << field.name;
  }
}

TEST(DeliveryCounts, SizeFieldVersionsTheStruct) {
  // Room past the struct shows which bytes the library wrote.
  struct Padded {
    ZUKA_DELIVERY_COUNTS counts;
    unsigned char after[16];
  };
  const struct {
    const char* name;
    std::uint32_t size;
    bool accepted;
    std::uint32_t filled;
  } kCases[] = {
      {"empty", 0, false, 0},
      {"the size alone", 4, false, 0},
      {"one byte short of the first version", kDeliveryCountsFirstSize - 1, false, 0},
      {"the first version", kDeliveryCountsFirstSize, true, kDeliveryCountsFirstSize},
      {"this version", sizeof(ZUKA_DELIVERY_COUNTS), true, sizeof(ZUKA_DELIVERY_COUNTS)},
      {"a later version's", sizeof(Padded), true, sizeof(ZUKA_DELIVERY_COUNTS)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Padded padded;
    std::memset(&padded, 0xAB, sizeof padded);
    padded.counts.size = c.size;
    EXPECT_EQ(ZUKA_GetDeliveryCounts(&padded.counts) != 0, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(ZUKA_GetLastError(), kErrorInvalidParameter);
      EXPECT_EQ(padded.counts.size, c.size);
      EXPECT_EQ(padded.counts.udp.sent, 0xABABABABABABABABULL) << "nothing written";
      continue;
    }
    EXPECT_EQ(padded.counts.size, c.filled);
    EXPECT_EQ(padded.counts.reserved, 0u);
    for (unsigned char byte : padded.after) EXPECT_EQ(byte, 0xAB) << "beyond the struct";
  }
  EXPECT_EQ(ZUKA_GetDeliveryCounts(nullptr), 0);
  EXPECT_EQ(ZUKA_GetLastError(), kErrorInvalidParameter);
}

// Each scenario on a client of its own, destroyed before the totals are
// read: its records stay in them, each under exactly one field.
TEST(DeliveryCounts, EachRecordCountsOnceUnderItsOutcome) {
  UdpReceiver receiver;
  ASSERT_TRUE(receiver.IsBound());
  TcpCollector collector;
  ASSERT_TRUE(collector.IsListening());
  const std::string hugeTag(kMaxDatagramRecord, 't');
  struct Case {
    const char* name;
    std::function<void(ZUKA_HANDLE)> sends;
    ZUKA_DELIVERY_COUNTS added;
  };
  auto udp = [](std::uint64_t ZUKA_TRANSPORT_COUNTS::*field, std::uint64_t n) {
    ZUKA_DELIVERY_COUNTS counts{};
    counts.udp.*field = n;
    return counts;
  };
  auto tcp = [](std::uint64_t ZUKA_TRANSPORT_COUNTS::*field, std::uint64_t n) {
    ZUKA_DELIVERY_COUNTS counts{};
    counts.tcp.*field = n;
    return counts;
  };
  const Case kCases[] = {
      {"udp without a server",
       [](ZUKA_HANDLE h) {
         ZUKA_SendLog_UDPA(h, 3, "t", "nowhere", "l");
         ZUKA_SendLog_UDPW(h, 3, nullptr, nullptr, nullptr);
       },
       udp(&ZUKA_TRANSPORT_COUNTS::droppedNoConnection, 2)},
      {"udp to a receiver",
       [&](ZUKA_HANDLE h) {
         ASSERT_TRUE(ZUKA_SetReportServerA(h, "127.0.0.1", receiver.Port()));
         for (int i = 0; i < 3; ++i) ZUKA_SendLog_UDPA(h, 3, "t", "here", "l");
       },
       udp(&ZUKA_TRANSPORT_COUNTS::sent, 3)},
      {"udp head beyond a datagram",
       [&](ZUKA_HANDLE h) {
         ASSERT_TRUE(ZUKA_SetReportServerA(h, "127.0.0.1", receiver.Port()));
         ZUKA_SendLog_UDPA(h, 3, hugeTag.c_str(), "m", "l");
       },
       udp(&ZUKA_TRANSPORT_COUNTS::droppedTooLarge, 1)},
      {"tcp without a collector",
       [](ZUKA_HANDLE h) {
         ASSERT_TRUE(ZUKA_SetReportServerA(h, "127.0.0.1", testing::UnusedTcpPort()));
         for (int i = 0; i < 3; ++i) ZUKA_SendLog_TCPA(h, 3, "t", "refused", "l");
       },
       tcp(&ZUKA_TRANSPORT_COUNTS::droppedNoConnection, 3)},
      {"tcp to a collector",
       [&](ZUKA_HANDLE h) {
         ASSERT_TRUE(ZUKA_SetReportServerA(h, "127.0.0.1", collector.Port()));
         ZUKA_SendLog_TCPA(h, 3, "t", "one", "l");
         ZUKA_SendLog_TCPA(h, 3, "t", "two", "l");
         ASSERT_TRUE(collector.Accept());
         std::string record;
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
       },
       tcp(&ZUKA_TRANSPORT_COUNTS::sent, 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ZUKA_DELIVERY_COUNTS before = Totals();
    ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "t");
    ASSERT_NE(handle, nullptr);
    ZUKA_SetTimeout(handle, 2000);
    c.sends(handle);
    ZUKA_Destroy(handle);
    ExpectAdded(before, Totals(), c.added);
  }
}

// The collector ends the connection with the record unread: the next send
// finds it reset, and the record moves from sent to lost.  That next record
// goes out on a new connection, or is dropped while it is still being made.
TEST(DeliveryCounts, RecordFoundLostMovesFromSent) {
  TcpCollector collector;
  ASSERT_TRUE(collector.IsListening());
  const ZUKA_DELIVERY_COUNTS before = Totals();
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "t");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", collector.Port()));
  ZUKA_SendLog_TCPA(handle, 3, "t", "unread", "l");
  ASSERT_TRUE(collector.Accept());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  collector.CloseConnection();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ZUKA_SendLog_TCPA(handle, 3, "t", "after", "l");
  ZUKA_Destroy(handle);
  const ZUKA_DELIVERY_COUNTS after = Totals();
  // Where "after" went, then everything exact.
  ZUKA_DELIVERY_COUNTS added{};
  added.tcp.sent = after.tcp.sent - before.tcp.sent;
  added.tcp.droppedNoConnection = after.tcp.droppedNoConnection - before.tcp.droppedNoConnection;
  EXPECT_EQ(added.tcp.sent + added.tcp.droppedNoConnection, 1u);
  added.tcp.droppedSendFailed = 1;
  ExpectAdded(before, after, added);
  // The field of records found lost after they went, which droppedSendFailed includes.
  EXPECT_EQ(after.tcpMayHaveBeenLost - before.tcpMayHaveBeenLost, 1u);
  EXPECT_EQ(after.udpMayHaveBeenLost, before.udpMayHaveBeenLost);
}

// Clients used side by side: the totals are the sum of their own counts, and
// stay so once they are destroyed.
TEST(DeliveryCounts, TotalsAreTheSumOverClients) {
  UdpReceiver receiver;
  ASSERT_TRUE(receiver.IsBound());
  const ZUKA_DELIVERY_COUNTS before = Totals();
  ZUKA_HANDLE handles[3] = {};
  for (ZUKA_HANDLE& handle : handles) {
    handle = ZUKA_CreateA("APP", "1", "t");
    ASSERT_NE(handle, nullptr);
  }
  ASSERT_TRUE(ZUKA_SetReportServerA(handles[0], "127.0.0.1", receiver.Port()));
  ASSERT_TRUE(ZUKA_SetReportServerA(handles[1], "127.0.0.1", receiver.Port()));
  for (int round = 0; round < 4; ++round) {
    for (ZUKA_HANDLE handle : handles) ZUKA_SendLog_UDPA(handle, 3, "t", "m", "l");
  }
  std::uint64_t sent = 0;
  std::uint64_t dropped = 0;
  for (ZUKA_HANDLE handle : handles) {
    testing::HandleRecords records;
    ASSERT_TRUE(testing::RecordsOf(handle, records));
    sent += records.sent;
    dropped += records.dropped;
  }
  EXPECT_EQ(sent, 8u);
  EXPECT_EQ(dropped, 4u);
  ZUKA_DELIVERY_COUNTS added{};
  added.udp.sent = sent;
  added.udp.droppedNoConnection = dropped;
  ExpectAdded(before, Totals(), added);
  for (ZUKA_HANDLE handle : handles) ZUKA_Destroy(handle);
  ExpectAdded(before, Totals(), added);
}

}  // namespace
}  // namespace zuka
