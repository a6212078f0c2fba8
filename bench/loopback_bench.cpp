// Whole records through the real client over loopback, beside a raw send()
// of a record of the same size on a connected socket and spdlog's UDP sink.
// A draining receiver thread reads everything, so no send waits for room.
// The measured loops run in the benchmark's thread; the receiver is not
// counted by the instruction window.
//
// The client reads ZUKA_DELIVERY when it loads, so one run measures one
// delivery mode: the rows whose names end in "_async" need it asynchronous,
// the others synchronous, and each skips itself in the other mode
// (scripts/bench runs the program once for each).  The asynchronous rows give
// the caller's cost per event (bursts that fit the queue, each waited out
// before the next), the throughput to a receiver that keeps up, and the
// caller's waits during outages: a refused port and a blackhole (a listener
// that never accepts), with the resident size during a long outage.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <spdlog/details/synchronous_factory.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/udp_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "loopback_peers.h"
#include "skrib.h"
#include "socket_service.h"
#include "stream_handle.h"
#include "tubra.h"
#include "zuka_appender.h"

namespace {

using loopback::AsyncDelivery;
using loopback::ClientRecord;
using loopback::DrainingReceiver;
using loopback::InMode;
using loopback::Kind;
using loopback::Loopback;
using loopback::LoopbackAppender;
using zuka::net::Socket;

void BM_Appender(benchmark::State& state, Kind kind, const char* row) {
  if (!InMode(state, false)) return;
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
  loopback::RegisterDeliveryRows();
  loopback::RegisterGrowthRows();
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
