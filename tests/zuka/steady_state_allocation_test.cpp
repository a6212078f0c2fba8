// No allocation per record once the client runs: the caller's copy into the
// queue and the sender's formatting and writing reuse what they allocated for
// the first records.  The test allocator counts every allocation of the
// process (the caller's and the sender's threads alike) while records go to
// collectors on loopback whose readers allocate nothing.
// Linux only: the test allocator's operator new stands in for the library's.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "delivery_mode.h"
#include "loopback.h"
#include "test_allocator.h"
#include "tls_collector.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;

/// Waits until `handle` has sent `records` in all, for 10 s at most (a loaded machine's
/// slack); polls without allocating.
bool AwaitSent(ZUKA_HANDLE handle, std::uint64_t records) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  testing::HandleRecords counts;
  while (zuka::testing::RecordsOf(handle, counts) && counts.sent < records) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return counts.sent >= records;
}

/// Sends `records` records of `message` by `send` twice: the first time to grow what the
/// caller and the sender keep, the second counted, which must allocate nothing (no
/// operator new, and at most `mallocsPerRecord` mallocs a record: those of a library below
/// the client's own code).
template <class Send>
void ExpectNoAllocationOnceWarm(ZUKA_HANDLE handle, std::uint64_t alreadySent, Send send,
                                long mallocsPerRecord = 0) {
  // Fewer bytes than the queue holds (8 MiB), so that no caller waits for room.
  constexpr int kRecords = 1000;
  std::uint64_t expected = alreadySent;
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted" : "warming up");
    const bool countsMalloc = test_allocator::CountsMalloc();
    const long mallocsBefore = test_allocator::MallocCalls();
    if (counted) {
      test_allocator::Arm(0);
      if (countsMalloc) test_allocator::SetMallocCounting(true);
    }
    for (int i = 0; i < kRecords; ++i) send();
    expected += kRecords;
    const bool sent = AwaitSent(handle, expected);
    if (counted) {
      if (countsMalloc) test_allocator::SetMallocCounting(false);
      const long mallocs = countsMalloc ? test_allocator::MallocCalls() - mallocsBefore : 0;
      const long requests = test_allocator::Disarm();
      EXPECT_EQ(requests, 0) << "operator new per " << kRecords << " records";
      EXPECT_LE(mallocs, mallocsPerRecord * kRecords) << "malloc per " << kRecords << " records";
    }
    EXPECT_TRUE(sent) << "the client did not send every record";
    if (!sent) return;
  }
}

/// Records of 4000 bytes over the stream to a collector whose side is `serve`, run on a
/// thread of its own with the accepted connection until the client closes it: no
/// allocation once warm (`mallocsPerRecord` as for ExpectNoAllocationOnceWarm).  A batch of
/// a score of such records is more than the sender's buffer keeps, which a batch formatted
/// whole would have to allocate and give back each time.
template <class Serve>
void ExpectStreamRecordsCostNoAllocation(Serve serve, long mallocsPerRecord = 0) {
  testing::TcpCollector collector;
  ASSERT_TRUE(collector.IsListening());
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.2.3.4", "Order Service");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", collector.Port()));
  ZUKA_SetTimeout(handle, 5000);
  const std::string message(4000, 'm');
  ZUKA_SendLog_TCPA(handle, 6, "svc:main", message.c_str(), "a.cpp:1");
  ASSERT_TRUE(collector.Accept());
  net::Socket connection = collector.TakeConnection();
  std::thread reader([&] { serve(connection.Get()); });
  ExpectNoAllocationOnceWarm(
      handle, 1, [&] { ZUKA_SendLog_TCPA(handle, 6, "svc:main", message.c_str(), "a.cpp:1"); },
      mallocsPerRecord);
  ZUKA_Destroy(handle);
  // The reader ends with the stream, which the client closed; the socket goes after it.
  shutdown(connection.Get(), SHUT_RDWR);
  reader.join();
}

/// Reads what comes into one buffer and discards it, until the stream ends.
void Drain(int socket) {
  static char bytes[1 << 16];
  while (recv(socket, bytes, sizeof bytes, 0) > 0) {
  }
}

TEST(SteadyStateAllocation, TcpRecordsCostNoAllocationOnEitherThread) {
  if (!test_support::AsynchronousDelivery()) GTEST_SKIP() << "the sender thread's path";
  ExpectStreamRecordsCostNoAllocation(Drain);
}

// The run with ZUKA_TLS=on: the CA file is set here, before the first client reads the
// settings, from a PKI made for the run.
TEST(SteadyStateAllocation, TlsRecordsCostNoAllocationOnEitherThread) {
  const char* tls = std::getenv("ZUKA_TLS");
  if (tls == nullptr || std::string(tls) != "on") GTEST_SKIP() << "runs with ZUKA_TLS=on";
  if (!test_support::AsynchronousDelivery()) GTEST_SKIP() << "the sender thread's path";
  const std::filesystem::path pki =
      std::filesystem::temp_directory_path() / ("zuka_alloc_pki_" + std::to_string(getpid()));
  ASSERT_TRUE(testing::MakeTestPki(pki.string()));
  setenv("ZUKA_TLS_CA_FILE", (pki / "ca.pem").c_str(), 1);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(context, (pki / "server.pem").c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context, (pki / "server.key").c_str(), SSL_FILETYPE_PEM),
            1);
  // The server's side: the handshake, then the encrypted bytes read into one buffer and
  // discarded until the stream ends (a reader that decrypts would count its own work).
  // The client's own code allocates nothing; OpenSSL 3.0 allocates and frees a few small
  // blocks for each TLS record it writes (its record's packet writer), and a TLS record
  // here holds one frame or more: 2 to 3 a record in this run, 4 allowed.
  ExpectStreamRecordsCostNoAllocation(
      [&](int socket) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, socket);
        if (SSL_accept(ssl) == 1) Drain(socket);
        SSL_free(ssl);
      },
      4);
  SSL_CTX_free(context);
  std::filesystem::remove_all(pki);
}

TEST(SteadyStateAllocation, UdpRecordsCostNoAllocationOnEitherThread) {
  if (!test_support::AsynchronousDelivery()) GTEST_SKIP() << "the sender thread's path";
  // A receiver that reads into one buffer of its own until told to stop.
  net::Socket receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(receiver.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(receiver.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const timeval wake{0, 100000};
  setsockopt(receiver.Get(), SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    static char bytes[1 << 16];
    while (!stop.load()) recv(receiver.Get(), bytes, sizeof bytes, 0);
  });
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.2.3.4", "Order Service");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", ntohs(address.sin_port)));
  ZUKA_SetTimeout(handle, 5000);
  const std::string message(1000, 'm');
  ExpectNoAllocationOnceWarm(
      handle, 0, [&] { ZUKA_SendLog_UDPA(handle, 6, "svc:main", message.c_str(), "a.cpp:1"); });
  ZUKA_Destroy(handle);
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace zuka
