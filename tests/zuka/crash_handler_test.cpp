// The crash handler end to end: zuka_crash_child starts it and crashes, and
// the test looks at what reached a collector on loopback, the dump folder,
// the restarted process and the child's exit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crash_child_host.h"
#include "crash_dump_check.h"
#include "loopback.h"
#include "syslog_parser.h"
#include "tool_runner.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using SkribToolTests::Environment;
using SkribToolTests::ReadFile;
using SkribToolTests::RunTool;
using SkribToolTests::ToolPath;
using SkribToolTests::ToolResult;
using SkribToolTests::UniqueName;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using zuka::testing::TcpCollector;
using zuka::testing::UdpReceiver;
using zuka_collect::SyslogRecord;
namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* kChild = "zuka_crash_child.exe";
constexpr const char* kLoader = "zuka_crash_loader.exe";
#else
constexpr const char* kChild = "zuka_crash_child";
constexpr const char* kLoader = "zuka_crash_loader";
#endif

// Long enough for a child under wine on a loaded machine to start, crash and report.
constexpr int kReportWaitMs = 30000;
// How long a record that must not come is waited for.
constexpr int kAbsentWaitMs = 3000;

struct Crash {
  const char* mode;
  const char* code;       // the record's code
  const char* exception;  // named in the message
  int exitCode;           // as the child's waiter sees it
  bool inChild;           // the faulting instruction is the child's own, not the runtime's
};

#if defined(_WIN32)
// Other tests read kCrashes[0] as the segv row, so it must stay first. The casts bring the
// unsigned exception codes to the type of ToolResult's exit code: 0xC0000005 becomes -1073741819.
const std::vector<Crash> kCrashes = {
    {"segv", "0xc0000005", "EXCEPTION_ACCESS_VIOLATION", static_cast<int>(0xC0000005), true},
    {"fpe", "0xc0000094", "EXCEPTION_INT_DIVIDE_BY_ZERO", static_cast<int>(0xC0000094), true},
    {"ill", "0xc000001d", "EXCEPTION_ILLEGAL_INSTRUCTION", static_cast<int>(0xC000001D), true},
    {"overflow", "0xc00000fd", "EXCEPTION_STACK_OVERFLOW", static_cast<int>(0xC00000FD), true},
    {"abort", "0x40000015", "abort", static_cast<int>(0x40000015), false},
};
#else
// The segv row must stay first here too. An exit code is 128 plus the signal's number, so SIGSEGV
// (11) gives 139. A stack overflow also arrives as SIGSEGV, which is why two rows expect the same
// code.
const std::vector<Crash> kCrashes = {
    {"segv", "SIGSEGV", "SIGSEGV (invalid memory access)", 128 + 11, true},
    {"fpe", "SIGFPE", "SIGFPE (arithmetic exception)", 128 + 8, true},
    {"ill", "SIGILL", "SIGILL (illegal instruction)", 128 + 4, true},
    {"overflow", "SIGSEGV", "SIGSEGV (invalid memory access)", 128 + 11, true},
    {"abort", "SIGABRT", "SIGABRT (abort)", 128 + 6, false},
};
#endif

// A sanitizer's own handler takes the crash once ours passed it on, and ends the process its
// own way: the exit status is then the sanitizer's.
#if defined(SKRIBZUKA_TEST_SANITIZED)
constexpr bool kExitIsTheCrashs = false;
#else
constexpr bool kExitIsTheCrashs = true;
#endif

// Lists bare file names in no particular order. A folder that cannot be opened gives an empty list
// instead of an exception, so a check for no files also passes when the folder was never made.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

// Returns the first name that ends in the suffix, or an empty string. The size test comes first
// because the subtraction would wrap for a shorter name. With "a.txt" and "a.txt.pending", the
// suffix ".txt" finds "a.txt" in either order.
std::string WithSuffix(const std::vector<std::string>& names, const std::string& suffix) {
  for (const std::string& name : names) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return name;
  }
  return {};
}

#if defined(_WIN32)
const std::string kDumpSuffix = ".dmp";
#else
const std::string kDumpSuffix = ".txt";
#endif

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.IsListening());
    ASSERT_TRUE(starts_.IsBound());
    // Only the name is chosen here; the unsafe-folder test creates the folder itself and requires
    // that it did not exist before.
    dumps_ = UniqueName("dumps");
  }
  void TearDown() override {
    // The error is dropped because a test may end without any folder to remove.
    std::error_code ignored;
    fs::remove_all(dumps_, ignored);
  }

  // Puts the three standard variables first and the test's own after them. The collector's port
  // must stay at index 0: the collector-down test overwrites that element.
  Environment Env(Environment more = {}) const {
    Environment environment = {{"CRASH_CHILD_TCP_PORT", std::to_string(collector_.Port())},
                               {"CRASH_CHILD_UDP_PORT", std::to_string(starts_.Port())},
                               {"ZUKA_DUMP_DIR", dumps_}};
    for (auto& variable : more) environment.push_back(std::move(variable));
    return environment;
  }

  ToolResult Run(const std::vector<std::string>& args, const Environment& environment,
                 const char* program = kChild) {
    std::vector<std::string> command = {ToolPath(program)};
    command.insert(command.end(), args.begin(), args.end());
    return RunTool(command, {}, environment);
  }

  // The next crash record; false (with a failure) when none came or it does not parse.
  bool NextReport(SyslogRecord& record, int waitMs = kReportWaitMs) {
    std::string text;
    // When no connection comes within the wait, the record is left untouched and the caller's
    // assertion reports it.
    if (!collector_.Accept(waitMs)) return false;
    const bool read = collector_.ReadFrame(text, waitMs);
    // Each report is expected on a connection of its own, so this one is closed before the next
    // call accepts another.
    collector_.CloseConnection();
    std::string error;
    EXPECT_TRUE(read) << collector_.Error();
    EXPECT_TRUE(zuka_collect::ParseSyslog(text, record, error)) << error << ": " << text;
    return read;
  }

  // Every crash record that reached the collector: the first waited for as long as a report
  // may take, the others as long as one that must not come.
  std::vector<SyslogRecord> AllReports() {
    std::vector<SyslogRecord> reports;
    SyslogRecord record;
    while (NextReport(record, reports.empty() ? kReportWaitMs : kAbsentWaitMs))
      reports.push_back(record);
    return reports;
  }

  // The next "started ..." record of a child.
  std::string NextStart(int waitMs = kReportWaitMs) {
    std::string datagram;
    // An empty string stands for no datagram, which is how the restart test checks that no further
    // child started.
    if (!starts_.Receive(datagram, waitMs)) return {};
    SyslogRecord record;
    std::string error;
    EXPECT_TRUE(zuka_collect::ParseSyslog(datagram, record, error)) << error;
    return record.message;
  }

  // Crash records come by TCP and start records by UDP, so either kind can be awaited without
  // reading past the other.
  TcpCollector collector_;
  UdpReceiver starts_;
  std::string dumps_;
};

// Runs every crash mode twice, first with the dump deleted after the report and then with it kept,
// and checks the same record fields both times.
TEST_F(CrashHandlerTest, ReportArrivesWithEveryFieldAndTheDumpFileGoesOrStays) {
  for (const Crash& crash : kCrashes) {
#if defined(SKRIBZUKA_TEST_UNDEFINED)
    // The undefined-behaviour sanitizer stops a division by zero before it traps.
    if (std::string(crash.mode) == "fpe") continue;
#endif
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(crash.mode) + (keep ? ", dump kept" : ", dump deleted"));
      Environment more = {{"CRASH_CHILD_AUTO_REPORT", "1"}};
      if (keep) more.push_back({"CRASH_CHILD_KEEP_DUMP", "1"});
      // Without a restart command the child's start record is of no interest here and stays unread
      // in starts_.
      const ToolResult result = Run({crash.mode}, Env(more));
      if (kExitIsTheCrashs) {
        EXPECT_EQ(result.exitCode, crash.exitCode) << result.err;
      }
      // Holds in sanitizer builds as well, where the exact status is not checked.
      EXPECT_NE(result.exitCode, 0);
      SyslogRecord record;
      ASSERT_TRUE(NextReport(record)) << "no crash record; child: " << result.err;
      EXPECT_EQ(record.Severity(), 2);
      // The child names itself "Crash Child"; a syslog application name cannot hold a space, so it
      // arrives with an underscore.
      EXPECT_EQ(record.appName, "Crash_Child");
      EXPECT_EQ(record.msgId, "crash-test");
      EXPECT_EQ(record.Param("zuka@32473", "tag"), "zuka:crash");
      EXPECT_EQ(record.Param("zuka@32473", "version"), "2.5");
      const std::string module = record.Param("crash@32473", "module").value_or("");
      const std::string offset = record.Param("crash@32473", "offset").value_or("");
      if (crash.inChild) {
        EXPECT_EQ(module, kChild);
      } else {
        // abort faults inside a runtime library whose file name differs between systems, so any
        // name will do.
        EXPECT_NE(module, "");
      }
      EXPECT_THAT(offset, MatchesRegex("0x\\w+"));
      // The location repeats the module and offset parameters joined by a plus sign, as in
      // "my]app+0x1234" in the record's own test.
      EXPECT_EQ(record.Param("zuka@32473", "location"), module + "+" + offset);
      EXPECT_EQ(record.Param("crash@32473", "code"), crash.code);
      EXPECT_THAT(record.Param("crash@32473", "address").value_or(""), MatchesRegex("0x\\w+"));
      EXPECT_EQ(record.message,
                std::string("The application stopped unexpectedly: ") + crash.exception + ".");
      const std::string dump = record.Param("crash@32473", "dump").value_or("");
      EXPECT_THAT(dump, StartsWith("crash-test-"));
      EXPECT_THAT(dump, ::testing::EndsWith("Z" + kDumpSuffix));
      const std::vector<std::string> files = FilesIn(dumps_);
      if (keep) {
        // Exactly one file also proves that no ".pending" file is left once the report was
        // delivered.
        ASSERT_THAT(files, ::testing::ElementsAre(dump));
        // inChild is false only for abort, and abort raises no exception whose code a minidump
        // could show.
        ExpectValidDump(dumps_ + "/" + dump, crash.code, crash.inChild);
        // The next pass expects to find only its own files.
        fs::remove(dumps_ + "/" + dump);
      } else {
        EXPECT_THAT(files, ::testing::IsEmpty());
      }
    }
  }
}

TEST_F(CrashHandlerTest, WithoutAutoReportNothingIsSentAndThePendingFileStays) {
  const ToolResult result = Run({"segv"}, Env());
  EXPECT_NE(result.exitCode, 0);
  // The child is run without CRASH_CHILD_AUTO_REPORT, so a connection within these three seconds
  // is a failure.
  EXPECT_FALSE(collector_.Accept(kAbsentWaitMs)) << "a record was sent";
  const std::vector<std::string> files = FilesIn(dumps_);
  const std::string dump = WithSuffix(files, kDumpSuffix);
  ASSERT_FALSE(dump.empty()) << "no dump";
  // The pending file's name is the dump's full name with ".pending" added, so the two can be
  // paired without opening them.
  EXPECT_THAT(files, ::testing::UnorderedElementsAre(dump, dump + ".pending"));
  ExpectValidDump(dumps_ + "/" + dump, kCrashes[0].code);
  const std::string pending = ReadFile(dumps_ + "/" + dump + ".pending");
  // The pending file holds the syslog record itself. Its priority 10 is facility 1 times 8 plus
  // severity 2, and the 1 after the bracket is the syslog version.
  EXPECT_THAT(pending, StartsWith("<10>1 "));
  EXPECT_THAT(pending, HasSubstr("tag=\"zuka:crash\""));
  EXPECT_THAT(pending, HasSubstr("dump=\"" + dump + "\""));
}

TEST_F(CrashHandlerTest, RecordsQueuedAtTheCrashArriveBeforeTheReport) {
  // More records than a socket's buffers hold, sent just before the crash: the sender is
  // still writing them when the handler runs, and they are lost unless it waits.
  constexpr int kBurst = 30000;
  struct Collector {
    const char* what;
    int acceptAfterMs;  // how long the first connection waits in the backlog
  };
  for (const Collector& collector :
       {Collector{"accepting at once", 0}, Collector{"slow to accept the first connection", 700}}) {
    SCOPED_TRACE(collector.what);
    ToolResult result;
    std::thread child([&] {
      result = Run({"segv"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"},
                                  {"CRASH_CHILD_TIMEOUT", "20000"},
                                  {"CRASH_CHILD_BURST", std::to_string(kBurst)}}));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(collector.acceptAfterMs));
    // The sender's connection comes first and carries the burst in order; the report comes
    // on a connection of its own after it.
    int arrived = 0;
    if (collector_.Accept(kReportWaitMs)) {
      std::string text;
      while (arrived < kBurst && collector_.ReadFrame(text, kReportWaitMs)) {
        SyslogRecord record;
        std::string error;
        ASSERT_TRUE(zuka_collect::ParseSyslog(text, record, error)) << error;
        if (record.message != "burst " + std::to_string(arrived)) {
          ADD_FAILURE() << "record " << arrived << " is " << text;
          break;
        }
        ++arrived;
      }
      collector_.CloseConnection();
    }
    EXPECT_EQ(arrived, kBurst);
    SyslogRecord report;
    EXPECT_TRUE(NextReport(report));
    EXPECT_EQ(report.Param("zuka@32473", "tag"), "zuka:crash");
    // The burst's records were numbered 1 to kBurst; some were still queued at the crash.
    EXPECT_EQ(report.Param("crash@32473", "lastSequenceId"), std::to_string(kBurst));
    const std::string queued = report.Param("crash@32473", "queued").value_or("");
    const bool number = !queued.empty() && queued.size() < 10 &&
                        queued.find_first_not_of("0123456789") == std::string::npos;
    EXPECT_TRUE(number) << queued;
    if (number) {
      EXPECT_LE(std::stoul(queued), static_cast<unsigned long>(kBurst));
    }
    child.join();
    EXPECT_NE(result.exitCode, 0) << result.err;
  }
}

TEST_F(CrashHandlerTest, TheRecordSaysWhichRecordCameLastAndHowManyWereStillQueued) {
  // A collector that never answers holds the sender in its first connect: every record of
  // the burst is still queued at the crash, and the record not sent waits in the pending file.
  TcpCollector full(0, 0);
  ASSERT_TRUE(full.IsListening());
  const std::vector<zuka::net::Socket> filling = full.FillBacklog();
  struct Case {
    int burst;
    const char* lastSequenceId;
    const char* queued;
  };
  for (const Case& c : {Case{0, "0", "0"}, Case{40, "40", "40"}}) {
    SCOPED_TRACE(c.burst);
    Environment environment = Env({{"CRASH_CHILD_BURST", std::to_string(c.burst)}});
    environment[0].second = std::to_string(full.Port());
    const ToolResult result = Run({"segv"}, environment);
    EXPECT_NE(result.exitCode, 0);
    const std::vector<std::string> files = FilesIn(dumps_);
    const std::string pending = WithSuffix(files, ".pending");
    ASSERT_FALSE(pending.empty()) << "no pending report; child: " << result.err;
    SyslogRecord record;
    std::string text = ReadFile(dumps_ + "/" + pending), error;
    text.pop_back();
    ASSERT_TRUE(zuka_collect::ParseSyslog(text, record, error)) << error << ": " << text;
    EXPECT_EQ(record.Param("crash@32473", "lastSequenceId"), c.lastSequenceId);
    EXPECT_EQ(record.Param("crash@32473", "queued"), c.queued);
    for (const std::string& name : files) fs::remove(dumps_ + "/" + name);
  }
}

TEST_F(CrashHandlerTest, EveryClientsQueuedRecordsArriveHoweverManyClientsLive) {
  // More clients than a table of a fixed size would hold, each crashing with records queued;
  // the last clients to send are the ones most likely still queued at the crash.
  constexpr int kClients = 80;
  constexpr int kRecords = 250;
  // Every connection waits in the backlog until the child has ended: what it delivered stays
  // readable there, and the child's handler waits for no reader.
  TcpCollector many(0, kClients + 16);
  ASSERT_TRUE(many.IsListening());
  const ToolResult result =
      Run({"many-clients"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"},
                                 {"CRASH_CHILD_CLIENTS", std::to_string(kClients)},
                                 {"CRASH_CHILD_CLIENT_RECORDS", std::to_string(kRecords)},
                                 {"CRASH_CHILD_CLIENTS_PORT", std::to_string(many.Port())},
                                 {"ZUKA_QUEUE_KB", "64"}}));
  EXPECT_NE(result.exitCode, 0) << result.err;
  SyslogRecord report;
  EXPECT_TRUE(NextReport(report));
  EXPECT_EQ(report.Param("zuka@32473", "tag"), "zuka:crash");
  std::vector<int> arrived(kClients, 0);
  int total = 0;
  for (int connection = 0; connection < kClients && many.Accept(kAbsentWaitMs); ++connection) {
    std::string text;
    while (many.ReadFrame(text, kReportWaitMs)) {
      SyslogRecord record;
      std::string error;
      ASSERT_TRUE(zuka_collect::ParseSyslog(text, record, error)) << error;
      int client = -1;
      int index = -1;
      ASSERT_EQ(std::sscanf(record.message.c_str(), "client %d record %d", &client, &index), 2)
          << text;
      ASSERT_GE(client, 0);
      ASSERT_LT(client, kClients);
      // Each client's records come in order on its own connection.
      EXPECT_EQ(index, arrived[client]) << "client " << client;
      ++arrived[client];
      ++total;
    }
    many.CloseConnection();
  }
  EXPECT_EQ(total, kClients * kRecords);
  for (int client = 0; client < kClients; ++client) {
    EXPECT_EQ(arrived[client], kRecords) << "client " << client;
  }
}

TEST_F(CrashHandlerTest, AReportServerGivenByNameIsReached) {
  // The name is looked up when the handler starts, before the client has sent anything.
  const ToolResult result =
      Run({"segv"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}, {"CRASH_CHILD_HOST", "localhost"}}));
  EXPECT_NE(result.exitCode, 0) << result.err;
  SyslogRecord record;
  ASSERT_TRUE(NextReport(record)) << "no crash record; child: " << result.err;
  EXPECT_EQ(record.Param("zuka@32473", "tag"), "zuka:crash");
}

TEST_F(CrashHandlerTest, CollectorDownTheProcessEndsWithinTheBoundAndKeepsTheDump) {
  constexpr int kTimeoutMs = 1000;
  // A collector whose backlog is full leaves the connection unanswered for the whole time-out.
  TcpCollector full(0, 0);
  ASSERT_TRUE(full.IsListening());
  const std::vector<zuka::net::Socket> filling = full.FillBacklog();
  struct Down {
    const char* what;
    unsigned short port;
  };
  for (const Down& down :
       {Down{"refused", zuka::testing::UnusedTcpPort()}, Down{"unanswered", full.Port()}}) {
    SCOPED_TRACE(down.what);
    // Records still queued at the crash do not make it wait longer.
    Environment environment = Env({{"CRASH_CHILD_AUTO_REPORT", "1"},
                                   {"CRASH_CHILD_TIMEOUT", std::to_string(kTimeoutMs)},
                                   {"CRASH_CHILD_BURST", "5000"}});
    environment[0].second = std::to_string(down.port);
    const auto start = std::chrono::steady_clock::now();
    const ToolResult result = Run({"segv"}, environment);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_NE(result.exitCode, 0);
    // The bound is the time-out plus 2 s; the rest is room for starting the child under wine
    // on a loaded machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kTimeoutMs + 2000) + std::chrono::seconds(15));
    const std::vector<std::string> files = FilesIn(dumps_);
    const std::string dump = WithSuffix(files, kDumpSuffix);
    ASSERT_FALSE(dump.empty()) << "no dump kept";
    EXPECT_THAT(files, ::testing::Contains(dump + ".pending"));
    for (const std::string& name : files) fs::remove(dumps_ + "/" + name);
  }
}

#if !defined(_WIN32)
TEST_F(CrashHandlerTest, ADumpFolderOthersMayWriteOrOwnIsNotUsedAndTheRecordSaysWhy) {
  struct Unsafe {
    const char* what;
    std::function<bool(const std::string&)> make;
    const char* why;
  };
  const std::vector<Unsafe> cases = {
      {"others may write", [](const std::string& path) { return chmod(path.c_str(), 0777) == 0; },
       "may be written by other users"},
      // Only a process that may give a folder away can make one of another user.
      {"another user's",
       [](const std::string& path) {
         return geteuid() == 0 && chown(path.c_str(), 65534, 65534) == 0;
       },
       "belongs to another user"},
      // A link to a folder of the user's own: the folder that the link names may be changed
      // by whoever may write where the link is.
      {"a symbolic link",
       [](const std::string& path) {
         const std::string target = path + "-target";
         return fs::remove(path) && fs::create_directory(target) &&
                symlink(fs::absolute(target).c_str(), path.c_str()) == 0;
       },
       "is a symbolic link"},
  };
  for (const Unsafe& unsafe : cases) {
    SCOPED_TRACE(unsafe.what);
    ASSERT_TRUE(fs::create_directory(dumps_));
    if (!unsafe.make(dumps_)) {
      fs::remove(dumps_);
      continue;
    }
    const ToolResult result = Run({"segv"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}}));
    EXPECT_NE(result.exitCode, 0);
    SyslogRecord record;
    ASSERT_TRUE(NextReport(record));
    EXPECT_EQ(record.Param("crash@32473", "dump"),
              "none: the dump folder " + dumps_ + " " + unsafe.why);
    EXPECT_THAT(FilesIn(dumps_), ::testing::IsEmpty());
    fs::remove_all(dumps_);
    fs::remove_all(dumps_ + "-target");
  }
}

TEST_F(CrashHandlerTest, TheDefaultDumpFolderIsOneOfTheUsersOwnMadeForTheUserAlone) {
  const std::string base = fs::absolute(UniqueName("dump-base")).string();
  const std::string runtime = base + "/run";
  const std::string temporary = base + "/tmp";
  const std::string perUser = temporary + "/ZUKA-" + std::to_string(geteuid());
  struct Case {
    const char* what;
    const char* runtimeVariable;    // XDG_RUNTIME_DIR
    std::function<bool()> prepare;  // false: the case cannot be made here
    std::string expected;           // the folder that takes the dump
  };
  const std::vector<Case> cases = {
      {"the user's runtime folder", runtime.c_str(),
       [&] { return chmod(runtime.c_str(), 0700) == 0; }, runtime + "/ZUKA"},
      {"no runtime folder", "", [] { return true; }, perUser},
      {"a runtime folder others may write", runtime.c_str(),
       [&] { return chmod(runtime.c_str(), 0777) == 0; }, perUser},
      {"a relative runtime folder", "run", [] { return true; }, perUser},
      // The folder every user's crashes once shared, made first by someone else: it refused
      // every dump of the others.
      {"another user's ZUKA folder in the temporary folder", "",
       [&] {
         const std::string shared = temporary + "/ZUKA";
         return geteuid() == 0 && fs::create_directory(shared) &&
                chown(shared.c_str(), 65534, 65534) == 0 && chmod(shared.c_str(), 0755) == 0;
       },
       perUser},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    fs::remove_all(base);
    ASSERT_TRUE(fs::create_directories(runtime));
    ASSERT_TRUE(fs::create_directories(temporary));
    if (!test.prepare()) continue;
    const ToolResult result = Run({"segv"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"},
                                                 {"CRASH_CHILD_KEEP_DUMP", "1"},
                                                 {"ZUKA_DUMP_DIR", ""},
                                                 {"XDG_RUNTIME_DIR", test.runtimeVariable},
                                                 {"TMPDIR", temporary}}));
    EXPECT_NE(result.exitCode, 0);
    SyslogRecord record;
    ASSERT_TRUE(NextReport(record));
    const std::string dump = record.Param("crash@32473", "dump").value_or("");
    EXPECT_THAT(dump, StartsWith("crash-test-"));
    EXPECT_THAT(FilesIn(test.expected), ::testing::ElementsAre(dump));
    struct stat status {};
    ASSERT_EQ(lstat(test.expected.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
  }
  fs::remove_all(base);
}
#endif

// The first block checks how the command text is split into arguments, the second that a restarted
// process which crashes at once is not started a third time.
TEST_F(CrashHandlerTest, RestartRunsTheCommandTextAndASecondCrashIsNotRestarted) {
  {
    SCOPED_TRACE("restart with the command text's words");
    const ToolResult result =
        Run({"segv"}, Env({{"CRASH_CHILD_RESTART", "record \"two words\" \"x y\" plain"}}));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(NextStart(), "started segv");
    // The child joins its arguments with "|", so the boundaries show: the quoted "two words" is
    // one argument. Mode record exits without a crash, which ends the chain there.
    EXPECT_EQ(NextStart(), "started record|two words|x y|plain");
  }
  {
    SCOPED_TRACE("the restarted process crashes again");
    const ToolResult result =
        Run({"segv"}, Env({{"CRASH_CHILD_RESTART", "segv"}, {"CRASH_CHILD_AUTO_REPORT", "1"}}));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(NextStart(), "started segv");
    SyslogRecord first;
    ASSERT_TRUE(NextReport(first));
    EXPECT_EQ(NextStart(), "started segv");
    SyslogRecord second;
    ASSERT_TRUE(NextReport(second));
    // Different process ids show that the second report came from the restarted child and is not
    // the first one sent twice.
    EXPECT_NE(first.procId, second.procId);
    // A third start would arrive as another datagram; an empty result after the wait means there
    // was none.
    EXPECT_EQ(NextStart(kAbsentWaitMs), "") << "restarted a second time";
  }
}

// Covers both orders of installation: the host's handler must be back in place after a stop, and
// one installed later must be able to hand the crash on to the client's.
TEST_F(CrashHandlerTest, StopRestoresTheHostHandlerAndALaterHostHandlerIsChained) {
  {
    SCOPED_TRACE("a host handler from before the start, after the stop");
    const ToolResult result = Run({"host-before"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}}));
    // This status comes only from the host handler when it does not chain, so it shows who ended
    // the process.
    EXPECT_EQ(result.exitCode, kHostHandlerExit);
    EXPECT_THAT(result.out, HasSubstr("host handler saw the crash"));
    EXPECT_FALSE(collector_.Accept(kAbsentWaitMs)) << "the stopped handler still reported";
  }
  {
    SCOPED_TRACE("a host handler installed after the start");
    const ToolResult result = Run({"host-after"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}}));
    EXPECT_THAT(result.out, HasSubstr("host handler saw the crash"));
    if (kExitIsTheCrashs) {
      // The chaining host handler does not end the process itself, so the status must be that of a
      // plain segv.
      EXPECT_EQ(result.exitCode, kCrashes[0].exitCode);
    }
    SyslogRecord record;
    ASSERT_TRUE(NextReport(record));
    EXPECT_EQ(record.Param("crash@32473", "code"), kCrashes[0].code);
  }
}

// A line of the child's as it appears in its output, whatever ends the line there.
std::string Words(const char* line) {
  std::string words = line;
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
  return words;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST_F(CrashHandlerTest, AHostHandlerThatRecoversFromItsOwnFaultLeavesOursArmed) {
  struct Host {
    const char* mode;
    const char* how;
    // A host handler from before the start has the fault only after ours reported it.
    std::size_t reports;
  };
  const std::vector<Host> hosts = {
#if !defined(_WIN32)
    {"recover-before", "jump", 2},
    {"recover-after", "jump", 1},
#endif
    {"recover-before", "fix", 2},
    {"recover-after", "fix", 1},
#if defined(_WIN32)
    // A vectored handler sees every exception before any filter.
    {"recover-before", "vectored", 1},
#endif
  };
  for (const Host& host : hosts) {
    SCOPED_TRACE(std::string(host.mode) + " " + host.how);
    const ToolResult result = Run({host.mode, host.how}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}}));
    EXPECT_THAT(result.out, HasSubstr(Words(kHostRecoveredLine))) << result.err;
    if (kExitIsTheCrashs) {
      EXPECT_EQ(result.exitCode, kCrashes[0].exitCode) << result.err;
    }
    const std::vector<SyslogRecord> reports = AllReports();
    EXPECT_EQ(reports.size(), host.reports) << "child: " << result.err;
    if (reports.empty()) continue;
    EXPECT_EQ(reports.back().Param("crash@32473", "code"), kCrashes[0].code);
    if (reports.size() == 2) {
      EXPECT_NE(reports[0].Param("zuka@32473", "location"),
                reports[1].Param("zuka@32473", "location"))
          << "the host's fault and the crash are one place";
    }
  }
}

TEST_F(CrashHandlerTest, HandlersThatChainToEachOtherHandTheCrashOverOnceEachWay) {
  // The host's handler, installed after ours, chains to it; a stop and a start put ours
  // over the host's, so that each hands the crash to the other.
  const ToolResult result = Run({"host-again"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}}));
  EXPECT_EQ(CountOf(result.out, Words(kHostHandlerLine)), 1u);
  if (kExitIsTheCrashs) {
    EXPECT_EQ(result.exitCode, kCrashes[0].exitCode) << result.err;
  }
  EXPECT_NE(result.exitCode, 0);
  const std::vector<SyslogRecord> reports = AllReports();
  ASSERT_EQ(reports.size(), 1u) << "child: " << result.err;
  EXPECT_EQ(reports[0].Param("crash@32473", "code"), kCrashes[0].code);
}

TEST_F(CrashHandlerTest, TheReportLeavesBeforeASlowDumpWithinAShortTimeout) {
  struct Slow {
    const char* what;
    Environment environment;
  };
  const std::vector<Slow> slows = {
    {"a dump 1.1 s slower than the time-out", {{"CRASH_CHILD_DUMP_DELAY", "1100"}}},
#if defined(_WIN32)
    {"a windowed program's minidump", {{"CRASH_CHILD_WINDOWED", "1"}}},
#endif
  };
  for (const Slow& slow : slows) {
    SCOPED_TRACE(slow.what);
    Environment more = {{"CRASH_CHILD_AUTO_REPORT", "1"},
                        {"CRASH_CHILD_KEEP_DUMP", "1"},
                        {"CRASH_CHILD_TIMEOUT", "1000"}};
    more.insert(more.end(), slow.environment.begin(), slow.environment.end());
    const ToolResult result = Run({"segv"}, Env(more));
    EXPECT_NE(result.exitCode, 0);
    SyslogRecord record;
    ASSERT_TRUE(NextReport(record)) << "no crash record; child: " << result.err;
    const std::string dump = record.Param("crash@32473", "dump").value_or("");
    EXPECT_THAT(dump, ::testing::EndsWith(kDumpSuffix));
    const std::vector<std::string> files = FilesIn(dumps_);
    EXPECT_THAT(files, ::testing::ElementsAre(dump)) << "the report was not sent";
    for (const std::string& name : files) fs::remove(dumps_ + "/" + name);
  }
}

TEST_F(CrashHandlerTest, ManySettingsChangesLeaveOneStateAndTheMemoryAsItWas) {
  Environment more;
#if defined(SKRIBZUKA_TEST_SANITIZED)
  // The address sanitizer holds freed memory back for a while (256 MiB), which would count.
  const char* options = std::getenv("ASAN_OPTIONS");
  more.push_back({"ASAN_OPTIONS", std::string(options != nullptr ? options : "") +
                                      ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
#endif
  const ToolResult result = Run({"churn"}, Env(more));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::size_t bytes100 = 0;
  std::size_t states100 = 0;
  std::size_t bytes100k = 0;
  std::size_t states100k = 0;
  ASSERT_EQ(std::sscanf(result.out.c_str(),
                        "after 100 changes: %zu bytes, %zu states\n"
                        "after 100000 changes: %zu bytes, %zu states",
                        &bytes100, &states100, &bytes100k, &states100k),
            4)
      << result.out;
  EXPECT_EQ(states100, 1u);
  EXPECT_EQ(states100k, 1u);
  EXPECT_LT(bytes100k, bytes100 + 16 * 1024 * 1024) << result.out;
}

TEST_F(CrashHandlerTest, ALibraryUnloadedAfterTheStartStaysForTheCrashAndReportsIt) {
  // The unload right after the start raced the start of the handler's helper thread.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const ToolResult result = Run({}, Env(), kLoader);
    if (kExitIsTheCrashs) {
      EXPECT_EQ(result.exitCode, kCrashes[0].exitCode) << result.err;
    }
    EXPECT_NE(result.exitCode, 0);
    SyslogRecord record;
    ASSERT_TRUE(NextReport(record)) << "no crash record; loader: " << result.err;
    EXPECT_EQ(record.appName, "Crash_Loader");
    EXPECT_EQ(record.Param("crash@32473", "code"), kCrashes[0].code);
  }
}

TEST_F(CrashHandlerTest, TheStopLetsTheLibraryUnloadAgain) {
  const ToolResult result = Run({"stop"}, Env(), kLoader);
  EXPECT_EQ(result.exitCode, 0) << "4: still loaded; " << result.err;
}

TEST_F(CrashHandlerTest, AStackOverflowOnASecondThreadThatCalledTheClientIsReported) {
  const Crash& overflow = kCrashes[3];
  ASSERT_EQ(std::string(overflow.mode), "overflow");
  const ToolResult result = Run({"thread-overflow"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}}));
  if (kExitIsTheCrashs) {
    EXPECT_EQ(result.exitCode, overflow.exitCode) << result.err;
  }
  EXPECT_NE(result.exitCode, 0);
  SyslogRecord record;
  ASSERT_TRUE(NextReport(record)) << "no crash record; child: " << result.err;
  EXPECT_EQ(record.Param("crash@32473", "code"), overflow.code);
  EXPECT_EQ(record.Param("crash@32473", "module"), kChild);
  EXPECT_EQ(record.message,
            std::string("The application stopped unexpectedly: ") + overflow.exception + ".");
}

#if !defined(_WIN32)
TEST_F(CrashHandlerTest, TheHandlerUsesLessThanHalfOfTheStackItRunsOn) {
  // The deepest way: the queued records flushed, the report sent, the dump written, and
  // the host's handler after ours, which measures what was used of the stack it shares.
  const ToolResult result = Run({"stack-use"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"},
                                                    {"CRASH_CHILD_KEEP_DUMP", "1"},
                                                    {"CRASH_CHILD_BURST", "100"}}));
  EXPECT_EQ(result.exitCode, kHostHandlerExit) << result.err;
  std::size_t used = 0;
  std::size_t size = 0;
  const std::size_t at = result.out.find("handler stack use:");
  ASSERT_NE(at, std::string::npos) << result.out;
  ASSERT_EQ(
      std::sscanf(result.out.c_str() + at, "handler stack use: %zu of %zu bytes", &used, &size), 2)
      << result.out;
  std::printf("handler stack use: %zu of %zu bytes\n", used, size);
  EXPECT_LT(used, size / 2);
  // The burst went on the sender's connection first, then the report on its own.
  ASSERT_TRUE(collector_.Accept(kReportWaitMs));
  std::string text;
  int records = 0;
  while (records < 100 && collector_.ReadFrame(text, kReportWaitMs)) ++records;
  collector_.CloseConnection();
  EXPECT_EQ(records, 100);
  SyslogRecord record;
  ASSERT_TRUE(NextReport(record)) << "no crash record; child: " << result.err;
  EXPECT_EQ(record.Param("zuka@32473", "tag"), "zuka:crash");
}
#endif

#if !defined(_WIN32) && !defined(SKRIBZUKA_TEST_SANITIZED)
TEST_F(CrashHandlerTest, AnOverflowOnAThreadThatNeverCalledTheClientEndsTheProcessUnreported) {
  // Such a thread has no alternate stack (a sanitizer gives every thread one of its own):
  // the kernel cannot run a handler and ends the process with the fault.
  const ToolResult result =
      Run({"thread-overflow-untouched"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}}));
  EXPECT_EQ(result.exitCode, kCrashes[3].exitCode) << result.err;
  EXPECT_FALSE(collector_.Accept(kAbsentWaitMs)) << "a record was sent";
}
#endif

#if !defined(_WIN32)
TEST_F(CrashHandlerTest, ACrashInAForkedChildCarriesTheChildsProcessId) {
  // The parent ends with the crashed child's exit status.
  const ToolResult result = Run({"fork"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}}));
  if (kExitIsTheCrashs) {
    EXPECT_EQ(result.exitCode, kCrashes[0].exitCode) << result.err;
  }
  EXPECT_NE(result.exitCode, 0);
  long parent = 0;
  long child = 0;
  ASSERT_EQ(std::sscanf(result.out.c_str(), "parent %ld child %ld", &parent, &child), 2)
      << result.out;
  SyslogRecord record;
  ASSERT_TRUE(NextReport(record));
  EXPECT_EQ(record.procId, std::to_string(child));
  EXPECT_THAT(record.Param("crash@32473", "dump").value_or(""),
              HasSubstr("-" + std::to_string(child) + "-"));
}
#endif

// The language changes the sentence around the exception's name; the name itself stays as in
// kCrashes[0].
TEST_F(CrashHandlerTest, TheMessageIsInTheReportersLanguage) {
  const ToolResult result =
      Run({"segv"}, Env({{"CRASH_CHILD_AUTO_REPORT", "1"}, {"CRASH_CHILD_LANGUAGE", "3"}}));
  EXPECT_NE(result.exitCode, 0);
  SyslogRecord record;
  ASSERT_TRUE(NextReport(record));
  EXPECT_EQ(record.message, std::string("\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x82\xB1\xE3\x83"
                                        "\xBC\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\xB3\xE3\x81\x8C\xE4"
                                        "\xBA\x88\xE6\x9C\x9F\xE3\x81\x9B\xE3\x81\x9A\xE5\x81\x9C"
                                        "\xE6\xAD\xA2\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81"
                                        "\x9F: ") +
                                kCrashes[0].exception + "\xE3\x80\x82");
}

}  // namespace
