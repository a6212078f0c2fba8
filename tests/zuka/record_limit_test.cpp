// The record limit of the stream transport (MaxRecordBytes) through the
// library: a message far over it arrives as one record within it, marked and
// counted as truncated; a datagram keeps its own limit.  Runs with the default
// limit and with ZUKA_MAX_RECORD_BYTES=8192, in both delivery modes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "delivery_counts.h"
#include "loopback.h"
#include "text_encoding.h"
#include "transports.h"
#include "zuka_client.h"

namespace zuka {
namespace {

using testing::ParseRecord;
using testing::RecordParts;
using testing::TcpCollector;
using testing::UdpReceiver;

std::size_t ExpectedLimit() {
  const char* given = std::getenv("ZUKA_MAX_RECORD_BYTES");
  return given != nullptr ? static_cast<std::size_t>(std::stoull(given)) : 65536;
}

ZUKA_DELIVERY_COUNTS Totals() {
  ZUKA_DELIVERY_COUNTS counts{};
  counts.size = sizeof counts;
  EXPECT_TRUE(ZUKA_GetDeliveryCounts(&counts));
  EXPECT_EQ(counts.size, sizeof counts);
  return counts;
}

TEST(RecordLimit, StreamRecordArrivesWholeWithinTheLimitMarkedAndCounted) {
  const std::size_t limit = ExpectedLimit();
  TcpCollector collector;
  ASSERT_TRUE(collector.IsListening());
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "limit");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", collector.Port()));
  // 200 KiB of bytes outside ASCII after one ASCII byte, which become characters of two or
  // three bytes in UTF-8 (whatever the locale or code page): a cut that ignored the
  // boundaries would split one.
  std::string message = "x";
  while (message.size() < (200 << 10)) message += "\xC3\xBC";
  const ZUKA_DELIVERY_COUNTS before = Totals();
  ZUKA_SendLog_TCPA(handle, 3, "t", message.c_str(), "l");
  ZUKA_SendLog_TCPA(handle, 3, "t", "short", "l");
  ASSERT_TRUE(collector.Accept());
  std::string record;
  RecordParts parts;
  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  ASSERT_TRUE(ParseRecord(record, parts)) << record.substr(0, 300);
  EXPECT_LE(record.size(), limit);
  EXPECT_GT(record.size() + 4, limit);
  EXPECT_GT(parts.truncated, 200u << 10) << "the whole record's size";
  EXPECT_EQ(SanitizeUtf8(parts.message.data(), parts.message.size()), parts.message);
  ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
  ASSERT_TRUE(ParseRecord(record, parts)) << record.substr(0, 300);
  EXPECT_EQ(parts.message, "short");
  EXPECT_EQ(parts.truncated, 0u);
  ZUKA_Destroy(handle);
  const ZUKA_DELIVERY_COUNTS after = Totals();
  EXPECT_EQ(after.truncated - before.truncated, 1u);
  EXPECT_EQ(after.tcp.sent - before.tcp.sent, 2u);
}

TEST(RecordLimit, DatagramKeepsItsOwnLimitUnmarked) {
  UdpReceiver receiver;
  ASSERT_TRUE(receiver.IsBound());
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "limit");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", receiver.Port()));
  const std::string message(100 << 10, 'u');
  const ZUKA_DELIVERY_COUNTS before = Totals();
  ZUKA_SendLog_UDPA(handle, 6, "t", message.c_str(), "l");
  std::string datagram;
  RecordParts parts;
  ASSERT_TRUE(receiver.Receive(datagram));
  ASSERT_TRUE(ParseRecord(datagram, parts)) << datagram.substr(0, 300);
  EXPECT_EQ(datagram.size(), kMaxDatagramRecord);
  EXPECT_EQ(parts.truncated, 0u);
  ZUKA_Destroy(handle);
  EXPECT_EQ(Totals().truncated, before.truncated);
}

}  // namespace
}  // namespace zuka
