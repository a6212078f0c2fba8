// Whole records through the real client over loopback, beside a raw send()
// of a record of the same size on a connected socket and spdlog's UDP sink.
// A draining receiver thread reads everything, so no send waits for room.
// The measured loops run in the benchmark's thread; the receiver is not
// counted by the instruction window.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <spdlog/details/synchronous_factory.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/udp_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appender_params.h"
#include "floor_work.h"
#include "instruction_window.h"
#include "skrib.h"
#include "socket_service.h"
#include "stream_handle.h"
#include "tubra.h"
#include "zuka_appender.h"

namespace {

enum class Kind { kUdp, kTcp };

using zuka::net::Socket;

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads and discards everything sent to its port on 127.0.0.1: datagrams, or
// the bytes of every stream connection.  The first `keep` bytes that arrive
// (the first datagram, or the start of the first connection) are kept, so
// that a raw send can repeat a record of the client's own size.
class DrainingReceiver {
 public:
  explicit DrainingReceiver(Kind kind) : kind_(kind) {
    int type = kind == Kind::kUdp ? SOCK_DGRAM : SOCK_STREAM;
    socket_.Reset(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int size = 8 << 20;
    setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address = Loopback(0);
    if (bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("loopback receiver: bind to 127.0.0.1");
      std::abort();
    }
    socklen_t length = sizeof address;
    getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (kind == Kind::kTcp) listen(socket_.Get(), 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~DrainingReceiver() {
    stop_ = true;
    thread_.join();
  }
  DrainingReceiver(const DrainingReceiver&) = delete;
  DrainingReceiver& operator=(const DrainingReceiver&) = delete;

  unsigned short Port() const { return port_; }
  std::uint64_t Bytes() const { return bytes_; }
  /// The first datagram, or the first bytes of the first stream, once they came.
  std::string First() {
    while (!haveFirst_) std::this_thread::yield();
    return first_;
  }

 private:
  // Drains every socket without waiting, then sleeps for a moment: the
  // receiver never sleeps in the kernel waiting for data, so no send pays for
  // waking it, and each row measures its sender's own work.
  void Run() {
    std::vector<Socket> connections;
    std::vector<char> buffer(1 << 16);
    while (!stop_) {
      if (kind_ == Kind::kTcp) {
        int accepted;
        while ((accepted = accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
          connections.emplace_back(accepted);
        }
      }
      std::vector<int> sockets;
      if (kind_ == Kind::kUdp) sockets.push_back(socket_.Get());
      for (const auto& connection : connections) sockets.push_back(connection.Get());
      for (int fd : sockets) {
        for (;;) {
          ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (got <= 0) break;
          bytes_ += static_cast<std::uint64_t>(got);
          if (!haveFirst_) {
            first_.assign(buffer.data(), static_cast<std::size_t>(got));
            haveFirst_ = true;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  Kind kind_;
  Socket socket_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> haveFirst_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::string first_;
  std::thread thread_;
};

/// An appender with the message layout, its client sending by `kind` to `port`.
struct LoopbackAppender {
  LoopbackAppender(Kind kind, unsigned short port) {
    appender.SetLayout(&layout);
    SkribParams::AppenderParams message;
    message.SetName("loopback");
    message.AddParameter("ServerAddr", "127.0.0.1");
    message.AddParameter("ServerPort", std::to_string(port));
    message.AddParameter("ProtocolType", kind == Kind::kUdp ? "UDP" : "TCP");
    message.AddParameter("ReportID", "BENCH-1");
    message.AddParameter("AppTitle", "Loopback Bench");
    message.AddParameter("Version", "1.0.0.0");
    skribzuka::StreamHandle stream(Tubra::CreateHandle());
    ok = message.Write(stream.Get()) && appender.Init(stream.Get());
    event.SetMessageText(kFloorText, std::basic_string<WideChar>(kFloorText, kFloorText + 80));
    event.SetLogLevel(10000);
    event.SetServiceName("service", {});
    event.SetLoggerName("main.storage");
  }

  Skrib::MessageLayout layout;
  ZUKAAppender appender;
  Skrib::LoggingEvent event;
  bool ok = false;
};

void BM_Appender(benchmark::State& state, Kind kind, const char* row) {
  DrainingReceiver receiver(kind);
  LoopbackAppender sender(kind, receiver.Port());
  if (!sender.ok) {
    state.SkipWithError("the appender's Init failed");
    return;
  }
  sender.appender.Append(&sender.event);  // connects, for TCP
  {
    InstructionWindow window(state, row);
    for (auto _ : state) sender.appender.Append(&sender.event);
  }
  state.SetItemsProcessed(state.iterations());
}

// The record (UDP) or frame (TCP) that the client sends for the outcome-A event.
std::string ClientRecord(Kind kind) {
  DrainingReceiver receiver(kind);
  LoopbackAppender sender(kind, receiver.Port());
  sender.appender.Append(&sender.event);
  std::string first = receiver.First();
  if (kind == Kind::kTcp) {
    // "LEN SP RECORD": one small frame arrives whole on loopback; keep just it.
    std::size_t space = first.find(' ');
    if (space != std::string::npos) {
      std::size_t whole = space + 1 + std::stoul(first);
      if (first.size() >= whole) first.resize(whole);
    }
  }
  return first;
}

void BM_RawSend(benchmark::State& state, Kind kind, const char* row) {
  const std::string record = ClientRecord(kind);
  DrainingReceiver receiver(kind);
  Socket socket(
      ::socket(AF_INET, (kind == Kind::kUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(receiver.Port());
  if (connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  {
    InstructionWindow window(state, row);
    for (auto _ : state) {
      benchmark::DoNotOptimize(send(socket.Get(), record.data(), record.size(), MSG_NOSIGNAL));
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["record_bytes"] = static_cast<double>(record.size());
}

// The client's own datagram as the message, so that both rows send the same
// bytes; spdlog builds no record of its own and sends on an unconnected
// socket, which the label says.
void BM_SpdlogUdpSink(benchmark::State& state) {
  const std::string record = ClientRecord(Kind::kUdp);
  DrainingReceiver receiver(Kind::kUdp);
  auto sink = std::make_shared<spdlog::sinks::udp_sink_mt>(
      spdlog::sinks::udp_sink_config("127.0.0.1", receiver.Port()));
  spdlog::logger logger("loopback", sink);
  logger.set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  const spdlog::string_view_t message(record.data(), record.size());
  {
    InstructionWindow window(state, "loopback/udp/spdlog_udp_sink");
    for (auto _ : state) logger.log(spdlog::level::info, message);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["record_bytes"] = static_cast<double>(record.size());
  state.SetLabel("same datagram, built beforehand; unconnected socket");
}

int RegisterAll() {
  benchmark::RegisterBenchmark("loopback/udp/appender", BM_Appender, Kind::kUdp,
                               "loopback/udp/appender");
  benchmark::RegisterBenchmark("loopback/udp/raw_send", BM_RawSend, Kind::kUdp,
                               "loopback/udp/raw_send");
  benchmark::RegisterBenchmark("loopback/udp/spdlog_udp_sink", BM_SpdlogUdpSink);
  benchmark::RegisterBenchmark("loopback/tcp/appender", BM_Appender, Kind::kTcp,
                               "loopback/tcp/appender");
  benchmark::RegisterBenchmark("loopback/tcp/raw_send", BM_RawSend, Kind::kTcp,
                               "loopback/tcp/raw_send");
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
