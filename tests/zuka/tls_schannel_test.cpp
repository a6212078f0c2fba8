// The Schannel session against real TLS servers on loopback: openssl s_server
// instances that tls_schannel_test.sh starts with a throw-away PKI, one per
// certificate, and names in the environment (TLS_TEST_DIR, the folder of the
// PKI and of what each server received; TLS_TEST_PORT_<SERVER>).  Without
// them, as when the program runs on its own, the cases that need the servers
// are skipped.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "socket_service.h"
#include "test_allocator.h"
#include "tls_session.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a loaded machine under wine may add to any bound.
constexpr auto kSlack = milliseconds(1000);

std::string Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::string PkiFile(const std::string& name) { return Environment("TLS_TEST_DIR") + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

unsigned short ServerPort(const std::string& server) {
  return static_cast<unsigned short>(std::atoi(Environment("TLS_TEST_PORT_" + server).c_str()));
}

net::Socket Connect(unsigned short port) {
  std::vector<net::Endpoint> endpoints = net::Resolve("127.0.0.1", port, net::Kind::kStream);
  if (endpoints.empty()) return net::Socket();
  return net::ConnectStream(endpoints.front(), 5000);
}

// Drives the handshake in calls of 500 ms until it ends or 15 s have gone.
Handshaking Finish(TlsSession& session, std::string& why) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(15);
  Handshaking state = Handshaking::kPending;
  while (state == Handshaking::kPending && Clock::now() < deadline) {
    state = session.Handshake(500, why);
  }
  return state;
}

// True once the file holds `expected`, within 10 s.
bool Arrives(const std::string& path, const std::string& expected) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (ReadFile(path).find(expected) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// Has the script stop ("stop") or kill ("kill") the server, and waits up to 10 s for it.
bool Signal(const std::string& server, const std::string& action) {
  { std::ofstream(PkiFile(server + "." + action)) << action << "\n"; }
  const std::string done = PkiFile(server + "." + (action == "stop" ? "stopped" : "killed"));
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!std::ifstream(done).good()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

class SchannelSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Environment("TLS_TEST_DIR").empty()) {
      GTEST_SKIP() << "no test servers: run through tls_schannel_test.sh";
    }
  }
};

enum class Presented { kNone, kPfx, kPem };

struct VerifyCase {
  const char* what;
  const char* server;      // the TLS_TEST_PORT_ suffix
  const char* serverName;  // TLSServerName; empty: the session's server, 127.0.0.1
  const char* caFile;      // in the PKI folder; empty: the system's store
  Presented presented;     // the client's certificate, if any
  const char* reason;      // empty: the handshake passes and the data arrives
};

constexpr VerifyCase kVerifyCases[] = {
    {"the good server by its DNS name", "GOOD", "localhost", "ca.pem", Presented::kNone, ""},
    {"the good server by its IPv4 address", "GOOD", "127.0.0.1", "ca.pem", Presented::kNone, ""},
    {"the good server by its IPv6 name", "GOOD", "::1", "ca.pem", Presented::kNone, ""},
    {"an expired certificate", "EXPIRED", "localhost", "ca.pem", Presented::kNone,
     "certificate expired"},
    {"a certificate of another CA", "WRONGCA", "localhost", "ca.pem", Presented::kNone,
     "unknown certificate authority"},
    {"the test CA absent from the system's store", "GOOD", "localhost", "", Presented::kNone,
     "unknown certificate authority"},
    {"another DNS name", "OTHER", "localhost", "ca.pem", Presented::kNone,
     "name mismatch: expected localhost"},
    {"a DNS name the good certificate lacks", "GOOD", "other.example", "ca.pem", Presented::kNone,
     "name mismatch: expected other.example"},
    {"an IPv4 address the certificate lacks", "OTHER", "127.0.0.1", "ca.pem", Presented::kNone,
     "name mismatch: expected 127.0.0.1"},
    {"an IPv4 address the good certificate lacks", "GOOD", "127.0.0.2", "ca.pem", Presented::kNone,
     "name mismatch: expected 127.0.0.2"},
    {"the good server by the address connected to", "GOOD", "", "ca.pem", Presented::kNone, ""},
    {"another server by the address connected to", "OTHER", "", "ca.pem", Presented::kNone,
     "name mismatch: expected 127.0.0.1"},
    {"a client certificate where one is required", "CLIENT", "localhost", "ca.pem", Presented::kPfx,
     ""},
    {"a client certificate from PEM files where one is required", "CLIENT", "localhost", "ca.pem",
     Presented::kPem, ""},
    {"no client certificate where one is required", "CLIENT", "localhost", "ca.pem",
     Presented::kNone, kTlsHandshakeFailed},
};

// Records of several sizes, gathered: some cross the end of a TLS record, one is empty.
std::string Payload(int number, std::vector<std::string>& parts) {
  parts.clear();
  const std::size_t sizes[] = {40, 0, 16 * 1024 - 7, 100, 50 * 1024, 1};
  std::string all;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string part = "<" + std::to_string(number) + "." + std::to_string(i) + ">";
    if (sizes[i] == 0) part.clear();
    while (part.size() < sizes[i]) part += static_cast<char>('a' + (part.size() * 7 + i) % 26);
    part.resize(sizes[i]);
    parts.push_back(part);
    all += part;
  }
  parts.push_back("\n");
  return all + "\n";
}

TEST_F(SchannelSession, VerifiesTheServersChainAndName) {
  int number = 0;
  for (const VerifyCase& c : kVerifyCases) {
    SCOPED_TRACE(c.what);
    ++number;
    TlsOptions options;
    options.serverName = c.serverName;
    if (*c.caFile != '\0') options.caFile = PkiFile(c.caFile);
    if (c.presented == Presented::kPfx) {
      options.pfxFile = PkiFile("client.pfx");
      options.pfxPassword = "zuka-test";
    } else if (c.presented == Presented::kPem) {
      options.certFile = PkiFile("client.pem");
      options.keyFile = PkiFile("client.key");
    }
    std::string why;
    std::unique_ptr<TlsContext> context = MakeTlsContext(options, why);
    ASSERT_TRUE(context) << why;
    net::Socket socket = Connect(ServerPort(c.server));
    ASSERT_TRUE(socket);
    std::unique_ptr<TlsSession> session = context->NewSession(socket.Get(), "127.0.0.1");
    Handshaking state = Finish(*session, why);
    std::vector<net::Chunk> chunks;
    std::vector<std::string> parts;
    const std::string payload = Payload(number, parts);
    for (const std::string& part : parts) chunks.push_back({part.data(), part.size()});
    std::size_t whole = 99;
    if (*c.reason != '\0') {
      EXPECT_EQ(state, Handshaking::kFailed);
      EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
      // A failed session sends nothing.
      EXPECT_EQ(session->Send(chunks.data(), chunks.size(), 1000, whole), net::Sending::kFailed);
      EXPECT_EQ(whole, 0u);
      EXPECT_EQ(session->Handshake(0, why), Handshaking::kFailed);
      EXPECT_EQ(session->CheckPeer(), net::Peer::kReset);
      continue;
    }
    ASSERT_EQ(state, Handshaking::kDone) << why;
    EXPECT_EQ(session->CheckPeer(), net::Peer::kOpen);
    EXPECT_EQ(session->Send(chunks.data(), chunks.size(), 5000, whole), net::Sending::kSent);
    EXPECT_EQ(whole, chunks.size());
    session->Close();
    const std::string received = std::string(c.server) == "CLIENT" ? "client.out" : "good.out";
    EXPECT_TRUE(Arrives(PkiFile(received), payload));
  }
}

TEST_F(SchannelSession, ReadsPastWhatTheServerSendsAndSeesItsClose) {
  // This server sends each line back reversed, and ends the session on CLOSE.
  std::string why;
  TlsOptions options;
  options.serverName = "localhost";
  options.caFile = PkiFile("ca.pem");
  std::unique_ptr<TlsContext> context = MakeTlsContext(options, why);
  ASSERT_TRUE(context) << why;
  net::Socket socket = Connect(ServerPort("REVERSE"));
  ASSERT_TRUE(socket);
  std::unique_ptr<TlsSession> session = context->NewSession(socket.Get(), "127.0.0.1");
  ASSERT_EQ(Finish(*session, why), Handshaking::kDone) << why;
  const std::string line = "hello\n";
  net::Chunk chunk{line.data(), line.size()};
  std::size_t whole = 0;
  ASSERT_EQ(session->Send(&chunk, 1, 5000, whole), net::Sending::kSent);
  const Clock::time_point until = Clock::now() + milliseconds(500);
  while (Clock::now() < until) {
    ASSERT_EQ(session->CheckPeer(), net::Peer::kOpen);
    std::this_thread::sleep_for(milliseconds(20));
  }
  const std::string close = "CLOSE\n";
  chunk = {close.data(), close.size()};
  ASSERT_EQ(session->Send(&chunk, 1, 5000, whole), net::Sending::kSent);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  net::Peer peer = net::Peer::kOpen;
  while (peer == net::Peer::kOpen && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
    peer = session->CheckPeer();
  }
  EXPECT_EQ(peer, net::Peer::kClosed);
  EXPECT_EQ(session->CheckPeer(), net::Peer::kClosed);
  EXPECT_EQ(session->Send(&chunk, 1, 1000, whole), net::Sending::kClosed);
}

// A session with the good certificate's server of that name, its handshake done.
struct Session {
  std::unique_ptr<TlsContext> context;
  net::Socket socket;
  std::unique_ptr<TlsSession> tls;
};

void Open(const std::string& server, Session& session) {
  TlsOptions options;
  options.serverName = "localhost";
  options.caFile = PkiFile("ca.pem");
  std::string why;
  session.context = MakeTlsContext(options, why);
  ASSERT_TRUE(session.context) << why;
  session.socket = Connect(ServerPort(server));
  ASSERT_TRUE(session.socket);
  session.tls = session.context->NewSession(session.socket.Get(), "127.0.0.1");
  ASSERT_EQ(Finish(*session.tls, why), Handshaking::kDone) << why;
}

TEST_F(SchannelSession, SendAndCheckPeerAllocateNothingOnceTheHandshakeIsDone) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(Open("GOOD", session));
  // Records of a few sizes, one longer than a TLS record.
  const std::string small(200, 's');
  const std::string large(40 * 1024, 'l');
  const net::Chunk chunks[] = {
      {small.data(), small.size()}, {large.data(), large.size()}, {small.data(), small.size()}};
  std::size_t whole = 0;
  ASSERT_EQ(session.tls->Send(chunks, std::size(chunks), 5000, whole), net::Sending::kSent);
  long allocations = 0;
  bool sent = true;
  {
    test_allocator::ArmedScope counting(0, test_allocator::Mode::kOnce);
    for (int round = 0; round < 100 && sent; ++round) {
      sent = session.tls->Send(chunks, std::size(chunks), 5000, whole) == net::Sending::kSent &&
             whole == std::size(chunks) && session.tls->CheckPeer() == net::Peer::kOpen;
    }
    allocations = test_allocator::Counted().requests;
  }
  EXPECT_TRUE(sent);
  EXPECT_EQ(allocations, 0);
  session.tls->Close();
}

TEST_F(SchannelSession, SendCountsTheChunksThatWentWholeWhenTheServerStopsReading) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(Open("STALL", session));
  ASSERT_TRUE(Signal("STALL", "stop"));
  // 32 MiB: more than the socket buffers of both ends hold.
  const std::string block(64 * 1024, 'x');
  std::vector<net::Chunk> chunks(512, net::Chunk{block.data(), block.size()});
  std::size_t whole = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(session.tls->Send(chunks.data(), chunks.size(), 1000, whole), net::Sending::kTimedOut);
  EXPECT_LE(Clock::now() - start, milliseconds(1000) + kSlack);
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, chunks.size());
  // The stream ends inside a record: nothing more may go on it.
  EXPECT_EQ(session.tls->Send(chunks.data(), 1, 100, whole), net::Sending::kFailed);
  EXPECT_EQ(whole, 0u);
  EXPECT_EQ(session.tls->CheckPeer(), net::Peer::kReset);
}

TEST_F(SchannelSession, AServerGoneWithUnreadDataIsAReset) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(Open("RESET", session));
  ASSERT_TRUE(Signal("RESET", "stop"));
  const std::string block(64 * 1024, 'y');
  net::Chunk chunk{block.data(), block.size()};
  std::size_t whole = 0;
  ASSERT_EQ(session.tls->Send(&chunk, 1, 5000, whole), net::Sending::kSent);
  ASSERT_TRUE(Signal("RESET", "kill"));
  // The reset reaches the socket a moment after the kill; Winsock may show it as the end
  // of the stream, which says as much: what was sent last may not have been read.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  net::Peer peer = net::Peer::kOpen;
  while (peer == net::Peer::kOpen && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
    peer = session.tls->CheckPeer();
  }
  EXPECT_TRUE(peer == net::Peer::kReset || peer == net::Peer::kClosedThenWrittenTo)
      << static_cast<int>(peer);
  net::Sending sending = session.tls->Send(&chunk, 1, 1000, whole);
  EXPECT_EQ(sending, net::Sending::kReset) << static_cast<int>(sending);
  EXPECT_EQ(whole, 0u);
}

TEST_F(SchannelSession, ASilentServerKeepsEachHandshakeCallWithinItsWait) {
  // The listener's backlog completes the connection; no one ever answers on it.
  testing::TcpCollector silent;
  ASSERT_TRUE(silent.IsListening());
  TlsOptions options;
  options.serverName = "localhost";
  options.caFile = PkiFile("ca.pem");
  std::string why;
  std::unique_ptr<TlsContext> context = MakeTlsContext(options, why);
  ASSERT_TRUE(context) << why;
  net::Socket socket = Connect(silent.Port());
  ASSERT_TRUE(socket);
  std::unique_ptr<TlsSession> session = context->NewSession(socket.Get(), "127.0.0.1");
  for (int wait : {0, 300, 300, 0, 1000}) {
    SCOPED_TRACE(wait);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(session->Handshake(wait, why), Handshaking::kPending);
    EXPECT_LE(Clock::now() - start, milliseconds(wait) + kSlack);
  }
  std::size_t whole = 99;
  net::Chunk chunk{"x", 1};
  EXPECT_EQ(session->Send(&chunk, 1, 100, whole), net::Sending::kFailed);
  EXPECT_EQ(whole, 0u);
  // Not known to be gone: the handshake would find that out.
  EXPECT_EQ(session->CheckPeer(), net::Peer::kOpen);
  session->Close();
}

struct RefusalCase {
  const char* what;
  const char* caFile;  // in the PKI folder, as are the other files
  const char* pfxFile;
  const char* password;
  const char* certFile;
  const char* keyFile;
  const char* serverName;
  const char* mention;  // what the reason must contain
};

constexpr RefusalCase kRefusalCases[] = {
    {"a CA file that is not there", "missing.pem", "", "", "", "", "localhost", "missing.pem"},
    {"a CA file without a certificate", "client.pfx.password", "", "", "", "", "localhost",
     "no PEM certificate"},
    {"a certificate block without its end", "cut.pem", "", "", "", "", "localhost", "has no end"},
    {"a certificate block that is not base64", "garbled.pem", "", "", "", "", "localhost",
     "certificate 2 is not a valid certificate"},
    {"a PFX file with the wrong password", "ca.pem", "client.pfx", "wrong", "", "", "localhost",
     "TLSPFXFile"},
    {"a PFX file that is not one", "ca.pem", "ca.pem", "zuka-test", "", "", "localhost",
     "not a PKCS#12 file"},
    {"a PEM key that is not the certificate's", "ca.pem", "", "", "client.pem", "server.key",
     "localhost", "not the key of TLSCertFile"},
    {"a PEM certificate without its key", "ca.pem", "", "", "client.pem", "", "localhost",
     "needs both"},
    {"a PEM key file without a key", "ca.pem", "", "", "client.pem", "ca.pem", "localhost",
     "no PEM private key"},
    {"a PFX file and PEM files at once", "ca.pem", "client.pfx", "zuka-test", "client.pem",
     "client.key", "localhost", "one or the other"},
};

TEST_F(SchannelSession, MakeTlsContextNamesTheFileItCannotUse) {
  // Broken bundles made from the good one: cut inside its certificate, and a second
  // certificate whose body is not base64.
  const std::string ca = ReadFile(PkiFile("ca.pem"));
  ASSERT_FALSE(ca.empty());
  std::ofstream(PkiFile("cut.pem"), std::ios::binary) << ca.substr(0, ca.size() / 2);
  std::ofstream(PkiFile("garbled.pem"), std::ios::binary)
      << ca << "-----BEGIN CERTIFICATE-----\n*** not base64 ***\n-----END CERTIFICATE-----\n";
  for (const RefusalCase& c : kRefusalCases) {
    SCOPED_TRACE(c.what);
    TlsOptions options;
    options.caFile = PkiFile(c.caFile);
    if (*c.pfxFile != '\0') options.pfxFile = PkiFile(c.pfxFile);
    options.pfxPassword = c.password;
    if (*c.certFile != '\0') options.certFile = PkiFile(c.certFile);
    if (*c.keyFile != '\0') options.keyFile = PkiFile(c.keyFile);
    options.serverName = c.serverName;
    std::string why;
    EXPECT_FALSE(MakeTlsContext(options, why));
    EXPECT_NE(why.find(c.mention), std::string::npos) << why;
    EXPECT_EQ(why.find("zuka-test"), std::string::npos) << "the password shows: " << why;
  }
}

}  // namespace
}  // namespace zuka
