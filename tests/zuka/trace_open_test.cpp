// The trace switch naming a file that cannot be opened at once: the library
// loads without waiting, says so in one line on stderr and works with the
// trace off.  The switch is read when the library loads, so each case runs
// this program again as a child with ZUKA_TRACE in its environment, and the
// child runs TraceOff.CallsStillWork.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "zuka_client.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using SkribToolTests::RunTool;
using SkribToolTests::ToolPath;
using SkribToolTests::ToolResult;
using SkribToolTests::UniqueName;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What the child runs; with no trace asked for, this program runs it too.
TEST(TraceOff, CallsStillWork) {
  ZUKA_HANDLE client = ZUKA_CreateA("report", "1.0", "title");
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(ZUKA_SetReportServerA(client, "127.0.0.1", 514));
  EXPECT_TRUE(ZUKA_StartCrashHandler(client));
  ZUKA_StopCrashHandler(client);
  ZUKA_Destroy(client);
}

// The longest a child may take to start, run one test and end, also under
// wine on a loaded machine; the library's load itself waits for nothing.
constexpr std::chrono::seconds kChildBound{120};

// A trace path that cannot be opened at once, and what lets a child go on
// that waits for it all the same (nothing for the paths no open waits for).
struct UnopenableTrace {
  const char* what;
  std::string path;
  std::function<void()> release;
};

#if !defined(_WIN32)
// A FIFO that no process reads: a blocking open for writing waits for a
// reader, so the test, once the child is overdue, opens it for reading.
struct FifoWithoutReader {
  FifoWithoutReader() : path(UniqueName("trace.fifo")) { made = ::mkfifo(path.c_str(), 0600) == 0; }
  ~FifoWithoutReader() {
    if (reader >= 0) ::close(reader);
    ::unlink(path.c_str());
  }
  FifoWithoutReader(const FifoWithoutReader&) = delete;
  FifoWithoutReader& operator=(const FifoWithoutReader&) = delete;

  void Release() {
    if (reader < 0) reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  }

  std::string path;
  bool made = false;
  int reader = -1;
};
#endif

void ExpectLoadsWithTraceOff(const UnopenableTrace& trace) {
  SCOPED_TRACE(trace.what);
  std::future<ToolResult> child = std::async(std::launch::async, [&] {
    return RunTool({ToolPath(TRACE_OPEN_TEST_FILE_NAME), "--gtest_filter=TraceOff.*"}, {},
                   {{"ZUKA_TRACE", trace.path}});
  });
  if (child.wait_for(kChildBound) != std::future_status::ready) {
    ADD_FAILURE() << "the child still waits to open " << trace.path;
    if (trace.release) trace.release();
  }
  const ToolResult result = child.get();
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // One line (ending in CR LF on Windows, where stderr is a text stream), with the system's
  // reason between the parentheses.
  std::string err = result.err;
  std::string::size_type cr = err.find("\r\n");
  if (cr != std::string::npos) err.erase(cr, 1);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(err, StartsWith("zuka: ZUKA_TRACE=" + trace.path + " cannot be opened ("));
  EXPECT_THAT(err, EndsWith("); the trace is off\n"));
  EXPECT_THAT(err, Not(HasSubstr("()")));
}

TEST(TraceOpen, FileThatCannotBeOpenedLeavesTheTraceOff) {
  std::vector<UnopenableTrace> traces = {
      {"a folder that does not exist", UniqueName("no-folder") + "/trace", {}}};
#if defined(_WIN32)
  traces.push_back({"a pipe that no server offers", "\\\\.\\pipe\\" + UniqueName("no-server"), {}});
#else
  FifoWithoutReader fifo;
  ASSERT_TRUE(fifo.made);
  traces.push_back({"a FIFO without a reader", fifo.path, [&] { fifo.Release(); }});
#endif
  for (const UnopenableTrace& trace : traces) ExpectLoadsWithTraceOff(trace);
}

}  // namespace
