#pragma once
// The loopback benchmark's peers: a receiver that drains everything sent to
// it, an appender whose real client sends to it, and the delivery mode the
// client runs in.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "appender_params.h"
#include "floor_work.h"
#include "skrib.h"
#include "socket_service.h"
#include "stream_handle.h"
#include "tubra.h"
#include "zuka_appender.h"

namespace loopback {

using zuka::net::Socket;

enum class Kind { kUdp, kTcp };

inline sockaddr_in Loopback(unsigned short port) {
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
  LoopbackAppender(Kind kind, unsigned short port, const char* timeoutMs = nullptr) {
    appender.SetLayout(&layout);
    SkribParams::AppenderParams message;
    message.SetName("loopback");
    message.AddParameter("ServerAddr", "127.0.0.1");
    message.AddParameter("ServerPort", std::to_string(port));
    message.AddParameter("ProtocolType", kind == Kind::kUdp ? "UDP" : "TCP");
    message.AddParameter("ReportID", "BENCH-1");
    message.AddParameter("AppTitle", "Loopback Bench");
    message.AddParameter("Version", "1.0.0.0");
    if (timeoutMs != nullptr) message.AddParameter("Timeout", timeoutMs);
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

/// The record (UDP) or frame (TCP) that the client sends for the outcome-A event.
inline std::string ClientRecord(Kind kind) {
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

/// True when the client delivers asynchronously (ZUKA_DELIVERY is not "sync").
inline bool AsyncDelivery() {
  const char* value = std::getenv("ZUKA_DELIVERY");
  if (value == nullptr) return true;
  std::string word(value);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word != "sync";
}

/// False, with the row skipped, when the client runs in the other delivery mode.
inline bool InMode(benchmark::State& state, bool async) {
  if (AsyncDelivery() == async) return true;
  state.SkipWithError(async ? "needs ZUKA_DELIVERY=async" : "needs ZUKA_DELIVERY=sync");
  return false;
}

/// Registers the rows of asynchronous delivery (delivery_rows.cpp).
void RegisterDeliveryRows();
/// Registers the rows of the caller's and the sender's growth (growth_rows.cpp).
void RegisterGrowthRows();

}  // namespace loopback
