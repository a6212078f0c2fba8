// The crashing client's last records in its crash report, end to end: the
// child logs, crashes, and the test reads the records back from the crash
// record at a collector on loopback, from the pending report, and from the
// dump (the Linux text dump's section, the minidump's user stream).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "loopback.h"
#include "recent_report.h"
#include "syslog_parser.h"
#include "tool_runner.h"

#if defined(_WIN32)
#include "win32.h"
// clang-format off
#include <dbghelp.h>
// clang-format on
#endif

namespace {

using SkribToolTests::Environment;
using SkribToolTests::ReadFile;
using SkribToolTests::RunTool;
using SkribToolTests::ToolPath;
using SkribToolTests::ToolResult;
using SkribToolTests::UniqueName;
using ::testing::HasSubstr;
using ::testing::Not;
using zuka::testing::TcpCollector;
using zuka::testing::UdpReceiver;
using zuka_collect::SyslogRecord;
namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* kChild = "zuka_crash_child.exe";
const std::string kDumpSuffix = ".dmp";
#else
constexpr const char* kChild = "zuka_crash_child";
const std::string kDumpSuffix = ".txt";
#endif
constexpr int kReportWaitMs = 30000;
const std::string kRecent = "recent@32473";

// One record the report should hold.
struct Expected {
  unsigned sequenceId;
  std::string tag;
  std::string message;
  bool cut;
};

// The burst's records from `first` to `last` ("burst I" numbered I + 1).
std::vector<Expected> Burst(unsigned first, unsigned last) {
  std::vector<Expected> records;
  for (unsigned id = first; id <= last; ++id)
    records.push_back({id, "child:burst", "burst " + std::to_string(id - 1), false});
  return records;
}

std::string WithSuffix(const std::string& folder, const std::string& suffix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return name;
  }
  return {};
}

// "YYYY-MM-DDTHH:MM:SS.ffffffZ".
bool IsTimestamp(const std::string& text) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// The records of the crash record's element, in its order, and that the element says
// as many as it holds.
void ExpectElement(const SyslogRecord& record, const std::vector<Expected>& expected) {
  ASSERT_EQ(record.Param(kRecent, "count"), std::to_string(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(record.Param(kRecent, "sequenceId" + n), std::to_string(expected[i].sequenceId));
    EXPECT_EQ(record.Param(kRecent, "tag" + n), expected[i].tag);
    EXPECT_EQ(record.Param(kRecent, "message" + n), expected[i].message);
    EXPECT_EQ(record.Param(kRecent, "cut" + n).has_value(), expected[i].cut);
    EXPECT_TRUE(IsTimestamp(record.Param(kRecent, "time" + n).value_or("")));
  }
  EXPECT_FALSE(record.Param(kRecent, "sequenceId" + std::to_string(expected.size() + 1)));
}

// The same records as the dump's lines.
void ExpectText(const std::string& text, const std::vector<Expected>& expected) {
  EXPECT_THAT(text,
              HasSubstr("recent records: " + std::to_string(expected.size()) + ", oldest first\n"));
  std::size_t at = 0;
  for (const Expected& record : expected) {
    const std::string line = "  sequenceId=" + std::to_string(record.sequenceId) + " ";
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "no line for " << record.sequenceId << " after " << at;
    const std::size_t end = text.find('\n', found);
    const std::string whole = text.substr(found, end - found);
    EXPECT_THAT(whole, HasSubstr(" tag=\"" + record.tag + "\""));
    EXPECT_THAT(whole, HasSubstr(" message=\"" + record.message + "\""));
    EXPECT_EQ(whole.size() > 4 && whole.compare(whole.size() - 4, 4, " cut") == 0, record.cut)
        << whole;
    at = end;
  }
}

// The recent records' text that the dump holds: the Linux dump's section, the minidump's
// user stream as the minidump reader gives it.
std::string RecentTextOfDump(const std::string& path) {
#if defined(_WIN32)
  const std::wstring wide(path.begin(), path.end());
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot open " + path;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  std::string text = "no stream " + std::to_string(zuka::crash::kRecentStreamType);
  MINIDUMP_DIRECTORY* directory = nullptr;
  void* stream = nullptr;
  ULONG size = 0;
  if (view != nullptr &&
      MiniDumpReadDumpStream(view, zuka::crash::kRecentStreamType, &directory, &stream, &size)) {
    text.assign(static_cast<const char*>(stream), size);
  }
  if (view != nullptr) UnmapViewOfFile(view);
  if (mapping != nullptr) CloseHandle(mapping);
  CloseHandle(file);
  return text;
#else
  return ReadFile(path);
#endif
}

class CrashRecentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.IsListening());
    ASSERT_TRUE(others_.IsBound());
    dumps_ = UniqueName("recent-dumps");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dumps_, ignored);
  }

  ToolResult Run(unsigned short port, Environment more) {
    Environment environment = {{"CRASH_CHILD_TCP_PORT", std::to_string(port)},
                               {"CRASH_CHILD_UDP_PORT", std::to_string(others_.Port())},
                               {"CRASH_CHILD_AUTO_REPORT", "1"},
                               {"CRASH_CHILD_KEEP_DUMP", "1"},
                               {"ZUKA_DUMP_DIR", dumps_}};
    for (auto& variable : more) environment.push_back(std::move(variable));
    return RunTool({ToolPath(kChild), "segv"}, {}, environment);
  }

  // The crash record among the frames of the connections that reach the collector: the
  // sender's own connection with the burst comes first.
  bool CrashRecord(SyslogRecord& crash) {
    while (collector_.Accept(kReportWaitMs)) {
      std::string text;
      while (collector_.ReadFrame(text, kReportWaitMs)) {
        SyslogRecord record;
        std::string error;
        EXPECT_TRUE(zuka_collect::ParseSyslog(text, record, error)) << error;
        if (record.Param("zuka@32473", "tag") == "zuka:crash") {
          crash = record;
          collector_.CloseConnection();
          return true;
        }
      }
      collector_.CloseConnection();
    }
    return false;
  }

  TcpCollector collector_;
  UdpReceiver others_;  // the second client's records, and the child's start
  std::string dumps_;
};

TEST_F(CrashRecentTest, TheReportAndTheDumpHoldTheCrashingClientsLastRecordsInOrder) {
  // The text room of a slot, less the long record's tag and location, is what is left of it.
  const std::size_t longKept = zuka::crash::RecentRecords::kTextBytes -
                               std::string("child:long").size() -
                               std::string("crash_child.cpp:4").size();
  std::vector<Expected> withLong = Burst(10, 40);
  withLong.push_back({41, "child:long", std::string(longKept, 'L'), true});
  struct Case {
    const char* what;
    Environment more;
    std::vector<Expected> expected;
  };
  const std::vector<Case> cases = {
      {"40 records: the last 32", {{"CRASH_CHILD_BURST", "40"}}, Burst(9, 40)},
      {"fewer than 32", {{"CRASH_CHILD_BURST", "5"}}, Burst(1, 5)},
      {"none", {}, {}},
      {"a record longer than its slot is cut and marked",
       {{"CRASH_CHILD_BURST", "40"}, {"CRASH_CHILD_LONG", "20000"}},
       withLong},
      {"a synchronous client's records",
       {{"CRASH_CHILD_BURST", "40"}, {"ZUKA_DELIVERY", "sync"}},
       Burst(9, 40)},
      {"a second client's records are its own",
       {{"CRASH_CHILD_BURST", "40"}, {"CRASH_CHILD_OTHER", "50"}},
       Burst(9, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolResult result = Run(collector_.Port(), c.more);
    EXPECT_NE(result.exitCode, 0) << result.err;
    SyslogRecord crash;
    ASSERT_TRUE(CrashRecord(crash)) << "no crash record; child: " << result.err;
    // The crash element stays as it was; the recent records' element is the last one.
    EXPECT_EQ(crash.Param("crash@32473", "lastSequenceId"),
              std::to_string(c.expected.empty() ? 0 : c.expected.back().sequenceId));
    ASSERT_GE(crash.structuredData.size(), 3u);
    EXPECT_EQ(crash.structuredData[1].id, "crash@32473");
    EXPECT_EQ(crash.structuredData.back().id, kRecent);
    ExpectElement(crash, c.expected);
    EXPECT_THAT(crash.message, HasSubstr("stopped unexpectedly"));
    const std::string dump = WithSuffix(dumps_, kDumpSuffix);
    ASSERT_FALSE(dump.empty()) << "no dump";
    const std::string text = RecentTextOfDump(dumps_ + "/" + dump);
    ExpectText(text, c.expected);
    EXPECT_THAT(text, Not(HasSubstr("other ")));
    fs::remove(dumps_ + "/" + dump);
  }
}

TEST_F(CrashRecentTest, AReportNotSentKeepsTheRecordsInItsPendingFile) {
  // Nothing listens on the port: the records and the report are refused at once.
  unsigned short closed = 0;
  {
    const TcpCollector gone;
    closed = gone.Port();
  }
  const ToolResult result = Run(closed, {{"CRASH_CHILD_BURST", "40"}});
  EXPECT_NE(result.exitCode, 0) << result.err;
  const std::string pending = WithSuffix(dumps_, ".pending");
  ASSERT_FALSE(pending.empty()) << "no pending report; child: " << result.err;
  std::string text = ReadFile(dumps_ + "/" + pending);
  ASSERT_FALSE(text.empty());
  text.pop_back();
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(zuka_collect::ParseSyslog(text, record, error)) << error << ": " << text;
  EXPECT_EQ(record.Param("crash@32473", "lastSequenceId"), "40");
  ExpectElement(record, Burst(9, 40));
}

}  // namespace
