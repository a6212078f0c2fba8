// The trace and fault switches as the library reads them when it loads.
// ctest starts this program with the variables set; two registrations run
// different suites (see CMakeLists.txt):
//   Trace*:FailNamed*  ZUKA_TRACE=zuka_switches_trace.jsonl (each delivery mode's run
//                      has a file of its own: the runs may go at the same time)
//                      ZUKA_FAIL=ZUKA_SetAppRestartA,ZUKA_SendLog_UDPA
//                      ZUKA_LAST_ERROR=4321
//   CreateFault*       ZUKA_FAIL=ZUKA_CreateA (no ZUKA_LAST_ERROR)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "loopback.h"
#include "zuka_client.h"

namespace {

// The file the library traces into, as this run's environment names it.
std::string TraceFile() {
  const char* named = std::getenv("ZUKA_TRACE");
  return named != nullptr ? named : "zuka_switches_trace.jsonl";
}

// What the library appended to the trace past `offset`, a size taken earlier with TraceSize; this
// keeps lines written by other tests in the same file out of a comparison. Binary mode keeps byte
// offsets exact and line ends untranslated.
std::string ReadFrom(std::streamoff offset) {
  std::ifstream file(TraceFile(), std::ios::binary);
  file.seekg(0, std::ios::end);
  std::streamoff size = file.tellg();
  // A file that could not be opened gives a size of -1, so a missing trace reads as empty text, as
  // does one that has not grown.
  if (size < 0 || size <= offset) return {};
  file.seekg(offset);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Opened at its end, so that the position is the size. A file that does not exist yet counts as 0,
// which lets a test take its starting point before the first traced call.
std::streamoff TraceSize() {
  std::ifstream file(TraceFile(), std::ios::binary | std::ios::ate);
  return file ? static_cast<std::streamoff>(file.tellg()) : 0;
}

// The handle as an unsigned decimal number, the form in which the expected trace lines carry it.
// It differs from run to run, so the expected text has to be put together around it.
std::string Number(ZUKA_HANDLE handle) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

TEST(Trace, OneLinePerCallInOrder) {
  // Taken before the create call, because that call's own line is the first one expected.
  std::streamoff start = TraceSize();
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.0", "Title \"x\"");
  ASSERT_NE(handle, nullptr);
  const std::string h = Number(handle);
  ZUKA_SetReportServerA(handle, "127.0.0.1", 514);
  // A null handle is traced as 0 and the call gives false. It is the only false result before
  // ZUKA_GetLastError, which is expected to give 6 although five calls on the valid handle come in
  // between.
  ZUKA_SetReportServerA(nullptr, "127.0.0.1", 514);
  ZUKA_SetTimeout(handle, 250);
  ZUKA_StartCrashHandler(handle);
  ZUKA_DeleteLocalDumpFile(handle, false);
  ZUKA_SetAutoReport(handle, true);
  ZUKA_SetReporterLanguage(handle, 2);
  ZUKA_GetLastError();
  // A char16_t literal holds UTF-16 units whatever the width of wchar_t. The single unit 00FC must
  // come out in the trace as the two UTF-8 bytes C3 BC, and the line end as the escapes \r\n.
  const std::u16string message = u"Z\u00FCrich\r\n";
  ZUKA_SendLog_UDPW(handle, 4, reinterpret_cast<const WideChar*>(u"svc:main"),
                    reinterpret_cast<const WideChar*>(message.c_str()), nullptr);
  ZUKA_StopCrashHandler(handle);
  ZUKA_Destroy(handle);

  // The whole text is compared, so a missing, extra or reordered line fails the test. Functions
  // that return nothing have no "result" key, and the null text argument of the wide send is
  // written as null, not as an empty string.
  EXPECT_EQ(ReadFrom(start),
            "{\"call\":\"ZUKA_CreateA\",\"args\":[\"APP-1\",\"1.0\",\"Title \\\"x\\\"\"],"
            "\"result\":" +
                h +
                "}\n"
                "{\"call\":\"ZUKA_SetReportServerA\",\"args\":[" +
                h +
                ",\"127.0.0.1\",514],"
                "\"result\":true}\n"
                "{\"call\":\"ZUKA_SetReportServerA\",\"args\":[0,\"127.0.0.1\",514],"
                "\"result\":false}\n"
                "{\"call\":\"ZUKA_SetTimeout\",\"args\":[" +
                h +
                ",250]}\n"
                "{\"call\":\"ZUKA_StartCrashHandler\",\"args\":[" +
                h +
                "],\"result\":true}\n"
                "{\"call\":\"ZUKA_DeleteLocalDumpFile\",\"args\":[" +
                h +
                ",false]}\n"
                "{\"call\":\"ZUKA_SetAutoReport\",\"args\":[" +
                h +
                ",true]}\n"
                "{\"call\":\"ZUKA_SetReporterLanguage\",\"args\":[" +
                h +
                ",2]}\n"
                "{\"call\":\"ZUKA_GetLastError\",\"args\":[],\"result\":6}\n"
                "{\"call\":\"ZUKA_SendLog_UDPW\",\"args\":[" +
                h +
                ",4,\"svc:main\","
                "\"Z\xC3\xBCrich\\r\\n\",null]}\n"
                "{\"call\":\"ZUKA_StopCrashHandler\",\"args\":[" +
                h +
                "]}\n"
                "{\"call\":\"ZUKA_Destroy\",\"args\":[" +
                h + "]}\n");
}

// Every send of a thread on a client it used before is traced, not only the first: a
// library that traces keeps each call in the frame that writes the trace.
TEST(Trace, EverySendIsTraced) {
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.0", "Title");
  ASSERT_NE(handle, nullptr);
  const std::string h = Number(handle);
  ZUKA_SetReportServerA(handle, "127.0.0.1", 514);
  std::streamoff start = TraceSize();
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    ZUKA_SendLog_TCPA(handle, 6, "svc:main", "tick", "a.cpp:1");
    expected += "{\"call\":\"ZUKA_SendLog_TCPA\",\"args\":[" + h +
                ",6,\"svc:main\",\"tick\",\"a.cpp:1\"]}\n";
    // The sender, started by the first send, is running for the next ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadFrom(start), expected);
  ZUKA_Destroy(handle);
}

// A call that ZUKA_FAIL fails is traced as any other, with the result it gave.
TEST(Trace, FailedCallsAreTracedWithTheirResult) {
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.0", "Title");
  ASSERT_NE(handle, nullptr);
  const std::string h = Number(handle);
  // Taken after the create call here, so that its line stays out of the expected text.
  std::streamoff start = TraceSize();
  EXPECT_FALSE(ZUKA_SetAppRestartA(handle, true, "app.exe"));
  // This function returns nothing, so its line has no result to show the failure; only the error
  // number read next can tell of it.
  ZUKA_SendLog_UDPA(handle, 3, "t", "m", nullptr);
  EXPECT_EQ(ZUKA_GetLastError(), 4321);
  EXPECT_EQ(ReadFrom(start), "{\"call\":\"ZUKA_SetAppRestartA\",\"args\":[" + h +
                                 ",true,\"app.exe\"],\"result\":false}\n"
                                 "{\"call\":\"ZUKA_SendLog_UDPA\",\"args\":[" +
                                 h +
                                 ",3,\"t\",\"m\",null]}\n"
                                 "{\"call\":\"ZUKA_GetLastError\",\"args\":[],\"result\":4321}\n");
  ZUKA_Destroy(handle);
}

TEST(FailNamed, NamedFunctionsFailWithTheGivenErrorOthersWork) {
  zuka::testing::UdpReceiver receiver;
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.0", "Title");
  ASSERT_NE(handle, nullptr);
  // The server is the test's own receiver, so that a send that gets through can be seen and one
  // that is dropped can be told by its absence.
  EXPECT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", receiver.Port()));
  EXPECT_TRUE(ZUKA_StartCrashHandler(handle));
  EXPECT_FALSE(ZUKA_SetAppRestartA(handle, true, "app.exe"));
  EXPECT_EQ(ZUKA_GetLastError(), 4321);
  // The narrow UDP send is dropped; the wide one goes.
  ZUKA_SendLog_UDPA(handle, 3, "t", "narrow", "l");
  ZUKA_SendLog_UDPW(handle, 3, reinterpret_cast<const WideChar*>(u"t"),
                    reinterpret_cast<const WideChar*>(u"wide"),
                    reinterpret_cast<const WideChar*>(u"l"));
  std::string datagram;
  // The narrow record was sent first, so had it gone out it would be expected here in place of the
  // wide one.
  ASSERT_TRUE(receiver.Receive(datagram));
  EXPECT_NE(datagram.find("wide"), std::string::npos) << datagram;
  // The second receive must find nothing: it catches a narrow record that arrives after the wide
  // one.
  EXPECT_FALSE(receiver.Receive(datagram, 300)) << datagram;
  ZUKA_Destroy(handle);
}

// Needs a process of its own: the switches are read when the library loads, and with ZUKA_CreateA
// failing the other suites could not get a handle. Without ZUKA_LAST_ERROR the injected error is
// 1, and it can be read although no handle exists.
TEST(CreateFault, CreateGivesNullAndTheDefaultError) {
  EXPECT_EQ(ZUKA_CreateA("APP-1", "1.0", "Title"), nullptr);
  EXPECT_EQ(ZUKA_GetLastError(), 1);
  // ZUKA_FAIL does not name this function in this run, so false comes from the null handle that a
  // failed create leaves its caller with.
  EXPECT_FALSE(ZUKA_SetReportServerA(nullptr, "127.0.0.1", 514));
}

}  // namespace
