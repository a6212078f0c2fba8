// The walk through a name's addresses: every connection attempt moves on to
// the next address when one fails and begins with the one that worked last,
// and a datagram socket whose records are refused moves on too.  The name
// that answers ::1 first (collectors listen on 127.0.0.1 only) comes from the
// preloaded resolver stand-in; "localhost" is tried on every platform.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "resolver.h"
#include "resolver_stand_in.h"
#include "server_addresses.h"
#include "transports.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using testing::ParseRecord;
using testing::RecordParts;
using testing::ResolverStandInLoaded;
using testing::TcpCollector;
using testing::UdpReceiver;

/// The one address of a numeric host.
net::Endpoint Numeric(const char* host) {
  std::vector<net::Endpoint> endpoints;
  EXPECT_TRUE(net::ResolveNumeric(host, 514, net::Kind::kStream, endpoints)) << host;
  return endpoints.empty() ? net::Endpoint() : endpoints.front();
}

TEST(InterleaveFamilies, AlternatesBeginningWithTheFirstFamily) {
  struct Case {
    const char* name;
    std::vector<const char*> given;
    std::vector<const char*> order;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one family", {"127.0.0.1", "127.0.0.2"}, {"127.0.0.1", "127.0.0.2"}},
      {"IPv6 first",
       {"::1", "::2", "127.0.0.1", "127.0.0.2"},
       {"::1", "127.0.0.1", "::2", "127.0.0.2"}},
      {"IPv4 first, more IPv6",
       {"127.0.0.1", "::1", "::2", "::3"},
       {"127.0.0.1", "::1", "::2", "::3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<net::Endpoint> given;
    for (const char* host : c.given) given.push_back(Numeric(host));
    const std::vector<net::Endpoint> order = InterleaveFamilies(given);
    ASSERT_EQ(order.size(), c.order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(c.order[i]);
      const net::Endpoint expected = Numeric(c.order[i]);
      EXPECT_EQ(order[i].length, expected.length);
      EXPECT_EQ(order[i].address, expected.address);
    }
  }
}

class AddressWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ZUKA_CreateA("APP-1", "1.0", "Address Walk");
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { ZUKA_Destroy(handle_); }

  /// Sends paced records until `collector` takes a connection; false when none came.
  bool SendUntilAccepted(TcpCollector& collector, int tries) {
    for (int i = 0; i < tries; ++i) {
      ZUKA_SendLog_TCPA(handle_, 3, "t", "until", "l");
      if (collector.Accept(50)) return true;
    }
    return false;
  }
  /// Sends `count` records and reads them back, after the drop notice and the records of
  /// SendUntilAccepted that went out on the new connection.
  void ExpectDelivered(TcpCollector& collector, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string message = "event " + std::to_string(i);
      ZUKA_SendLog_TCPA(handle_, 3, "t", message.c_str(), "l");
    }
    for (int i = 0; i < count; ++i) {
      std::string record;
      RecordParts parts;
      do {
        ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
        ASSERT_TRUE(ParseRecord(record, parts)) << record;
      } while (parts.tag == "zuka:client" || parts.message == "until");
      EXPECT_EQ(parts.message, "event " + std::to_string(i));
    }
  }

  ZUKA_HANDLE handle_ = nullptr;
};

// The names for a collector on 127.0.0.1 only: "localhost" everywhere, and
// where the stand-in is loaded a name whose first address is ::1.
std::vector<const char*> Names() {
  std::vector<const char*> names{"localhost"};
  if (ResolverStandInLoaded()) names.push_back(testing::kIpv6First);
  return names;
}

// After the collector restarts, the reconnection finds it again.
TEST_F(AddressWalk, TcpReconnectsAfterTheCollectorRestarts) {
  for (const char* name : Names()) {
    SCOPED_TRACE(name);
    auto collector = std::make_unique<TcpCollector>();
    ASSERT_TRUE(collector->IsListening());
    const unsigned short port = collector->Port();
    ASSERT_TRUE(ZUKA_SetReportServerA(handle_, name, port));
    ZUKA_SendLog_TCPA(handle_, 3, "t", "first", "l");
    ASSERT_TRUE(collector->Accept());
    std::string record;
    ASSERT_TRUE(collector->ReadFrame(record)) << collector->Error();

    collector.reset();
    collector = std::make_unique<TcpCollector>(port);
    ASSERT_TRUE(collector->IsListening());
    ASSERT_TRUE(SendUntilAccepted(*collector, 100));
    ExpectDelivered(*collector, 10);
  }
}

// A collector that starts after the first send is found by a later attempt.
TEST_F(AddressWalk, TcpFindsACollectorThatStartsLate) {
  for (const char* name : Names()) {
    SCOPED_TRACE(name);
    const unsigned short port = testing::UnusedTcpPort();
    ASSERT_TRUE(ZUKA_SetReportServerA(handle_, name, port));
    ZUKA_SetTimeout(handle_, 500);
    ZUKA_SendLog_TCPA(handle_, 3, "t", "no collector yet", "l");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TcpCollector collector(port);
    ASSERT_TRUE(collector.IsListening());
    ASSERT_TRUE(SendUntilAccepted(collector, 100));
    ExpectDelivered(collector, 10);
  }
}

// Datagrams to ::1 are refused; the socket moves on to 127.0.0.1, and the
// records lost on the way are counted.
TEST(UdpAddressWalk, MovesPastARefusedAddress) {
  for (const char* name : Names()) {
    SCOPED_TRACE(name);
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.IsBound());
    UdpTransport transport;
    transport.SetServer(name, receiver.Port());
    constexpr int kRecords = 20;
    int received = 0;
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_TRUE(transport.Send("record " + std::to_string(i)));
      std::string datagram;
      if (receiver.Receive(datagram, 50)) ++received;
    }
    EXPECT_GE(received, kRecords - 2);
    EXPECT_EQ(static_cast<std::uint64_t>(kRecords - received), transport.Refused());
  }
}

// Through the client, a record lost to a refusal counts as dropped, not sent:
// the counts add up to the records given, and the dropped ones to those the
// collector never saw.
TEST_F(AddressWalk, UdpRecordsLostToARefusalCountAsDropped) {
  for (const char* name : Names()) {
    SCOPED_TRACE(name);
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.IsBound());
    ASSERT_TRUE(ZUKA_SetReportServerA(handle_, name, receiver.Port()));
    testing::HandleRecords before;
    ASSERT_TRUE(testing::RecordsOf(handle_, before));
    constexpr int kRecords = 20;
    int received = 0;
    for (int i = 0; i < kRecords; ++i) {
      ZUKA_SendLog_UDPA(handle_, 5, "t", "paced", "l");
      std::string datagram;
      if (receiver.Receive(datagram, 50)) ++received;
    }
    testing::HandleRecords after;
    ASSERT_TRUE(testing::RecordsOf(handle_, after));
    EXPECT_EQ(after.sent - before.sent + after.dropped - before.dropped,
              static_cast<std::uint64_t>(kRecords));
    EXPECT_EQ(after.dropped - before.dropped, static_cast<std::uint64_t>(kRecords - received));
  }
}

}  // namespace
}  // namespace zuka
