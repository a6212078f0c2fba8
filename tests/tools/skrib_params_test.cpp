// skrib-params as a user runs it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "child_peak.h"
#include "config_file.h"
#include "file_handle.h"
#include "test_streams.h"
#include "tool_runner.h"

namespace {

using SkribTools::ConfigFile;
using SkribToolTests::ReadFile;
using SkribToolTests::RunTool;
using SkribToolTests::ToolPath;
using SkribToolTests::ToolResult;
using SkribToolTests::UniqueName;
using SkribToolTests::WriteFile;
using test_support::Int32;
using test_support::Text;

const std::string kTool = ToolPath(SKRIB_PARAMS_FILE_NAME);

// The worked example: name "X", one pair ServerPort=80.
const std::string kWorkedExample(
    "\x08\xE1\xE6\xCA"
    "\x00\x00\x00\x01"
    "X"
    "\x00\x00\x00\x01"
    "\x00\x00\x00\x0A"
    "ServerPort"
    "\x00\x00\x00\x02"
    "80",
    33);

// The example is 33 bytes: type id 4, name 4 + 1, pair count 4, key 4 + 10, value 4 + 2. It goes
// through encode, decode and encode again, each run feeding the next, so a byte changed in either
// direction shows.
TEST(SkribParamsTool, EncodesTheWorkedExampleAndDecodesItBackByteForByte) {
  ToolResult encoded = RunTool({kTool, "encode", "--name", "X"}, "ServerPort=80\n");
  ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
  EXPECT_EQ(encoded.out, kWorkedExample);

  ToolResult decoded = RunTool({kTool, "decode"}, kWorkedExample);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_EQ(decoded.out, "# name: X\nServerPort=80\n");

  // The decoded text carries the name, so it encodes to the same bytes without --name.
  ToolResult again = RunTool({kTool, "encode"}, decoded.out);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, kWorkedExample);
}

// The decoded text is not the source text: the comment and the empty line are gone, CR LF has
// become LF and the last line has gained a line end. What has to survive is each key and value,
// with outer blanks, an empty key, an empty value, a second '=' and bytes beyond ASCII.
TEST(SkribParamsTool, RoundTripsThroughFilesWithBlanksEqualsAndBytesKept) {
  const std::string config =
      "# a comment\r\n"
      "\r\n"
      "ServerAddr=127.0.0.1\r\n"
      " ReportID = spaced \n"
      "AppRestart=run.exe --opt=1\n"
      "=no key\n"
      "Empty=\n"
      "NonAscii=\xC3\xBC\xE2\x82\xAC\n"
      "Last=no line end";
  std::string configPath = UniqueName("rt.conf");
  std::string binPath = UniqueName("rt.bin");
  WriteFile(configPath, config);
  ToolResult encoded = RunTool({kTool, "encode", "--name", "demo", configPath, "-o", binPath});
  ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
  std::string bytes = ReadFile(binPath);

  ToolResult decoded = RunTool({kTool, "decode", binPath});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_EQ(decoded.out,
            "# name: demo\n"
            "ServerAddr=127.0.0.1\n"
            " ReportID = spaced \n"
            "AppRestart=run.exe --opt=1\n"
            "=no key\n"
            "Empty=\n"
            "NonAscii=\xC3\xBC\xE2\x82\xAC\n"
            "Last=no line end\n");
  // Encoding the decoded text must give the first message again byte for byte, which shows that
  // the differences between the two texts carry no data. The "-" reads from stdin, as leaving out
  // the path does.
  ToolResult again = RunTool({kTool, "encode", "-"}, decoded.out);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, bytes);
  std::remove(configPath.c_str());
  std::remove(binPath.c_str());
}

TEST(SkribParamsTool, LineWithoutEqualsIsAnErrorNamingItsLine) {
  ToolResult result = RunTool({kTool, "encode"}, "ServerAddr=h\n\n# note\nServerPort 80\nA=1\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("skrib-params: <stdin>:4: ", 0), 0u) << result.err;
  // The first line feed has to be the last character, which allows exactly one line. Without a
  // line feed find returns npos, and the check fails as well.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
}

// The offset is where the field that cannot be read begins, its length included, not where the
// bytes run out. After the 9 bytes of head comes the count, so the name of entry 1 begins at 9 + 4
// = 13, and its value at 13 + 4 + 10 = 27.
TEST(SkribParamsTool, DecodeErrorsNameTheByteOffsetWhereDecodingStopped) {
  const std::string head = Int32(0x08E1E6CA) + Text("X");  // 9 bytes
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t offset;
    const char* words;
  };
  // Lengths and counts are signed 32-bit numbers: 0xFFFFFFFF and 0x80000000 are refused as
  // negative. 0x7FFFFFFF is a valid number, 2147483647, but far more entries than the few bytes
  // after it can hold.
  const Case cases[] = {
      {"empty input", "", 0, "type id"},
      {"cut type id", std::string("\x08\xE1", 2), 0, "type id"},
      {"a Parameter, not an AppenderParams", Int32(0x0B30A6EA) + Text("") + Text(""), 0,
       "foreign type id 0x0B30A6EA"},
      {"name longer than the input", Int32(0x08E1E6CA) + Int32(5) + "ab", 4, "announces 5"},
      {"negative name length", Int32(0x08E1E6CA) + Int32(0xFFFFFFFF) + Int32(0), 4, "negative"},
      {"cut count", head + std::string("\x00\x00", 2), 9, "count"},
      {"negative count", head + Int32(0x80000000), 9, "negative count"},
      {"count beyond the bytes", head + Int32(0x7FFFFFFF) + Text("k") + Text("v"), 9, "2147483647"},
      {"cut entry name", head + Int32(1) + Int32(10) + "Server", 13, "name of entry 1"},
      {"cut entry value", head + Int32(1) + Text("ServerPort") + Int32(2) + "8", 27,
       "value of entry 1"},
      {"bytes after the message", kWorkedExample + "zz", 33, "2 bytes follow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult result = RunTool({kTool, "decode", "-"}, c.bytes);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    std::string expected =
        "skrib-params: <stdin>: decoding stopped at byte " + std::to_string(c.offset) + ": ";
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  }
}

// The message format can hold any bytes in a key, but a Key=Value line cannot. A key "a=b" with
// value "c" would be read back as "a" and "b=c", and a key that begins with '#' would be skipped
// as a comment. Decode refuses such pairs instead of writing text that means something else.
TEST(SkribParamsTool, DecodeRefusesPairsThatCannotBeWrittenAsLines) {
  struct Case {
    const char* what;
    ConfigFile config;
    const char* words;
  };
  const Case cases[] = {
      {"'=' in a key", {"", {{"a=b", "c"}}}, "entry 1 has a key with '='"},
      {"line feed in a value",
       {"", {{"k", "v"}, {"k", "line\nbreak"}}},
       "entry 2 holds a line break"},
      {"carriage return in a key", {"", {{"k\r", "v"}}}, "line break"},
      {"key that reads as a comment", {"", {{"#k", "v"}}}, "comment"},
      {"line break in the name", {"two\nlines", {}}, "the name holds a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    // Encoding has to succeed here: the bytes are a well-formed message, and the refusal under
    // test comes from writing it as lines.
    ASSERT_TRUE(SkribTools::EncodeConfig(c.config, bytes));
    ToolResult result = RunTool({kTool, "decode"}, bytes);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("skrib-params: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
  }
}

// Covers no command, an unknown command, an unknown option, one path too many and --name without
// its value. Status 2 sets these apart from the 1 that encode and decode give for bad input.
TEST(SkribParamsTool, UsageErrorsExitWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"encode", "--bogus"},
      {"encode", "a.conf", "b.conf"},
      {"decode", "a.bin", "b.bin"},
      {"encode", "--name"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> command{kTool};
    command.insert(command.end(), args.begin(), args.end());
    // args[0] exists only when there are arguments, and the first case has none.
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0] + " ...");
    ToolResult result = RunTool(command);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(result.err.rfind("skrib-params: ", 0), 0u) << result.err;
  }
}

// For check, status 0 means no findings, 1 means findings and 2 means that it could not do its
// work. Findings are the command's result and go to stdout; stderr stays empty for them.
TEST(SkribParamsTool, CheckPrintsOneLinePerFindingAndExitsByWhatItFound) {
  std::string clean = UniqueName("clean.conf");
  WriteFile(clean, "ServerAddr=127.0.0.1\nServerPort=514\n");
  ToolResult ok = RunTool({kTool, "check", clean});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "");

  ToolResult found = RunTool({kTool, "check"}, "ServrAddr=h\nServerPort=99999\n");
  EXPECT_EQ(found.exitCode, 1) << found.err;
  EXPECT_EQ(found.err, "");
  // 99999 less 65536 is 34463, the port that is left in 16 bits. The missing "ServerAddr" belongs
  // to no line of its own and is reported at the last one, after the findings on single lines.
  EXPECT_EQ(found.out,
            "<stdin>:1: warning: \"ServrAddr\" is no key and is ignored; did you mean "
            "\"ServerAddr\"?\n"
            "<stdin>:2: warning: \"ServerPort\" value \"99999\" becomes 34463: only the low 16 "
            "bits are kept\n"
            "<stdin>:2: warning: no \"ServerAddr\": the client refuses the empty address and the "
            "appender's Init fails\n");

  ToolResult missing = RunTool({kTool, "check", UniqueName("missing.conf")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
  ToolResult usage = RunTool({kTool, "check", "a.conf", "b.conf"});
  EXPECT_EQ(usage.exitCode, 2);
  std::remove(clean.c_str());
}

TEST(SkribParamsTool, CheckClientNamesEveryLineTheClientRefuses) {
  const struct {
    const char* name;
    std::string settings;
    int exitCode;
    std::string findings;  // each line after the file's name
  } kCases[] = {
      {"clean", "# ZUKA.conf\r\nDelivery=sync\r\n\r\nOverflow = drop\nQueueKB=64", 0, ""},
      {"every bad line, not only the first", "QueueKB=lots\nDelivery=sync\nTSL=on\nOverflow drop\n",
       1,
       ":1: warning: QueueKB=\"lots\" is not a number of KiB; ZUKA_CreateA gives no client\n"
       ":3: warning: unknown key \"TSL\"; ZUKA_CreateA gives no client\n"
       ":4: warning: no '=' in \"Overflow drop\"; ZUKA_CreateA gives no client\n"},
      {"the module's keys are not the client's", "ServerAddr=127.0.0.1\n", 1,
       ":1: warning: unknown key \"ServerAddr\"; ZUKA_CreateA gives no client\n"},
      {"TLS on with its files", "TLS=on\nTLSCAFile=ca.pem\nTLSServerName=logs.example\n", 0, ""},
      {"TLS is off or on", "TLS=yes\n", 1,
       ":1: warning: TLS=\"yes\" is not off or on; ZUKA_CreateA gives no client\n"},
      {"a password is never in the file, nor shown", "TLSPFXPassword=hunter2\n", 1,
       ":1: warning: TLSPFXPassword is never read from a file: give the password in "
       "ZUKA_TLS_PFX_PASSWORD; ZUKA_CreateA gives no client\n"},
      {"a client certificate without its key, named at the last line",
       "TLS=on\nTLSCertFile=c.pem\n# done\n", 1,
       ":3: warning: TLSCertFile is given without TLSKeyFile: a client certificate needs both; "
       "ZUKA_CreateA gives no client\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = UniqueName("ZUKA.conf");
    WriteFile(path, c.settings);
    ToolResult checked = RunTool({kTool, "check", "--client", path});
    EXPECT_EQ(checked.exitCode, c.exitCode) << checked.err;
    EXPECT_EQ(checked.err, "");
    std::string expected;
    for (std::size_t start = 0; start < c.findings.size();) {
      std::size_t end = c.findings.find('\n', start) + 1;
      expected += path + c.findings.substr(start, end - start);
      start = end;
    }
    EXPECT_EQ(checked.out, expected);
    std::remove(path.c_str());
  }
  ToolResult missing = RunTool({kTool, "check", "--client", UniqueName("missing.conf")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
}

TEST(SkribParamsTool, InputOverTheLimitIsRefusedWithOneLine) {
  const std::string big = UniqueName("big.conf");
  WriteFile(big, std::string((std::size_t{64} << 20) + 1, '#'));
  // check gives 2 where the others give 1, because its 1 already stands for findings.
  const std::pair<const char*, int> commands[] = {{"encode", 1}, {"decode", 1}, {"check", 2}};
  for (const auto& [command, status] : commands) {
    SCOPED_TRACE(command);
    ToolResult result = RunTool({kTool, command, big});
    EXPECT_EQ(result.exitCode, status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("skrib-params: " + big + " is over the limit of 64 MiB", 0), 0u)
        << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  }
  std::remove(big.c_str());
}

// The path has to come back unchanged in the message, which shows that it was taken as a file name
// and not as an option. The exit status is left out because it differs between the commands.
TEST(SkribParamsTool, APathThatBeginsWithASlashIsAPathOnEveryPlatform) {
  for (const char* command : {"encode", "decode", "check"}) {
    SCOPED_TRACE(command);
    ToolResult result = RunTool({kTool, command, "/no-such-folder/a.conf"});
    EXPECT_NE(result.err.find("/no-such-folder/a.conf cannot be read"), std::string::npos)
        << result.err;
  }
}

#ifndef _WIN32
TEST(SkribParamsTool, OutputThatCannotBeWrittenIsAFailure) {
  const std::string config = UniqueName("full.conf");
  const std::string message = UniqueName("full.bin");
  // The key is misspelt on purpose: check prints nothing for a configuration without findings, and
  // then there would be no output that could fail. encode takes unknown keys, so the same file
  // serves all three commands.
  WriteFile(config, "ServrAddr=127.0.0.1\nServerPort=514\n");
  // decode needs a real message to have something to print, so this one is written to a file
  // before stdout is sent to /dev/full.
  ASSERT_EQ(RunTool({kTool, "encode", config, "-o", message}).exitCode, 0);
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"encode", config}, 1},
      {{"decode", message}, 1},
      {{"check", config}, 2},  // 1 would read as "findings"
  };
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kTool};
    command.insert(command.end(), args.begin(), args.end());
    ToolResult result = RunTool(command);
    EXPECT_EQ(result.exitCode, status);
    EXPECT_EQ(result.err, "skrib-params: cannot write <stdout>\n");
  }
  std::remove(config.c_str());
  std::remove(message.c_str());
}
#endif

// decode gives 1 for a file it cannot read, where check gives 2.
TEST(SkribParamsTool, UnreadableInputIsAnError) {
  ToolResult result = RunTool({kTool, "decode", UniqueName("missing.bin")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("cannot be read"), std::string::npos) << result.err;
}

}  // namespace

#if !defined(_WIN32) && !SKRIBZUKA_SANITIZED
// A file of `size` bytes that repeats `line`, written without holding it: the peak memory
// that a child reports counts the test's own at its start.
void WriteRepeated(const std::string& path, const std::string& line, std::size_t size) {
  std::string piece;
  while (piece.size() < (std::size_t{1} << 16)) piece += line;
  skribzuka::FileHandle file(std::fopen(path.c_str(), "wb"));
  ASSERT_TRUE(file);
  for (std::size_t written = 0; written < size; written += piece.size()) {
    ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), file.Get()), piece.size());
  }
}

// Large inputs are read a line at a time: the peak memory stays within three times the
// input and 16 MB, however many lines, findings or pairs the input holds.
TEST(SkribParamsTool, LargeInputsAreReadInBoundedPieces) {
  constexpr std::size_t kInput = std::size_t{16} << 20;
  const std::string path = UniqueName("large") + ".conf";
  const std::string output = UniqueName("large") + ".bin";
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {"check, a finding on each short line", "a\n", {kTool, "check", path}, 1},
      {"check from standard input", "a\n", {kTool, "check"}, 1},
      {"encode, an empty pair on each line", "=\n", {kTool, "encode", path, "-o", output}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRepeated(path, c.line, kInput);
    SkribToolTests::ChildPeak run = SkribToolTests::RunMeasured(c.args, path);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_LE(run.peakBytes, 3 * kInput + (std::size_t{16} << 20));
  }
  // The streamed message is the one that the codec writes: the type id, an empty name, the
  // count, and two empty lengths a pair.
  const std::string bytes = ReadFile(output);
  EXPECT_EQ(bytes.size(), 12 + 8 * (kInput / 2));
  EXPECT_EQ(bytes.substr(0, 12), std::string("\x08\xE1\xE6\xCA\0\0\0\0\0\x80\0\0", 12));
  EXPECT_EQ(bytes.find_first_not_of('\0', 12), std::string::npos);
  std::remove(path.c_str());
  std::remove(output.c_str());
}

TEST(SkribParamsTool, RunningOutOfMemoryExitsWith2NotAsAFinding) {
  // One name of 40 MiB needs more room than the shell's limit leaves the tool.
  const std::string path = UniqueName("huge") + ".conf";
  WriteFile(path, std::string(std::size_t{40} << 20, 'k') + "=v\n");
  for (const char* command : {"check", "encode"}) {
    SCOPED_TRACE(command);
    ToolResult result =
        RunTool({"/bin/sh", "-c", "ulimit -v 50000 && exec \"$0\" \"$@\"", kTool, command, path});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "skrib-params: out of memory\n");
  }
  std::remove(path.c_str());
}
#endif
