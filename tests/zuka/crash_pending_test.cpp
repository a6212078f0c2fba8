// Crash reports left pending: their names, the dump folder's bounds, and the
// next process that starts the crash handler sending them (zuka_crash_child
// "start"), once each however many processes start together.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "pending_reports.h"
#include "tool_runner.h"
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include "tls_collector.h"
#endif

namespace {

using SkribToolTests::Environment;
using SkribToolTests::ReadFile;
using SkribToolTests::RunTool;
using SkribToolTests::ToolPath;
using SkribToolTests::ToolResult;
using SkribToolTests::UniqueName;
using SkribToolTests::WriteFile;
using zuka::testing::TcpCollector;
namespace fs = std::filesystem;
namespace crash = zuka::crash;

#if defined(_WIN32)
constexpr const char* kChild = "zuka_crash_child.exe";
const std::string kDumpSuffix = ".dmp";
#else
constexpr const char* kChild = "zuka_crash_child";
const std::string kDumpSuffix = ".txt";
#endif

constexpr int kWaitMs = 30000;
constexpr int kAbsentWaitMs = 3000;

TEST(PendingReportNames, OnlyTheCrashHandlersOwnNamesAreTaken) {
  struct Case {
    const char* name;
    bool pending;
    const char* dumpName;
    int failures;
  };
  const Case cases[] = {
      {"app-12-20260101T000000Z.txt.pending", true, "app-12-20260101T000000Z.txt", 0},
      {"app-12-20260101T000000Z.dmp.pending", true, "app-12-20260101T000000Z.dmp", 0},
      {"my-app-12-20260101T000000Z.txt.1.pending", true, "my-app-12-20260101T000000Z.txt", 1},
      {"app-12-20260101T000000Z.txt.2.pending", true, "app-12-20260101T000000Z.txt", 2},
      // A report is given up at its third failed try: a name counting three is not ours.
      {"app-12-20260101T000000Z.txt.3.pending", false, "", 0},
      {"app-12-20260101T000000Z.txt.0.pending", false, "", 0},
      {"app-12-20260101T000000Z.txt.0.4711.claimed", false, "", 0},
      {"app-12-20260101T000000Z.txt", false, "", 0},
      {"notes.txt.pending", false, "", 0},
      {"app-20260101T000000Z.txt.pending", false, "", 0},
      {"app-x-20260101T000000Z.txt.pending", false, "", 0},
      {"app-12-2026010T000000Z.txt.pending", false, "", 0},
      {"app-12-20260101T000000Z.log.pending", false, "", 0},
      {".pending", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dumpName;
    int failures = -1;
    ASSERT_EQ(crash::ParsePendingName(c.name, dumpName, failures), c.pending);
    if (!c.pending) continue;
    EXPECT_EQ(dumpName, c.dumpName);
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(crash::PendingName(dumpName, failures), c.name);
  }
  EXPECT_TRUE(crash::IsDumpFileName("app-12-20260101T000000Z.dmp"));
  EXPECT_FALSE(crash::IsDumpFileName("-12-20260101T000000Z.dmp"));
  EXPECT_FALSE(crash::IsDumpFileName("readme.txt"));
}

TEST(PendingReportNames, AClaimNamesItsDumpItsTriesAndItsProcess) {
  struct Case {
    const char* name;
    bool claimed;
    int failures;
    std::uint64_t claimer;
  };
  const Case cases[] = {
      {"app-12-20260101T000000Z.txt.0.4711.claimed", true, 0, 4711},
      {"app-12-20260101T000000Z.txt.2.1.claimed", true, 2, 1},
      {"app-12-20260101T000000Z.txt.3.4711.claimed", false, 0, 0},
      {"app-12-20260101T000000Z.txt.4711.claimed", false, 0, 0},
      {"app-12-20260101T000000Z.txt.0.claimed", false, 0, 0},
      {"app-12-20260101T000000Z.txt.0.47x1.claimed", false, 0, 0},
      {"app-12-20260101T000000Z.txt.0.12345678901.claimed", false, 0, 0},
      {"notes.txt.0.4711.claimed", false, 0, 0},
      {"app-12-20260101T000000Z.txt.pending", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dumpName;
    int failures = -1;
    std::uint64_t claimer = 0;
    ASSERT_EQ(crash::ParseClaimedName(c.name, dumpName, failures, claimer), c.claimed);
    if (!c.claimed) continue;
    EXPECT_EQ(dumpName, "app-12-20260101T000000Z.txt");
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(claimer, c.claimer);
  }
}

TEST(PendingReportNames, TheFolderBoundComesFromMegabytesOrIsTheDefault) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    const char* value;
    std::uint64_t bytes;
  };
  const Case cases[] = {{nullptr, 512 * kMiB}, {"", 512 * kMiB},        {"1", kMiB},
                        {"2048", 2048 * kMiB}, {"0", 512 * kMiB},       {"-5", 512 * kMiB},
                        {"12MB", 512 * kMiB},  {"99999999", 512 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "not set" : c.value);
    EXPECT_EQ(crash::FolderBytesBound(c.value), c.bytes);
  }
}

class PendingReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.IsListening());
    dumps_ = UniqueName("pending-dumps");
    fs::create_directory(dumps_);
#if !defined(_WIN32)
    fs::permissions(dumps_, fs::perms::owner_all, fs::perm_options::replace);
#endif
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dumps_, ignored);
  }

  Environment Env(unsigned short port, Environment more = {}) const {
    Environment environment = {{"CRASH_CHILD_TCP_PORT", std::to_string(port)},
                               {"CRASH_CHILD_AUTO_REPORT", "1"},
                               {"CRASH_CHILD_TIMEOUT", "2000"},
                               {"ZUKA_DUMP_DIR", dumps_}};
    for (auto& variable : more) environment.push_back(std::move(variable));
    return environment;
  }
  ToolResult Run(const std::string& mode, const Environment& environment) {
    return RunTool({ToolPath(kChild), mode}, {}, environment);
  }

  // A pending report of a dump that is not there, whose name's time grows with `number`, and
  // which has failed `failures` times.
  std::string AddPending(int number, const std::string& record, int failures = 0) {
    std::string dump = "crash-test-" + std::to_string(1000 + number) + "-20260101T0000" +
                       std::to_string(10 + number % 50) + "Z.txt";
    const std::string path = dumps_ + "/" + crash::PendingName(dump, failures);
    WriteFile(path, record + "\n");
    return dump;
  }

  // Every frame of every connection that reaches the collector until none comes for a while.
  std::vector<std::string> AllFrames(int firstWaitMs = kWaitMs) {
    std::vector<std::string> frames;
    int wait = firstWaitMs;
    while (collector_.Accept(wait)) {
      std::string frame;
      while (collector_.ReadFrame(frame, kWaitMs)) frames.push_back(frame);
      collector_.CloseConnection();
      wait = kAbsentWaitMs;
    }
    return frames;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dumps_, error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TcpCollector collector_;
  std::string dumps_;
};

std::string Record(int number) {
  return "<10>1 2026-01-01T00:00:00.000000Z host Crash_Child 1000 crash-test "
         "[zuka@32473 tag=\"zuka:crash\" location=\"0x1\" version=\"2.5\"] report " +
         std::to_string(number);
}

TEST_F(PendingReportsTest, AReportNotSentAtTheCrashGoesWithTheNextStartAndIsRemoved) {
  const ToolResult crashed = Run("segv", Env(zuka::testing::UnusedTcpPort()));
  EXPECT_NE(crashed.exitCode, 0);
  std::vector<std::string> files = Files();
  const auto pending = std::find_if(files.begin(), files.end(), [](const std::string& name) {
    return name.size() > 8 && name.compare(name.size() - 8, 8, ".pending") == 0;
  });
  ASSERT_NE(pending, files.end()) << "no pending report; child: " << crashed.err;
  const std::string dump = pending->substr(0, pending->size() - 8);
  std::string record = ReadFile(dumps_ + "/" + *pending);
  ASSERT_FALSE(record.empty());
  record.pop_back();  // its line end

  // Without automatic reports the next start sends nothing and leaves it.
  Environment off = Env(collector_.Port());
  off[1].second = "0";
  EXPECT_EQ(Run("start", off).exitCode, 0);
  EXPECT_FALSE(collector_.Accept(kAbsentWaitMs)) << "sent without automatic reports";
  EXPECT_EQ(Files(), files);

  const ToolResult started = Run("start", Env(collector_.Port()));
  EXPECT_EQ(started.exitCode, 0) << started.err;
  EXPECT_THAT(AllFrames(), ::testing::ElementsAre(record));
  EXPECT_THAT(Files(), ::testing::ElementsAre(dump)) << "the dump stays, the report goes";
}

TEST_F(PendingReportsTest, ProcessesStartingTogetherSendEachReportOnce) {
  // Under wine a claim by rename let two processes take the same file (about one run in
  // two lost or doubled a report with two processes); three make the race likelier.
  constexpr int kReports = 20;
  constexpr int kProcesses = 3;
  for (int i = 0; i < kReports; ++i) AddPending(i, Record(i));
  std::vector<ToolResult> results(kProcesses);
  std::vector<std::thread> starts;
  for (ToolResult& result : results)
    starts.emplace_back([&] { result = Run("start", Env(collector_.Port())); });
  for (std::thread& start : starts) start.join();
  for (const ToolResult& result : results) EXPECT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, int> seen;
  for (const std::string& frame : AllFrames()) ++seen[frame];
  EXPECT_EQ(seen.size(), std::size_t{kReports});
  for (int i = 0; i < kReports; ++i) {
    SCOPED_TRACE(i);
    const auto found = seen.find(Record(i));
    EXPECT_EQ(found == seen.end() ? 0 : found->second, 1);
  }
  EXPECT_THAT(Files(), ::testing::IsEmpty());
}

#if !defined(_WIN32)
// A process killed while it sent a report leaves the report under its claim: the next start
// takes it over, as a pending report with the tries it had; a claim of a living process stays.
TEST_F(PendingReportsTest, AClaimWhoseProcessEndedIsTakenOverAndALivingOnesIsLeft) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its id now names no process
  const std::string orphan = AddPending(1, Record(1), 1);
  const std::string living = AddPending(2, Record(2));
  fs::rename(dumps_ + "/" + crash::PendingName(orphan, 1),
             dumps_ + "/" + orphan + ".1." + std::to_string(child) + ".claimed");
  const std::string held = living + ".0." + std::to_string(getppid()) + ".claimed";
  fs::rename(dumps_ + "/" + crash::PendingName(living, 0), dumps_ + "/" + held);

  EXPECT_EQ(Run("start", Env(collector_.Port())).exitCode, 0);
  EXPECT_THAT(AllFrames(), ::testing::ElementsAre(Record(1)));
  EXPECT_THAT(Files(), ::testing::ElementsAre(held));
}
#endif

TEST_F(PendingReportsTest, AReportThatCannotGoIsTriedThreeTimesThenGivenUpOnTheTrace) {
  const std::string dump = AddPending(1, Record(1));
  const std::string trace = UniqueName("pending-trace") + ".jsonl";
  const Environment down = Env(zuka::testing::UnusedTcpPort(), {{"ZUKA_TRACE", trace}});
  const char* const after[] = {".1.pending", ".2.pending"};
  for (const char* name : after) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run("start", down).exitCode, 0);
    EXPECT_THAT(Files(), ::testing::ElementsAre(dump + name));
    EXPECT_THAT(ReadFile(trace), ::testing::Not(::testing::HasSubstr("zuka:pending-report")));
  }
  EXPECT_EQ(Run("start", down).exitCode, 0);
  EXPECT_THAT(Files(), ::testing::IsEmpty());
  EXPECT_THAT(ReadFile(trace), ::testing::HasSubstr("\"zuka:pending-report\",\"args\":[\"" + dump));
  // An empty or oversized file holds no report: given up at once, with nothing sent.
  const std::string empty = AddPending(2, "");
  const std::string large = AddPending(3, std::string(crash::kMostReportBytes + 1, 'x'));
  EXPECT_EQ(Run("start", Env(collector_.Port())).exitCode, 0);
  EXPECT_FALSE(collector_.Accept(kAbsentWaitMs)) << "a record was sent";
  EXPECT_THAT(Files(), ::testing::IsEmpty());
  std::error_code ignored;
  fs::remove(trace, ignored);
}

TEST_F(PendingReportsTest, ACollectorThatNeverAnswersHoldsTheStartForTheTimeOutOnly) {
  constexpr int kTimeoutMs = 1000;
  constexpr int kReports = 5;
  TcpCollector full(0, 0);
  ASSERT_TRUE(full.IsListening());
  const std::vector<zuka::net::Socket> filling = full.FillBacklog();
  for (int i = 0; i < kReports; ++i) AddPending(i, Record(i));
  Environment environment = Env(full.Port());
  environment[2].second = std::to_string(kTimeoutMs);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("start", environment).exitCode, 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The sending takes at most twice the time-out; the rest is room for starting the child
  // (under wine) and its destroy, which waits the time-out once more at most.
  EXPECT_LT(elapsed, std::chrono::milliseconds(3 * kTimeoutMs) + std::chrono::seconds(15));
  // The first report's connect took the whole time-out: it failed once; the others were not
  // begun and wait as they were.
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), std::size_t{kReports});
  int failedOnce = 0;
  for (const std::string& name : files) {
    std::string dumpName;
    int failures = -1;
    ASSERT_TRUE(crash::ParsePendingName(name, dumpName, failures)) << name;
    failedOnce += failures;
  }
  EXPECT_EQ(failedOnce, 1);
}

TEST_F(PendingReportsTest, TheFolderKeepsTheNewestThirtyWithinItsSizeOldestRemovedFirst) {
  struct Case {
    const char* what;
    int files;
    std::size_t bytes;
    const char* megabytes;
    int kept;
  };
  const Case cases[] = {{"count", 35, 10, nullptr, 30}, {"size", 5, 400 << 10, "1", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto now = fs::file_time_type::clock::now();
    std::vector<std::string> names;
    for (int i = 0; i < c.files; ++i) {
      // Dumps and reports alike, oldest first.
      std::string name = "crash-test-" + std::to_string(100 + i) + "-20260101T000000Z" +
                         (i % 2 == 0 ? kDumpSuffix : kDumpSuffix + ".pending");
      WriteFile(dumps_ + "/" + name, std::string(c.bytes, 'd'));
      fs::last_write_time(dumps_ + "/" + name, now - std::chrono::hours(c.files - i));
      names.push_back(name);
    }
    WriteFile(dumps_ + "/notes.txt", std::string(c.bytes, 'n'));
    fs::last_write_time(dumps_ + "/notes.txt", now - std::chrono::hours(1000));
    Environment environment = Env(zuka::testing::UnusedTcpPort());
    environment[1].second = "0";  // the reports stay, to be counted
    if (c.megabytes != nullptr) environment.push_back({"ZUKA_CRASH_FOLDER_MB", c.megabytes});
    EXPECT_EQ(Run("start", environment).exitCode, 0);
    std::vector<std::string> expected(names.end() - c.kept, names.end());
    expected.push_back("notes.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
    for (const std::string& name : Files()) fs::remove(dumps_ + "/" + name);
  }
}

#if !defined(_WIN32)
// Over TLS the crashing process sends no report of its own: the records it had queued go
// in its sender's session, the report stays pending, and the next start sends it over TLS.
TEST_F(PendingReportsTest, OverTlsTheReportWaitsForTheNextStartAndGoesInItsSession) {
  const std::string pki = UniqueName("pending-pki");
  // The PKI goes on every way out of the test.
  struct Removed {
    const std::string& folder;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed{pki};
  ASSERT_TRUE(zuka::testing::MakeTestPki(pki));
  zuka::testing::TlsCollector tls(pki + "/server.pem", pki + "/server.key");
  ASSERT_TRUE(tls.IsListening());
  const Environment environment =
      Env(tls.Port(),
          {{"ZUKA_TLS", "on"}, {"ZUKA_TLS_CA_FILE", pki + "/ca.pem"}, {"CRASH_CHILD_BURST", "3"}});
  const ToolResult crashed = Run("segv", environment);
  EXPECT_NE(crashed.exitCode, 0);
  std::vector<std::string> records = tls.WaitForRecords(3);
  ASSERT_EQ(records.size(), 3u) << "the queued records; child: " << crashed.err;
  for (const std::string& record : records) {
    EXPECT_EQ(record.find("zuka:crash"), std::string::npos) << record;
  }
  std::vector<std::string> files = Files();
  const auto pending = std::find_if(files.begin(), files.end(), [](const std::string& name) {
    return name.size() > 8 && name.compare(name.size() - 8, 8, ".pending") == 0;
  });
  ASSERT_NE(pending, files.end()) << "no pending report; child: " << crashed.err;
  const std::string dump = pending->substr(0, pending->size() - 8);
  std::string report = ReadFile(dumps_ + "/" + *pending);
  ASSERT_FALSE(report.empty());
  report.pop_back();  // its line end

  const ToolResult started = Run("start", environment);
  EXPECT_EQ(started.exitCode, 0) << started.err;
  records = tls.WaitForRecords(4);
  ASSERT_EQ(records.size(), 4u) << started.err;
  EXPECT_EQ(records[3], report);
  EXPECT_THAT(Files(), ::testing::ElementsAre(dump)) << "the dump stays, the report goes";
}
#endif

}  // namespace
