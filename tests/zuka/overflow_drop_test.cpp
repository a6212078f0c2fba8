// ZUKA_OVERFLOW=drop with a small queue (ZUKA_QUEUE_KB=64): a full queue
// drops at once, also to a collector that keeps up, and the notices that
// report the drops carry the most severe severity among them.  Synchronous
// delivery has no queue, and so drops nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "delivery_counts.h"
#include "delivery_mode.h"
#include "drop_notice.h"
#include "loopback.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using testing::ParseRecord;
using testing::RecordParts;
using testing::TcpCollector;

/// "<N> records dropped: queue full (<M> in all)" (or "1 record ..."): N; 0 for any other
/// text.  `inAll` receives M.
std::uint64_t QueueFullCount(const std::string& message, std::uint64_t& inAll) {
  test_support::Notice notice;
  if (!test_support::ParseNotice(message, notice) || notice.lost || notice.reason != "queue full") {
    return 0;
  }
  inAll = notice.inAll;
  return notice.count;
}

TEST(OverflowDrop, NoticesCountTheDropsWithTheMostSevereSeverity) {
  const struct {
    const char* name;
    int every;  // each record with a number divisible by this has severity 2, the rest 6
    int mostSevere;
  } kCases[] = {{"all debug-ish", 0, 6}, {"errors among them", 3, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TcpCollector collector;
    ZUKA_DELIVERY_COUNTS before{};
    before.size = sizeof before;
    ASSERT_TRUE(ZUKA_GetDeliveryCounts(&before));
    ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "overflow");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", collector.Port()));
    // The collector reads throughout, on a thread of its own.
    std::uint64_t reported = 0;
    int mostSevereNotice = 7;
    std::set<int> noticeSeverities;
    bool last = false;
    bool wellFormed = true;
    std::thread reader([&] {
      if (!collector.Accept()) return;
      std::string record;
      while (!last && collector.ReadFrame(record)) {
        RecordParts parts;
        if (!ParseRecord(record, parts)) wellFormed = false;
        last = parts.message == "last";
        if (parts.tag != "zuka:client") continue;
        std::uint64_t inAll = 0;
        const std::uint64_t count = QueueFullCount(parts.message, inAll);
        if (count == 0) wellFormed = false;
        reported += count;
        // Each notice's "in all" is the sum of its count and every earlier one's.
        if (inAll != reported) wellFormed = false;
        noticeSeverities.insert(parts.priority - 8);
        mostSevereNotice = std::min(mostSevereNotice, parts.priority - 8);
      }
    });
    ZUKA_SendLog_TCPA(handle, 6, "t", "connects", "l");
    // Many queues full of large records, which a caller copies faster than a sender
    // formats and writes them, also under a sanitizer.
    constexpr int kBurst = 5000;
    const std::string message(4000, 'o');
    for (int i = 1; i <= kBurst; ++i) {
      const int severity = c.every != 0 && i % c.every == 0 ? 2 : 6;
      ZUKA_SendLog_TCPA(handle, severity, "t", message.c_str(), "l");
    }
    testing::HandleRecords settled;
    ASSERT_TRUE(testing::RecordsOf(handle, settled));  // the queue has drained
    ZUKA_SendLog_TCPA(handle, 6, "t", "last", "l");    // the last drops' notice goes first
    testing::HandleRecords records;
    ZUKA_Destroy(handle);
    reader.join();
    ASSERT_TRUE(testing::RecordsOfLastDestroyed(handle, records));
    EXPECT_EQ(records.sent + records.dropped, static_cast<std::uint64_t>(kBurst + 2));
    if (test_support::AsynchronousDelivery()) {
      EXPECT_GT(records.dropped, 0u) << "the burst never filled the queue";
    } else {
      EXPECT_EQ(records.dropped, 0u);
    }
    EXPECT_TRUE(wellFormed);
    ZUKA_DELIVERY_COUNTS after{};
    after.size = sizeof after;
    ASSERT_TRUE(ZUKA_GetDeliveryCounts(&after));
    EXPECT_EQ(after.tcp.droppedQueueFull - before.tcp.droppedQueueFull, records.dropped);
    EXPECT_TRUE(last);
    EXPECT_EQ(reported, records.dropped);
    if (records.dropped > 0) {
      // Each notice has a severity of a record it reports, never the fixed warning.
      for (int severity : noticeSeverities) {
        EXPECT_TRUE(severity == 2 || severity == 6) << severity;
      }
      EXPECT_EQ(mostSevereNotice, c.mostSevere);
    }
  }
}

}  // namespace
}  // namespace zuka
