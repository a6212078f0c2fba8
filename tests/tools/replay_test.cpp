// skribzuka-replay as a host of the module, watched through the client's
// call trace (ZUKA_TRACE) and fault switch (ZUKA_FAIL).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_peak.h"
#include "delivery_report.h"
#include "loopback.h"
#include "nlohmann/json.hpp"
#include "progress.h"
#include "socket_service.h"
#include "tool_runner.h"

namespace {

using Json = nlohmann::json;
using SkribToolTests::Environment;
using SkribToolTests::ReadFile;
using SkribToolTests::RunTool;
using SkribToolTests::ToolPath;
using SkribToolTests::ToolResult;
using SkribToolTests::UniqueName;
using SkribToolTests::WriteFile;

const std::string kTool = ToolPath(REPLAY_FILE_NAME);
const std::string kModule = ToolPath(MODULE_FILE_NAME);

// Nothing listens on port 1 of the loopback address: the sends go nowhere, and
// the trace still shows every call with its arguments.
const char* const kConfig =
    "ServerAddr=127.0.0.1\n"
    "ServerPort=1\n"
    "ReportID=replay-test\n"
    "AppTitle=ReplayTest\n"
    "Timeout=200\n";

// Four events that between them take each path the tests count: two go out over UDP and two over
// TCP, and only the last is wide. The third has no file, so its tag and location come from the
// "app:" and "quota:" words at the end of its message. Tests that expect 4 sends, or 2 per
// transport, depend on this mix.
const char* const kEvents =
    R"({"level":20000,"service":"svc","logger":"main","file":"net.cpp","line":42,"message":"started","wide":false})"
    "\n"
    R"({"level":40000,"service":"svc","logger":"db","file":"pool.cpp","line":7,"message":"M\u00fcller failed\r\n"})"
    "\n"
    R"({"level":30000,"service":"svc","logger":"main","file":null,"message":"Disk nearly full app:disk quota:120"})"
    "\n"
    R"({"level":10000,"service":"svc","logger":"w","file":"wide.cpp","line":3,"message":"\uc601\uc218\uc99d \u20ac","wide":true})"
    "\n";

// Gives each test its own configuration, events and trace file, and runs the tool on them as a
// separate process. What the client was asked to do is known only from the trace file, so a test
// reads it after the tool has ended.
class ReplayTool : public ::testing::Test {
 protected:
  void SetUp() override {
    configPath = UniqueName("replay.conf");
    eventsPath = UniqueName("events.jsonl");
    tracePath = UniqueName("trace.jsonl");
    WriteFile(configPath, kConfig);
    WriteFile(eventsPath, kEvents);
  }
  void TearDown() override {
    // The trace file may not exist when a run never reached the client; the result of remove is
    // ignored for that reason.
    for (const std::string* path : {&configPath, &eventsPath, &tracePath}) {
      std::remove(path->c_str());
    }
  }

  // Runs the tool with the fixture's files and puts the extra arguments last. The environment is
  // taken by value because the trace path and the locale are added to it here; a test that calls
  // RunTool directly has to pass ZUKA_TRACE itself if it wants to read the trace.
  ToolResult Replay(std::vector<std::string> extra, Environment environment = {}) {
    std::vector<std::string> args{kTool,      "--module", kModule,   "--config",
                                  configPath, "--events", eventsPath};
    args.insert(args.end(), extra.begin(), extra.end());
    environment.emplace_back("ZUKA_TRACE", tracePath);
    // Narrow texts travel in the locale's encoding: make it one that holds them.
    environment.emplace_back("LC_ALL", "C.UTF-8");
    return RunTool(args, {}, environment);
  }

  // The trace's calls, in order.
  std::vector<Json> Trace() const {
    std::vector<Json> calls;
    std::string text = ReadFile(tracePath);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // A last line without a line feed still counts as a call; start then moves past the end of
      // the text and the loop stops.
      if (end == std::string::npos) end = text.size();
      // Json::parse throws on anything that is not one whole JSON value, so a damaged trace line
      // fails the test instead of being passed over.
      calls.push_back(Json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return calls;
  }

  static std::vector<Json> Sends(const std::vector<Json>& calls) {
    std::vector<Json> sends;
    for (const Json& call : calls) {
      // rfind with position 0 can match only at the start, which makes it a prefix test. It takes
      // in the UDP and TCP, narrow and wide variants and leaves out calls such as ZUKA_CreateA and
      // ZUKA_Destroy.
      if (call["call"].get<std::string>().rfind("ZUKA_SendLog_", 0) == 0) sends.push_back(call);
    }
    return sends;
  }

  std::string configPath;
  std::string eventsPath;
  std::string tracePath;
};

TEST_F(ReplayTool, DeliversEveryEventToTheClientWithItsArguments) {
  ToolResult result = Replay({});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<Json> calls = Trace();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front()["call"], "ZUKA_CreateA");
  EXPECT_EQ(calls.front()["args"][0], "replay-test");
  EXPECT_EQ(calls.front()["args"][2], "ReplayTest");
#ifdef _WIN32
  // No Version key: the host executable's version resource gives it.
  EXPECT_EQ(calls.front()["args"][1], SKRIBZUKA_VERSION_TEXT);
#endif
  bool serverSet = false;
  for (const Json& call : calls) {
    if (call["call"] == "ZUKA_SetReportServerA") {
      serverSet = true;
      EXPECT_EQ(call["args"], Json::parse(R"([1,"127.0.0.1",1])"));
    }
  }
  EXPECT_TRUE(serverSet);
  // The counts are read once the appender, and with it the client, is gone.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2]["call"], "ZUKA_Destroy");
  EXPECT_EQ(calls.back()["call"], "ZUKA_GetDeliveryCounts");

  std::vector<Json> sends = Sends(calls);
  const Json expected[] = {
      Json::parse(R"({"call":"ZUKA_SendLog_UDPA","args":[1,5,"svc:main","started","net.cpp:42"]})"),
      Json::parse(
          R"({"call":"ZUKA_SendLog_TCPA","args":[1,3,"svc:db","M\u00fcller failed\r\n","pool.cpp:7"]})"),
      Json::parse(
          R"({"call":"ZUKA_SendLog_TCPA","args":[1,4,"app:disk","Disk nearly full ","quota:120"]})"),
      Json::parse(
          R"({"call":"ZUKA_SendLog_UDPW","args":[1,7,"svc:w","\uc601\uc218\uc99d \u20ac","wide.cpp:3"]})"),
  };
  ASSERT_EQ(sends.size(), std::size(expected));
  for (std::size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sends[i]["call"], expected[i]["call"]);
    EXPECT_EQ(sends[i]["args"], expected[i]["args"]);
  }
}

// The lines of the tool's stdout that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows text mode
    // Only the start of a line is compared, so callers can leave out a part that differs between
    // machines, such as the name of the narrow encoding.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST_F(ReplayTool, SaysWhatTheClientSentAndDroppedPerTransport) {
  const zuka::net::NetworkUse network = zuka::net::TakeNetwork();
  // A collector for both transports on one port, as the default transport choice needs.
  std::unique_ptr<zuka::testing::UdpReceiver> udp;
  std::unique_ptr<zuka::testing::TcpCollector> tcp;
  for (int attempt = 0; attempt < 20 && !(tcp && tcp->IsListening()); ++attempt) {
    udp = std::make_unique<zuka::testing::UdpReceiver>();
    tcp = std::make_unique<zuka::testing::TcpCollector>(udp->Port());
  }
  ASSERT_TRUE(tcp && tcp->IsListening());
  struct Case {
    const char* what;
    unsigned short port;
    const char* udpLine;
    const char* tcpLine;
    const char* truncatedLine;
    bool longTcpMessages;  // the two TCP events carry 200 KiB each, over MaxRecordBytes
  };
  const Case cases[] = {
      {"a collector on both transports", udp->Port(), "client udp: 2 sent, 0 dropped",
       "client tcp: 2 sent, 0 dropped", "client truncated: 0 stream records cut to MaxRecordBytes",
       false},
      {"no TCP listener", zuka::testing::UnusedTcpPort(), nullptr,
       "client tcp: 0 sent, 2 dropped (2 no connection)",
       "client truncated: 0 stream records cut to MaxRecordBytes", false},
      {"records over MaxRecordBytes", udp->Port(), "client udp: 2 sent, 0 dropped",
       "client tcp: 2 sent, 0 dropped", "client truncated: 2 stream records cut to MaxRecordBytes",
       true},
  };
  const std::string longText(200 * 1024, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.longTcpMessages) {
      std::string events;
      for (int level : {20000, 40000, 40000, 10000}) {
        const bool tcpEvent = level == 40000;
        events += R"({"level":)" + std::to_string(level) +
                  R"(,"service":"svc","logger":"main","file":"big.cpp","line":1,"message":")" +
                  (tcpEvent ? longText : std::string("short")) + "\"}\n";
      }
      WriteFile(eventsPath, events);
    }
    WriteFile(configPath, "ServerAddr=127.0.0.1\nServerPort=" + std::to_string(c.port) +
                              "\nReportID=counts\nTimeout=2000\n");
    ToolResult result = Replay({});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(LinesStarting(result.out,
                            "skribzuka-replay: handed 4 events to BasicAppender (1 "
                            "thread(s) x 1 pass(es), narrow texts in ")
                  .size(),
              1u)
        << result.out;
    std::vector<std::string> udpLines = LinesStarting(result.out, "skribzuka-replay: client udp:");
    ASSERT_EQ(udpLines.size(), 1u) << result.out;
    if (c.udpLine != nullptr) {
      EXPECT_EQ(udpLines[0], std::string("skribzuka-replay: ") + c.udpLine);
    }
    EXPECT_EQ(LinesStarting(result.out, "skribzuka-replay: client tcp:"),
              std::vector<std::string>{std::string("skribzuka-replay: ") + c.tcpLine})
        << result.out;
    EXPECT_EQ(LinesStarting(result.out, "skribzuka-replay: client truncated:"),
              std::vector<std::string>{std::string("skribzuka-replay: ") + c.truncatedLine})
        << result.out;
  }
}

TEST(DeliveryReport, NamesEveryReasonAndSaysSoWithoutCounts) {
  ZUKA_DELIVERY_COUNTS counts{};
  counts.size = sizeof counts;
  counts.udp.sent = 7;
  counts.udp.droppedTooLarge = 1;
  counts.tcp.sent = 3;
  counts.tcp.droppedNoConnection = 2;
  counts.tcp.droppedSendFailed = 1;
  counts.tcp.droppedOutOfMemory = 4;
  EXPECT_EQ(SkribTools::DeliveryReport(&counts),
            (std::vector<std::string>{
                "client udp: 7 sent, 1 dropped (1 too large)",
                "client tcp: 3 sent, 7 dropped (2 no connection, 1 send failed, 4 out of memory)",
                "client truncated: 0 stream records cut to MaxRecordBytes"}));
  counts.truncated = 5;
  EXPECT_EQ(SkribTools::DeliveryReport(&counts).back(),
            "client truncated: 5 stream records cut to MaxRecordBytes");
  // A client of an earlier version fills only the fields it has: no count of cut records.
  counts.size = zuka::kDeliveryCountsSecondSize;
  EXPECT_EQ(SkribTools::DeliveryReport(&counts).size(), 2u);
  std::vector<std::string> absent = SkribTools::DeliveryReport(nullptr);
  ASSERT_EQ(absent.size(), 1u);
  EXPECT_NE(absent[0].find("has no ZUKA_GetDeliveryCounts (another client)"), std::string::npos)
      << absent[0];
}

TEST(ReplayProgress, RewritesOneLineAtMostTwiceASecondAndClearsIt) {
  for (bool show : {false, true}) {
    SCOPED_TRACE(show ? "on a terminal" : "elsewhere");
    ::testing::internal::CaptureStderr();
    {
      // The inner block ends the life of progress before the captured text is read; its destructor
      // does the clearing that the last check looks for.
      SkribTools::Progress progress(show);
      progress.Add(5);
      // 1300 ms takes in the updates due at 0.5 s and 1.0 s and stays clear of the next one at 1.5
      // s.
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    }
    std::string shown = ::testing::internal::GetCapturedStderr();
    if (!show) {
      EXPECT_EQ(shown, "");
      continue;
    }
    std::size_t lines = 0;
    // Each rewrite begins with a carriage return, so counting that start counts the rewrites.
    // Searching on from at + 1 keeps the same match from being found twice.
    for (std::size_t at = shown.find("\rskribzuka-replay: 5 events, "); at != std::string::npos;
         at = shown.find("\rskribzuka-replay: 5 events, ", at + 1)) {
      ++lines;
    }
    // At 0.5 s and 1.0 s; a loaded machine may lose one, never add one.
    EXPECT_GE(lines, 1u) << shown;
    EXPECT_LE(lines, 2u) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "rewritten in place: " << shown;
    EXPECT_EQ(shown.substr(shown.size() - 1), "\r") << "cleared at the end";
  }
}

#ifdef _WIN32
TEST_F(ReplayTool, NarrowTextsGetOneQuestionMarkForEachCharacterTheCodePageLacks) {
  WriteFile(eventsPath, R"({"level":20000,"service":"svc","logger":"main","file":"f.cpp","line":1,)"
                        R"("message":"\u0141\u00f3d\u017a \ud83d\ude00"})"
                        "\n");
  ToolResult result = Replay({});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The expected text holds only for code page 1252, which has the o with acute but neither of the
  // Polish letters around it. On another code page the test is skipped, not failed.
  if (result.out.find("narrow texts in CP1252") == std::string::npos) {
    GTEST_SKIP() << "the ANSI code page here is not 1252: " << result.out;
  }
  std::vector<Json> sends = Sends(Trace());
  ASSERT_EQ(sends.size(), 1u);
  // Not "Lodz": no best fit.  The emoji, two UTF-16 units, is one '?'.
  EXPECT_EQ(sends[0]["args"][3], "?\u00f3d? ?");
}
#endif

TEST_F(ReplayTool, EveryThreadDeliversTheWholeFileRepeatTimes) {
  ToolResult result = Replay({"--threads", "4", "--repeat", "5"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<Json> sends = Sends(Trace());
  // 4 threads times 5 passes times 4 events make 80 sends. The order across threads is not fixed,
  // so only totals are checked; one wide event per pass gives 20 wide sends.
  EXPECT_EQ(sends.size(), 4u * 5u * 4u);
  std::size_t wide = 0;
  for (const Json& send : sends) wide += send["call"] == "ZUKA_SendLog_UDPW" ? 1 : 0;
  EXPECT_EQ(wide, 4u * 5u);
}

// An appender name that the module does not know has an exit status of its own, apart from 3 for a
// failed Init and 2 for bad input. The message has to quote the name as it was given.
TEST_F(ReplayTool, UnknownAppenderExitsWith4) {
  ToolResult result = Replay({"--appender", "FancyAppender"});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_NE(result.err.find("\"FancyAppender\""), std::string::npos) << result.err;
  EXPECT_TRUE(Sends(Trace()).empty());
}

TEST_F(ReplayTool, InitFailureExitsWith3AndDeliversNothing) {
  // ZUKA_FAIL names the client call that is to fail. The failed call is still traced, which is how
  // the test tells that Init got as far as creating the client.
  ToolResult result = Replay({}, {{"ZUKA_FAIL", "ZUKA_CreateA"}});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.err.find("Init"), std::string::npos) << result.err;
  std::vector<Json> calls = Trace();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front()["call"], "ZUKA_CreateA");
  EXPECT_TRUE(Sends(calls).empty());
}

TEST_F(ReplayTool, MalformedEventsLineExitsWith2BeforeAnythingIsDelivered) {
  const std::pair<const char*, const char*> cases[] = {
      {"not JSON", "{\"level\":1,"},
      {"not an object", "[1,2]"},
      {"no level", R"({"message":"m"})"},
      {"no message", R"({"level":1})"},
      {"level not an integer", R"({"level":"high","message":"m"})"},
      {"level beyond 32 bits", R"({"level":4294967296,"message":"m"})"},
      {"negative line", R"({"level":1,"message":"m","file":"f","line":-1})"},
      {"wide not a boolean", R"({"level":1,"message":"m","wide":1})"},
      {"file not a string", R"({"level":1,"message":"m","file":7})"},
      {"unknown key", R"({"level":1,"message":"m","mesage":"typo"})"},
      {"not UTF-8", "{\"level\":1,\"message\":\"\xC3\"}"},
  };
  for (const auto& [what, line] : cases) {
    SCOPED_TRACE(what);
    WriteFile(eventsPath, std::string(R"({"level":1,"message":"fine"})") + "\n\n" + line + "\n");
    std::remove(tracePath.c_str());
    ToolResult result = Replay({});
    EXPECT_EQ(result.exitCode, 2);
    std::string expected = "skribzuka-replay: " + eventsPath + ":3:";
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    EXPECT_TRUE(Sends(Trace()).empty());
  }
}

TEST_F(ReplayTool, MalformedJsonIsNamedByItsLineAndColumn) {
  const struct {
    const char* what;
    std::string line;
    const char* where;
  } cases[] = {
      {"a value that is no JSON", R"({"level":1, "message":x})", ":2:23: not valid JSON"},
      {"arrays nested deeper than an event", "[[[[1]]]]", ":2:3: arrays or objects nested 3 deep"},
      {"a nested object in a value", R"({"level":{"a":{}},"message":"m"})",
       ":2:15: arrays or objects nested 3 deep"},
      {"brackets inside a string are text", R"({"level":1,"message":"[[[{{{"} x)",
       ":2:32: not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(eventsPath, std::string(R"({"level":1,"message":"fine"})") + "\n" + c.line + "\n");
    ToolResult result = Replay({});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err.rfind("skribzuka-replay: " + eventsPath + c.where, 0), 0u) << result.err;
  }
}

#if !defined(_WIN32) && !SKRIBZUKA_SANITIZED
// Large inputs cost the tool a line at a time: 8 MiB of '[' on one line is refused at its
// third byte, 16 MiB of empty pairs are checked and encoded straight into the stream that
// the module reads.  The appender is one the module lacks, so that the peak is the tool's.
TEST_F(ReplayTool, LargeInputsAreReadInBoundedPieces) {
  const std::string big = UniqueName("big.txt");
  const std::string empty = UniqueName("empty.txt");
  WriteFile(empty, "");
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> args;
    int exitCode;
    std::size_t stream;  // bytes of the module's stream beside the tool's bound
  };
  std::string pairs;
  pairs.reserve(std::size_t{16} << 20);
  while (pairs.size() < (std::size_t{16} << 20)) pairs += "=\n";
  Case cases[] = {
      {"events of '['",
       std::string(std::size_t{8} << 20, '['),
       {kTool, "--module", kModule, "--config", configPath, "--events", big},
       2,
       0},
      {"a configuration of empty pairs",
       std::move(pairs),
       {kTool, "--module", kModule, "--config", big, "--events", eventsPath, "--appender", "None"},
       4,
       // The stream of 8 bytes a pair, grown by doubling.
       std::size_t{128} << 20},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(big, c.text);
    const std::size_t input = c.text.size();
    std::string().swap(c.text);
    SkribToolTests::ChildPeak run = SkribToolTests::RunMeasured(c.args, empty);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_LE(run.peakBytes, 3 * input + (std::size_t{16} << 20) + c.stream);
  }
  std::remove(big.c_str());
  std::remove(empty.c_str());
}
#endif

// A configuration line without '=' stops the run with the same form of message as a bad event:
// path, line number counted from 1, then the reason.
TEST_F(ReplayTool, MalformedConfigurationExitsWith2) {
  WriteFile(configPath, "ServerAddr=127.0.0.1\nServerPort\n");
  ToolResult result = Replay({});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err.rfind("skribzuka-replay: " + configPath + ":2: ", 0), 0u) << result.err;
  EXPECT_TRUE(Sends(Trace()).empty());
}

TEST_F(ReplayTool, ConfigurationFindingsGoToStderrAndTheRunGoesOn) {
  WriteFile(configPath, std::string(kConfig) + "ProtocolType=TPC\nUseCrashHandler=yes\n");
  ToolResult result = Replay({});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string head = configPath + ":";
  EXPECT_NE(result.err.find(head + "6: warning: \"ProtocolType\" value \"TPC\""), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(head + "7: warning: \"UseCrashHandler\" value \"yes\""),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Sends(Trace()).size(), 4u);

  // The same run without the two added lines gives no warning, which ties the findings to those
  // lines and not to the rest of kConfig.
  WriteFile(configPath, kConfig);
  ToolResult clean = Replay({});
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.err.find("warning:"), std::string::npos) << clean.err;
}

TEST_F(ReplayTool, RawConfigurationIsHandedOverAsItStands) {
  // Key=Value text is not an encoded message: Init refuses it.
  WriteFile(configPath, "ServerAddr=127.0.0.1\n");
  std::vector<std::string> args{kTool,      "--module", kModule,   "--raw-config",
                                configPath, "--events", eventsPath};
  ToolResult refused = RunTool(args, {}, {{"ZUKA_TRACE", tracePath}});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_TRUE(Sends(Trace()).empty());

  // Builds a text as the encoded message holds it: a four-byte big-endian length, then the bytes.
  // Only the lowest length byte is filled in, so t has to be shorter than 256 bytes; the longest
  // here is "ServerAddr" with 10.
  auto text = [](const std::string& t) {
    return std::string{'\0', '\0', '\0', static_cast<char>(t.size())} + t;
  };
  // The order is type id, empty name, number of pairs, then key and value of each pair. The
  // explicit lengths of 4 are needed because a std::string made from a bare literal ends at the
  // first zero byte. The count of 2 has to match the pairs that follow.
  std::string bytes = std::string("\x08\xE1\xE6\xCA", 4) + text("") + std::string("\0\0\0\x02", 4) +
                      text("ServerAddr") + text("127.0.0.1") + text("ServerPort") + text("1");
  WriteFile(configPath, bytes);
  std::remove(tracePath.c_str());
  ToolResult accepted = RunTool(args, {}, {{"ZUKA_TRACE", tracePath}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(Sends(Trace()).size(), 4u);
}

TEST_F(ReplayTool, InputsOverTheLimitAreRefusedWithOneLine) {
  const std::string big = UniqueName("big.txt");
  WriteFile(big, std::string((std::size_t{64} << 20) + 1, '\n'));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {"events",
       {kTool, "--module", kModule, "--config", configPath, "--events", big},
       "skribzuka-replay: " + big + ": the file is over the limit of 64 MiB"},
      {"configuration",
       {kTool, "--module", kModule, "--config", big, "--events", eventsPath},
       "skribzuka-replay: " + big + " is over the limit of 64 MiB"},
      {"raw configuration",
       {kTool, "--module", kModule, "--raw-config", big, "--events", eventsPath},
       "skribzuka-replay: " + big + " is over the limit of 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult result = RunTool(c.args, {}, {{"ZUKA_TRACE", tracePath}});
    EXPECT_EQ(result.exitCode, 1);
    std::string err = result.err;
    if (err.size() >= 2 && err.compare(err.size() - 2, 2, "\r\n") == 0)
      err.erase(err.size() - 2, 1);
    EXPECT_EQ(err, c.line + "\n");
    EXPECT_TRUE(Sends(Trace()).empty());
  }
  std::remove(big.c_str());
}

#ifndef _WIN32
TEST_F(ReplayTool, OutputThatCannotBeWrittenIsAFailure) {
  ToolResult result = RunTool({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kTool, "--module",
                               kModule, "--config", configPath, "--events", eventsPath});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "skribzuka-replay: cannot write to stdout\n");
}
#endif

#if !defined(_WIN32) && !SKRIBZUKA_SANITIZED
TEST_F(ReplayTool, RunningOutOfMemoryIsAnErrorLineNotAnAbort) {
  // 60 wide events of 1 MiB each need 120 MiB of UTF-16, more than the address space that
  // the shell's limit leaves the tool.
  std::string line = R"({"level":1,"wide":true,"message":")" + std::string(1 << 20, 'x') + "\"}\n";
  std::string text;
  for (int i = 0; i < 60; ++i) text += line;
  WriteFile(eventsPath, text);
  ToolResult result = RunTool({"/bin/sh", "-c", "ulimit -v 100000 && exec \"$0\" \"$@\"", kTool,
                               "--module", kModule, "--config", configPath, "--events", eventsPath},
                              {}, {{"ZUKA_TRACE", tracePath}});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "skribzuka-replay: out of memory\n");
  EXPECT_TRUE(Sends(Trace()).empty());
}
#endif

// The cases are a missing module, a missing configuration, both kinds of configuration at once, a
// thread count of zero and an unknown option. Each has to end with status 2 and a message under
// the tool's name.
TEST_F(ReplayTool, UsageErrorsExitWith2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--events", "e"},
      {"--module", "m", "--events", "e"},
      {"--module", "m", "--config", "c", "--raw-config", "r", "--events", "e"},
      {"--module", "m", "--config", "c", "--events", "e", "--threads", "0"},
      {"--module", "m", "--config", "c", "--events", "e", "--bogus"},
  };
  for (const auto& extra : cases) {
    std::vector<std::string> args{kTool};
    args.insert(args.end(), extra.begin(), extra.end());
    SCOPED_TRACE(args.size());
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(result.err.rfind("skribzuka-replay: ", 0), 0u) << result.err;
  }
}

}  // namespace
