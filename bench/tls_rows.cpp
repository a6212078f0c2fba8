// The loopback rows of the stream over TLS beside plain TCP in the same run: the client's
// throughput from one logging thread (asynchronous delivery, the sender batching), and the
// sender's work per record in its transport (batches of 256 frames of the client's size
// handed to the stream transport, as the sender hands them), counted by the instruction
// window.  The TLS receiver decrypts and drains on a thread of its own; its certificates
// are a throw-away PKI made when the rows first run.

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "instruction_window.h"
#include "loopback_peers.h"
#include "tls_session.h"
#include "transports.h"

namespace loopback {
namespace {

using Clock = std::chrono::steady_clock;

/// The folder of the PKI, made once; empty when it could not be made.
const std::string& PkiFolder() {
  static const std::string folder = [] {
    const std::string made =
        (std::filesystem::temp_directory_path() / ("zuka_bench_pki_" + std::to_string(getpid())))
            .string();
    const std::string command =
        std::string("'") + SKRIBZUKA_MAKE_TEST_PKI + "' '" + made + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? made : std::string();
  }();
  return folder;
}

/// Accepts connections on 127.0.0.1 one at a time and drains the plaintext of each.
class TlsDrainingReceiver {
 public:
  TlsDrainingReceiver() {
    std::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    const std::string& folder = PkiFolder();
    if (context_ == nullptr || folder.empty() ||
        SSL_CTX_use_certificate_chain_file(context_, (folder + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, (folder + "/server.key").c_str(), SSL_FILETYPE_PEM) !=
            1) {
      return;
    }
    listener_ = zuka::net::ListenStream(0, &port_);
    ok_ = listener_.IsValid();
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~TlsDrainingReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    SSL_CTX_free(context_);
  }
  TlsDrainingReceiver(const TlsDrainingReceiver&) = delete;
  TlsDrainingReceiver& operator=(const TlsDrainingReceiver&) = delete;

  bool Ok() const { return ok_; }
  unsigned short Port() const { return port_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  void Run() {
    std::vector<char> buffer(1 << 16);
    while (!stop_) {
      pollfd entry{listener_.Get(), POLLIN, 0};
      if (poll(&entry, 1, 20) <= 0) continue;
      zuka::net::Socket connection = zuka::net::Accept(listener_.Get());
      if (!connection) continue;
      timeval wake{0, 20000};
      setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, connection.Get());
      int done = 0;
      while (!stop_ && (done = SSL_accept(ssl)) != 1) {
        const int error = SSL_get_error(ssl, done);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
      }
      while (done == 1 && !stop_) {
        std::size_t read = 0;
        if (SSL_read_ex(ssl, buffer.data(), buffer.size(), &read) == 1) {
          bytes_ += read;
          continue;
        }
        const int error = SSL_get_error(ssl, 0);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
      }
      SSL_free(ssl);
    }
  }

  SSL_CTX* context_ = nullptr;
  Socket listener_;
  unsigned short port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};

/// One of the two receivers, as the row's kind asks.
struct Receiver {
  explicit Receiver(bool tls) {
    if (tls) {
      secure = std::make_unique<TlsDrainingReceiver>();
    } else {
      plain = std::make_unique<DrainingReceiver>(Kind::kTcp);
    }
  }
  bool Ok() const { return plain || secure->Ok(); }
  unsigned short Port() const { return plain ? plain->Port() : secure->Port(); }
  std::uint64_t Bytes() const { return plain ? plain->Bytes() : secure->Bytes(); }
  std::unique_ptr<DrainingReceiver> plain;
  std::unique_ptr<TlsDrainingReceiver> secure;
};

std::shared_ptr<zuka::TlsContext> Context() {
  zuka::TlsOptions options;
  options.caFile = PkiFolder() + "/ca.pem";
  std::string why;
  return zuka::MakeTlsContext(options, why);
}

bool AwaitBytes(const Receiver& receiver, std::uint64_t bytes) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (receiver.Bytes() < bytes) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// The client's delivery for a row, asynchronous or not, in TLS sessions when `tls`; false,
// the row skipped, when the receiver or the TLS context is missing.
bool MakeDelivery(benchmark::State& state, const Receiver& receiver, bool tls, bool async,
                  zuka::DeliveryOptions& delivery) {
  delivery.async = async;
  if (tls) delivery.tls = Context();
  if (!receiver.Ok() || (tls && !delivery.tls)) {
    state.SkipWithError("no receiver or no TLS context");
    return false;
  }
  return true;
}

// Records per second from one logging thread through an asynchronous client, until the
// receiver has every byte.
void BM_ClientThroughput(benchmark::State& state, bool tls) {
  if (!InMode(state, true)) return;
  Receiver receiver(tls);
  zuka::DeliveryOptions delivery;
  delivery.queueBytes = 32 << 20;
  if (!MakeDelivery(state, receiver, tls, true, delivery)) return;
  zuka::Client client("BENCH-1", "1.0.0.0", "Loopback Bench", "host", "42", delivery);
  client.SetServer("127.0.0.1", receiver.Port());
  const std::string message(80, 'm');
  client.Send(zuka::Transport::kTcp, 6, "main.storage", message, "service");
  if (!AwaitBytes(receiver, 1)) {
    state.SkipWithError("no first record");
    return;
  }
  const std::uint64_t record = receiver.Bytes();
  constexpr int kRecords = 200000;
  for (auto _ : state) {
    const std::uint64_t expected = receiver.Bytes() + kRecords * record;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      client.Send(zuka::Transport::kTcp, 6, "main.storage", message, "service");
    }
    if (!AwaitBytes(receiver, expected)) {
      state.SkipWithError("the receiver did not get every record");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The sender's transport work per record: batches of 256 frames of the client's record
// size handed to the stream transport in one call, as the sender hands a batch.
void BM_StreamBatch(benchmark::State& state, bool tls, const char* row) {
  if (!InMode(state, true)) return;
  Receiver receiver(tls);
  std::shared_ptr<zuka::TlsContext> context = tls ? Context() : nullptr;
  if (!receiver.Ok() || (tls && !context)) {
    state.SkipWithError("no receiver or no TLS context");
    return;
  }
  zuka::TcpTransport transport;
  if (tls) transport.SetTls(context, nullptr);
  transport.SetServer("127.0.0.1", receiver.Port());
  if (!transport.EnsureConnected()) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string frame = "300 " + std::string(300, 'r');
  constexpr std::size_t kBatch = 256;
  std::vector<zuka::net::Chunk> chunks(kBatch, zuka::net::Chunk{frame.data(), frame.size()});
  std::uint64_t expected = 0;
  PausedInstructionWindow window(row);
  for (auto _ : state) {
    window.Open();
    const std::size_t went = transport.SendFrames(chunks.data(), kBatch, 0);
    window.Close(kBatch);
    if (went != kBatch) {
      state.SkipWithError("the batch did not go whole");
      return;
    }
    expected += kBatch * frame.size();
  }
  AwaitBytes(receiver, expected);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kBatch));
  state.SetLabel("items: records; 256 frames of 304 bytes a call");
}

// The whole sender's work per record with synchronous delivery: each record formatted and
// written on the calling thread, over TLS one TLS record each.
void BM_ClientSync(benchmark::State& state, bool tls, const char* row) {
  if (!InMode(state, true)) return;
  Receiver receiver(tls);
  zuka::DeliveryOptions delivery;
  if (!MakeDelivery(state, receiver, tls, false, delivery)) return;
  zuka::Client client("BENCH-1", "1.0.0.0", "Loopback Bench", "host", "42", delivery);
  client.SetServer("127.0.0.1", receiver.Port());
  const std::string message(80, 'm');
  client.Send(zuka::Transport::kTcp, 6, "main.storage", message, "service");
  {
    InstructionWindow window(state, row);
    for (auto _ : state) client.Send(zuka::Transport::kTcp, 6, "main.storage", message, "service");
  }
  state.SetItemsProcessed(state.iterations());
  if (client.Counts().dropped != 0) state.SkipWithError("records dropped");
}

const int kRegistered = [] {
  benchmark::RegisterBenchmark("loopback/tcp/client_throughput_async", BM_ClientThroughput, false)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("loopback/tls/client_throughput_async", BM_ClientThroughput, true)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("loopback/tcp/stream_batch_async", BM_StreamBatch, false,
                               "loopback/tcp/stream_batch_async");
  benchmark::RegisterBenchmark("loopback/tls/stream_batch_async", BM_StreamBatch, true,
                               "loopback/tls/stream_batch_async");
  benchmark::RegisterBenchmark("loopback/tcp/client_sync_async", BM_ClientSync, false,
                               "loopback/tcp/client_sync_async");
  benchmark::RegisterBenchmark("loopback/tls/client_sync_async", BM_ClientSync, true,
                               "loopback/tls/client_sync_async");
  return 0;
}();

}  // namespace
}  // namespace loopback
