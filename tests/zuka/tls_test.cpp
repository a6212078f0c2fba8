// The stream over TLS against a real TLS collector on loopback, with a PKI made for the
// run: records arrive whole as octet-counted frames inside the session, a certificate the
// client must refuse gets nothing, counted as drops with the reason traced, a plain TCP
// listener sees no record text, and every bound of plain TCP holds.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "client_settings.h"
#include "loopback.h"
#include "tls_collector.h"
#include "transports.h"

namespace zuka {
namespace {

using testing::MisbehavingCollector;
using testing::ParseRecord;
using testing::RecordParts;
using testing::TcpCollector;
using testing::TlsCollector;
using Clock = std::chrono::steady_clock;

/// The PKI, made once for the run.
class Pki : public ::testing::Environment {
 public:
  void SetUp() override {
    folder = (std::filesystem::temp_directory_path() /
              ("zuka_tls_pki_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())))
                 .string();
    std::filesystem::remove_all(folder);
    made = testing::MakeTestPki(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  static std::string folder;
  static bool made;
};
std::string Pki::folder;
bool Pki::made = false;
const auto* const kPki = ::testing::AddGlobalTestEnvironment(new Pki);

std::string PkiFile(const char* name) { return Pki::folder + "/" + name; }

/// The TLS failures the transports reported, in their order.
std::mutex tracedMutex;
std::vector<std::string> traced;

void Trace(const std::string& reason) {
  std::lock_guard<std::mutex> guard(tracedMutex);
  traced.push_back(reason);
}

std::vector<std::string> TakeTraced() {
  std::lock_guard<std::mutex> guard(tracedMutex);
  return std::exchange(traced, {});
}

std::map<std::string, std::string>* environment = nullptr;
const char* Lookup(const char* name) {
  auto found = environment->find(name);
  return found == environment->end() ? nullptr : found->second.c_str();
}

/// A client made from settings as the library makes one: the file's text, then the
/// environment's variables.
std::unique_ptr<Client> MakeClient(const std::string& file,
                                   std::map<std::string, std::string> variables, bool async,
                                   std::size_t maxRecordBytes = kDefaultMaxRecordBytes) {
  ClientSettings settings;
  ApplySettingsText(file, "ZUKA.conf", settings);
  environment = &variables;
  ApplySettingsEnvironment(Lookup, settings);
  environment = nullptr;
  CheckSettingsWhole(settings);
  EXPECT_EQ(settings.problem, "");
  DeliveryOptions delivery;
  delivery.async = async;
  delivery.maxRecordBytes = maxRecordBytes;
  std::string why;
  EXPECT_TRUE(MakeTlsDelivery(settings, Trace, delivery, why)) << why;
  return std::make_unique<Client>("APP", "1", "tls", "host", "42", delivery);
}

std::string CaLine() { return "TLS=on\nTLSCAFile=" + PkiFile("ca.pem") + "\n"; }

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pki::made) << "make-test-pki failed";
    TakeTraced();
  }
};

TEST_F(Tls, RecordsArriveWholeInsideTheSession) {
  const struct {
    const char* name;
    std::string file;
    std::map<std::string, std::string> variables;
    bool async;
  } kCases[] = {
      {"CA file from the file, async", CaLine(), {}, true},
      {"CA file from the file, sync", CaLine(), {}, false},
      {"CA file from the environment, async",
       "TLS=off\n",
       {{"ZUKA_TLS", "on"}, {"ZUKA_TLS_CA_FILE", PkiFile("ca.pem")}},
       true},
      {"CA file from the environment, sync",
       "",
       {{"ZUKA_TLS", "on"}, {"ZUKA_TLS_CA_FILE", PkiFile("ca.pem")}},
       false},
      {"the name given as a DNS name", CaLine() + "TLSServerName=localhost\n", {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TlsCollector collector(PkiFile("server.pem"), PkiFile("server.key"));
    ASSERT_TRUE(collector.IsListening());
    std::unique_ptr<Client> client = MakeClient(c.file, c.variables, c.async);
    client->SetServer("127.0.0.1", collector.Port());
    // Records of every size around the gathering buffer's: small ones, one over a TLS
    // record's 16 KiB, one that fills several.
    const std::vector<std::string> messages = {"first", std::string(20000, 'b'), "third",
                                               std::string(60000, 'd'), "last"};
    for (const std::string& message : messages) {
      client->Send(Transport::kTcp, 6, "tag", message, "loc");
    }
    ASSERT_TRUE(client->Flush(Clock::now() + std::chrono::seconds(5)));
    const std::vector<std::string> records = collector.WaitForRecords(messages.size());
    ASSERT_EQ(records.size(), messages.size()) << collector.Error();
    for (std::size_t i = 0; i < records.size(); ++i) {
      RecordParts parts;
      ASSERT_TRUE(ParseRecord(records[i], parts)) << records[i].substr(0, 200);
      EXPECT_EQ(parts.message, messages[i]);
    }
    EXPECT_EQ(collector.Handshakes(), 1u);
    EXPECT_EQ(client->Counts().sent, messages.size());
    EXPECT_EQ(client->Counts().dropped, 0u);
    EXPECT_EQ(TakeTraced(), std::vector<std::string>{});
    // The client's end is TLS's close notify, not a cut stream.
    client.reset();
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (collector.CloseNotifies() == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(collector.CloseNotifies(), 1u);
  }
}

TEST_F(Tls, ARefusedServerGetsNothingAndTheReasonIsTracedOnce) {
  const struct {
    const char* name;
    const char* cert;
    std::string extra;
    std::string reason;
  } kCases[] = {
      {"expired", "expired", "", kTlsCertificateExpired},
      {"another CA", "wrongca", "", kTlsUnknownAuthority},
      {"a certificate for another name", "other", "",
       std::string(kTlsNameMismatch) + ": expected 127.0.0.1"},
      {"a server name not in the names", "server", "TLSServerName=logs.example\n",
       std::string(kTlsNameMismatch) + ": expected logs.example"},
  };
  for (const auto& c : kCases) {
    for (bool async : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (async ? ", async" : ", sync"));
      TlsCollector collector(PkiFile((c.cert + std::string(".pem")).c_str()),
                             PkiFile((c.cert + std::string(".key")).c_str()));
      ASSERT_TRUE(collector.IsListening());
      std::unique_ptr<Client> client = MakeClient(CaLine() + c.extra, {}, async);
      client->SetServer("127.0.0.1", collector.Port());
      client->SetTimeout(1000);
      for (int i = 0; i < 3; ++i) client->Send(Transport::kTcp, 6, "tag", "secret", "loc");
      ASSERT_TRUE(client->Flush(Clock::now() + std::chrono::seconds(5)));
      EXPECT_EQ(collector.WaitForRecords(1, 200).size(), 0u);
      EXPECT_EQ(collector.Handshakes(), 0u);
      EXPECT_GE(collector.Accepted(), 1u);
      EXPECT_EQ(client->Counts().sent, 0u);
      EXPECT_EQ(client->Counts().dropped, 3u);
      EXPECT_EQ(TakeTraced(), std::vector<std::string>{c.reason});
    }
  }
}

TEST_F(Tls, TheDropNoticeOfAConnectionThatWorksGivesTheReason) {
  std::string why;
  TlsOptions options;
  options.caFile = PkiFile("ca.pem");
  std::shared_ptr<TlsContext> context = MakeTlsContext(options, why);
  ASSERT_TRUE(context) << why;
  TlsCollector expired(PkiFile("expired.pem"), PkiFile("expired.key"));
  TlsCollector good(PkiFile("server.pem"), PkiFile("server.key"));
  ASSERT_TRUE(expired.IsListening() && good.IsListening());
  TcpTransport transport;
  transport.SetTls(context, Trace);
  transport.SetTimeout(2000);
  transport.SetServer("127.0.0.1", expired.Port());
  EXPECT_FALSE(transport.EnsureConnected());
  EXPECT_FALSE(transport.IsOpen());
  EXPECT_EQ(transport.TlsFailure(), kTlsCertificateExpired);
  for (int i = 0; i < 2; ++i) transport.CountDrop(TcpTransport::kUnreachable);
  transport.SetServer("127.0.0.1", good.Port());
  ASSERT_TRUE(transport.EnsureConnected());
  EXPECT_EQ(transport.TlsFailure(), "");
  std::string texts[StreamSink::kMostNotices];
  ASSERT_EQ(transport.DueNotices(texts), 1u);
  EXPECT_EQ(texts[0], "2 records dropped: certificate expired (2 in all)");
}

TEST_F(Tls, APlainListenerReceivesNothingReadable) {
  TcpCollector plain;
  ASSERT_TRUE(plain.IsListening());
  std::unique_ptr<Client> client = MakeClient(CaLine(), {}, true);
  client->SetServer("127.0.0.1", plain.Port());
  client->SetTimeout(500);
  client->Send(Transport::kTcp, 6, "tag", "the secret text", "loc");
  client->Send(Transport::kUdp, 6, "tag", "the secret text", "loc");
  ASSERT_TRUE(plain.Accept());
  net::Socket connection = plain.TakeConnection();
  std::string got;
  std::vector<bool> ready;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < until) {
    if (net::WaitReadable({connection.Get()}, 100, ready) <= 0) continue;
    char buffer[4096];
    const long read = net::Receive(connection.Get(), buffer, sizeof buffer);
    if (read <= 0) break;
    got.append(buffer, static_cast<std::size_t>(read));
  }
  client.reset();
  EXPECT_FALSE(got.empty()) << "the client's hello";
  EXPECT_EQ(got.find("secret"), std::string::npos);
  EXPECT_EQ(got.find("APP"), std::string::npos);
}

TEST_F(Tls, DatagramRecordsGoOverTlsToo) {
  for (bool async : {true, false}) {
    SCOPED_TRACE(async ? "async" : "sync");
    TlsCollector collector(PkiFile("server.pem"), PkiFile("server.key"));
    ASSERT_TRUE(collector.IsListening());
    std::unique_ptr<Client> client = MakeClient(CaLine(), {}, async);
    client->SetServer("127.0.0.1", collector.Port());
    client->Send(Transport::kUdp, 6, "tag", "by datagram", "loc");
    client->Send(Transport::kTcp, 6, "tag", "by stream", "loc");
    ASSERT_TRUE(client->Flush(Clock::now() + std::chrono::seconds(5)));
    const std::vector<std::string> records = collector.WaitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    RecordParts parts;
    ASSERT_TRUE(ParseRecord(records[0], parts));
    EXPECT_EQ(parts.message, "by datagram");
  }
}

TEST_F(Tls, DestroyKeepsItsBoundAgainstAServerThatNeverAnswersTheHandshake) {
  MisbehavingCollector silent(MisbehavingCollector::Behaviour::kNeverReads);
  ASSERT_TRUE(silent.IsListening());
  constexpr int kTimeoutMs = 500;
  for (bool async : {true, false}) {
    SCOPED_TRACE(async ? "async" : "sync");
    std::unique_ptr<Client> client = MakeClient(CaLine(), {}, async);
    client->SetServer("127.0.0.1", silent.Port());
    client->SetTimeout(kTimeoutMs);
    for (int i = 0; i < 3; ++i) {
      const Clock::time_point start = Clock::now();
      client->Send(Transport::kTcp, 6, "tag", "never read", "loc");
      // Each call within the time-out (the first connection's wait), with slack.
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTimeoutMs + 1000));
    }
    const Clock::time_point start = Clock::now();
    client.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTimeoutMs + 1000));
  }
  const std::vector<std::string> reasons = TakeTraced();
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ(reasons[0], std::string(kTlsHandshakeFailed) + ": no answer within the time-out");
}

TEST_F(Tls, ARecordOverTheLimitIsCutOverTlsToo) {
  TlsCollector collector(PkiFile("server.pem"), PkiFile("server.key"));
  ASSERT_TRUE(collector.IsListening());
  constexpr std::size_t kLimit = 8192;
  std::unique_ptr<Client> client = MakeClient(CaLine(), {}, true, kLimit);
  client->SetServer("127.0.0.1", collector.Port());
  client->Send(Transport::kTcp, 6, "tag", std::string(200 << 10, 'x'), "loc");
  ASSERT_TRUE(client->Flush(Clock::now() + std::chrono::seconds(5)));
  const std::vector<std::string> records = collector.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_LE(records[0].size(), kLimit);
  RecordParts parts;
  ASSERT_TRUE(ParseRecord(records[0], parts));
  EXPECT_GT(parts.truncated, 200u << 10);
}

TEST_F(Tls, AFileThatCannotBeLoadedIsNamed) {
  const struct {
    const char* name;
    std::string file;
    std::string named;
  } kCases[] = {
      {"no CA file", "TLS=on\nTLSCAFile=" + PkiFile("missing.pem") + "\n",
       "TLSCAFile \"" + PkiFile("missing.pem") + "\" cannot be loaded"},
      {"a key that is not the certificate's",
       CaLine() + "TLSCertFile=" + PkiFile("client.pem") + "\nTLSKeyFile=" + PkiFile("other.key") +
           "\n",
       "TLSKeyFile \"" + PkiFile("other.key") + "\" is not the key of TLSCertFile"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientSettings settings;
    ApplySettingsText(c.file, "ZUKA.conf", settings);
    DeliveryOptions delivery;
    std::string why;
    EXPECT_FALSE(MakeTlsDelivery(settings, Trace, delivery, why));
    EXPECT_EQ(delivery.tls, nullptr);
    EXPECT_EQ(why.rfind(c.named, 0), 0u) << why;
  }
}

}  // namespace
}  // namespace zuka
