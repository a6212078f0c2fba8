// TLS through the library as an application uses it: ZUKA_TLS and ZUKA_TLS_CA_FILE set
// before the first client reads the settings, a collector whose certificate has expired,
// then one whose certificate holds.  The refusal is on the trace once, however many
// records it cost, and the drop notice that the working connection carries first names it.
// A run of its own: the library reads its settings once.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "tls_collector.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

/// Waits until `handle` has dropped `records` in all, for 10 s at most.
bool AwaitDropped(ZUKA_HANDLE handle, std::uint64_t records) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  testing::HandleRecords counts;
  while (testing::RecordsOf(handle, counts) && counts.dropped < records) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return counts.dropped >= records;
}

TEST(TlsLibrary, ARefusalIsTracedOnceAndNamedByTheNextDropNotice) {
  const char* traceFile = std::getenv("ZUKA_TRACE");
  ASSERT_NE(traceFile, nullptr) << "runs with ZUKA_TRACE set";
  const std::filesystem::path pki =
      std::filesystem::temp_directory_path() / ("zuka_tls_library_pki_" + std::to_string(getpid()));
  ASSERT_TRUE(testing::MakeTestPki(pki.string()));
  setenv("ZUKA_TLS", "on", 1);
  setenv("ZUKA_TLS_CA_FILE", (pki / "ca.pem").c_str(), 1);
  testing::TlsCollector expired((pki / "expired.pem").string(), (pki / "expired.key").string());
  testing::TlsCollector good((pki / "server.pem").string(), (pki / "server.key").string());
  ASSERT_TRUE(expired.IsListening() && good.IsListening());
  const std::size_t before = ReadAll(traceFile).size();

  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "tls");
  ASSERT_NE(handle, nullptr) << ZUKA_GetLastError();
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", expired.Port()));
  ZUKA_SetTimeout(handle, 1000);
  for (int i = 0; i < 3; ++i) ZUKA_SendLog_TCPA(handle, 6, "t", "refused", "l");
  // UDP with TLS on goes over the same refused stream, and is dropped there too.
  ZUKA_SendLog_UDPA(handle, 6, "t", "refused", "l");
  // The sender takes the next server only once these went to the refused one.
  ASSERT_TRUE(AwaitDropped(handle, 4));
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", good.Port()));
  ZUKA_SendLog_TCPA(handle, 6, "t", "after", "l");
  const std::vector<std::string> records = good.WaitForRecords(2);
  ZUKA_Destroy(handle);

  EXPECT_EQ(expired.Handshakes(), 0u);
  EXPECT_EQ(expired.WaitForRecords(1, 0).size(), 0u);
  ASSERT_EQ(records.size(), 2u) << good.Error();
  testing::RecordParts notice;
  testing::RecordParts record;
  ASSERT_TRUE(testing::ParseRecord(records[0], notice));
  ASSERT_TRUE(testing::ParseRecord(records[1], record));
  EXPECT_EQ(notice.message, "4 records dropped: certificate expired (4 in all)");
  EXPECT_EQ(record.message, "after");
  const std::string trace = ReadAll(traceFile).substr(before);
  EXPECT_EQ(Count(trace, "{\"call\":\"zuka:tls\",\"args\":[\"certificate expired\"]}"), 1u)
      << trace;
  std::filesystem::remove_all(pki);
}

}  // namespace
}  // namespace zuka
