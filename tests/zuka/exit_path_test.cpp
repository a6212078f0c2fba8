// A process that ends without ZUKA_Destroy: the program runs itself again as a
// child that sends and returns from main with the records still queued.  On
// Linux the library's exit path delivers them within the time-out; on
// Windows the process's exit ends the sender first, so the records still
// queued are lost, and the exit must neither hang nor crash.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "loopback.h"
#include "tool_runner.h"
#include "zuka_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using zuka::testing::ParseRecord;
using zuka::testing::RecordParts;
using zuka::testing::TcpCollector;

constexpr const char* kPortVariable = "ZUKA_EXIT_TEST_PORT";
constexpr const char* kStuckPortVariable = "ZUKA_EXIT_TEST_STUCK_PORT";
constexpr const char* kSendsDoneMark = "sends done at ";
constexpr int kRecords = 20000;
// The longest a child may take to start, send and end, also under wine on a
// loaded machine: its exit waits for the time-out (3 s) at most.
constexpr std::chrono::seconds kChildBound{60};

// What the child runs: sends, and leaves the client to the exit.
TEST(ExitChild, SendsAndEndsWithoutDestroy) {
  const char* port = std::getenv(kPortVariable);
  if (port == nullptr) GTEST_SKIP() << "run as the child of ExitPath";
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "exit");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(
      ZUKA_SetReportServerA(handle, "127.0.0.1", static_cast<unsigned short>(std::atoi(port))));
  for (int i = 0; i < kRecords; ++i) ZUKA_SendLog_TCPA(handle, 6, "t", "before exit", "l");
}

// What the child of ExitPath.ClientsStuckInWritesCloseSideBySide runs: four clients that
// each fill their sockets to a collector that never reads, and the steady clock's time
// when it returns from the test, for the parent to measure the exit from.
TEST(ExitChild, FourStuckClientsEndWithoutDestroy) {
  const char* port = std::getenv(kStuckPortVariable);
  if (port == nullptr) GTEST_SKIP() << "run as the child of ExitPath";
  const std::string message(4096, 's');
  for (int client = 0; client < 4; ++client) {
    ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "exit");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(
        ZUKA_SetReportServerA(handle, "127.0.0.1", static_cast<unsigned short>(std::atoi(port))));
    ZUKA_SetTimeout(handle, 1000);
    for (int i = 0; i < 2000; ++i) ZUKA_SendLog_TCPA(handle, 6, "t", message.c_str(), "l");
  }
  std::printf("%s%lld\n", kSendsDoneMark,
              static_cast<long long>(Clock::now().time_since_epoch().count()));
  std::fflush(stdout);
}

// The exit closes the clients side by side, on one deadline: a process with four clients
// stuck in writes ends within one time-out.
TEST(ExitPath, ClientsStuckInWritesCloseSideBySide) {
  zuka::testing::MisbehavingCollector collector(
      zuka::testing::MisbehavingCollector::Behaviour::kNeverReads);
  ASSERT_TRUE(collector.IsListening());
  const SkribToolTests::ToolResult child = SkribToolTests::RunTool(
      {SkribToolTests::ToolPath(EXIT_PATH_TEST_FILE_NAME), "--gtest_filter=ExitChild.*"}, {},
      {{kStuckPortVariable, std::to_string(collector.Port())}});
  const Clock::time_point ended = Clock::now();
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  const std::size_t mark = child.out.find(kSendsDoneMark);
  ASSERT_NE(mark, std::string::npos) << child.out;
  const Clock::time_point sendsDone(
      Clock::duration(std::stoll(child.out.substr(mark + std::strlen(kSendsDoneMark)))));
  const auto exitTook = std::chrono::duration_cast<std::chrono::milliseconds>(ended - sendsDone);
  std::printf("exit with 4 stuck clients: %lld ms at a 1000 ms time-out\n",
              static_cast<long long>(exitTook.count()));
  // One time-out, and room for the loaded machine (the child's own teardown included).
  EXPECT_LT(exitTook, std::chrono::milliseconds(1000 + 1000));
}

TEST(ExitPath, RecordsQueuedAtTheExit) {
  TcpCollector collector;
  ASSERT_TRUE(collector.IsListening());
  int received = 0;
  std::thread reader([&] {
    if (!collector.Accept(30000)) return;
    std::string record;
    while (collector.ReadFrame(record, 10000)) {
      RecordParts parts;
      if (ParseRecord(record, parts) && parts.message == "before exit") ++received;
    }
  });
  const Clock::time_point start = Clock::now();
  const SkribToolTests::ToolResult child = SkribToolTests::RunTool(
      {SkribToolTests::ToolPath(EXIT_PATH_TEST_FILE_NAME), "--gtest_filter=ExitChild.*"}, {},
      {{kPortVariable, std::to_string(collector.Port())}});
  const Clock::duration took = Clock::now() - start;
  reader.join();
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_LT(took, kChildBound);
#if defined(_WIN32)
  EXPECT_LE(received, kRecords);
#else
  EXPECT_EQ(received, kRecords);
#endif
}

}  // namespace
