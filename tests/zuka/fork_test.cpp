// A process that forks while its client runs: the child's records arrive on a
// connection of the child's own, and none of its sends waits past the time-out,
// also when the child sends more than the queue holds.  Run with a small queue
// (ZUKA_QUEUE_KB=64), in both delivery modes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "delivery_mode.h"
#include "loopback.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ParseRecord;
using testing::RecordParts;
using testing::TcpCollector;

constexpr int kTimeoutMs = 1000;
constexpr int kChildRecords = 2000;
// Room for a loaded machine in every bound on a wait.
constexpr std::chrono::milliseconds kSlack{1000};

// Exit statuses of the child.
constexpr int kChildDone = 0;
constexpr int kChildSendTooLong = 3;

/// The child's part: its records, each send timed, then its destroy; what the client counts
/// as sent goes to `report` (a full queue may drop some while the connection opens).
[[noreturn]] void RunChild(ZUKA_HANDLE handle, std::uint64_t sentBefore, int report) {
  const std::string message(200, 'c');
  Clock::duration longest{};
  for (int i = 0; i < kChildRecords; ++i) {
    const Clock::time_point start = Clock::now();
    ZUKA_SendLog_TCPA(handle, 6, "child", message.c_str(), "l");
    longest = std::max(longest, Clock::now() - start);
  }
  ZUKA_Destroy(handle);
  testing::HandleRecords records;
  const unsigned long long sent =
      testing::RecordsOfLastDestroyed(handle, records) ? records.sent - sentBefore : 0;
  [[maybe_unused]] const ssize_t written = write(report, &sent, sizeof sent);
  _exit(longest < std::chrono::milliseconds(kTimeoutMs) + kSlack ? kChildDone : kChildSendTooLong);
}

/// The child's exit status, or -1 when it had not ended by `deadline` (it is killed then).
int WaitForChild(pid_t child, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Fork, ChildRecordsArriveAndItsSendsStayBounded) {
#if defined(SKRIBZUKA_TEST_THREAD_SANITIZER)
  // The thread sanitizer's runtime cannot follow a thread started in the child of a
  // process that had threads (it takes the new sender for the parent's, by its id).
  if (test_support::AsynchronousDelivery()) GTEST_SKIP() << "no threads after fork under TSan";
#endif
  // The parent's client sends over UDP first, so that its sender runs at the fork; the
  // child's records go over TCP, on the only connection the collector sees.
  testing::UdpReceiver parentCollector;
  TcpCollector childCollector;
  ASSERT_TRUE(parentCollector.IsBound());
  ASSERT_TRUE(childCollector.IsListening());
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "fork");
  ASSERT_NE(handle, nullptr);
  ZUKA_SetTimeout(handle, kTimeoutMs);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", parentCollector.Port()));
  ZUKA_SendLog_UDPA(handle, 6, "parent", "before the fork", "l");
  std::string datagram;
  ASSERT_TRUE(parentCollector.Receive(datagram));
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", childCollector.Port()));

  testing::HandleRecords before;
  ASSERT_TRUE(testing::RecordsOf(handle, before));
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) RunChild(handle, before.sent, report[1]);
  close(report[1]);

  int received = 0;
  if (childCollector.Accept(10000)) {
    std::string record;
    while (received < kChildRecords && childCollector.ReadFrame(record, 2000)) {
      RecordParts parts;
      if (ParseRecord(record, parts) && parts.tag == "child") {
        if (received++ == 0) {
          EXPECT_EQ(parts.procId, std::to_string(child));
        }
      }
    }
  }
  const int status = WaitForChild(child, Clock::now() + std::chrono::seconds(30));
  EXPECT_EQ(status, kChildDone) << "-1: the child hung; 3: a send took longer than the time-out";
  unsigned long long sent = 0;
  EXPECT_EQ(read(report[0], &sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
  close(report[0]);
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(static_cast<unsigned long long>(received), sent);

  // The parent's client goes on as before.
  ZUKA_SendLog_UDPA(handle, 6, "parent", "after the fork", "l");
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", parentCollector.Port()));
  ZUKA_SendLog_UDPA(handle, 6, "parent", "after the fork", "l");
  RecordParts parts;
  ASSERT_TRUE(parentCollector.Receive(datagram));
  ASSERT_TRUE(ParseRecord(datagram, parts));
  EXPECT_EQ(parts.message, "after the fork");
  ZUKA_Destroy(handle);
}

// Forks while other threads are inside the library (each call looks its handle up in the
// table of handles): every child finds the table whole, and makes and destroys a client of
// its own without waiting for a thread it does not have.
TEST(Fork, ChildrenOfABusyProcessUseTheLibrary) {
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "busy");
  ASSERT_NE(handle, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!stop) ZUKA_SetReporterLanguage(handle, 1);
    });
  }
  constexpr int kForks = 100;
  int hung = 0;
  for (int i = 0; i < kForks && hung == 0; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ZUKA_HANDLE own = ZUKA_CreateA("APP", "1", "child");
      ZUKA_SetReporterLanguage(handle, 2);
      ZUKA_Destroy(own);
      _exit(own != nullptr ? kChildDone : 1);
    }
    const int status = WaitForChild(child, Clock::now() + std::chrono::seconds(10));
    if (status == -1) ++hung;
    EXPECT_EQ(status, kChildDone) << "fork " << i;
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  ZUKA_Destroy(handle);
}

}  // namespace
}  // namespace zuka
