// The loopback rows of the client's delivery modes: the caller's cost per
// event with asynchronous delivery, the throughput to a receiver that keeps
// up with 1 and 8 logging threads, and the caller's waits while the
// collector is down (a refused port) or never reads (a listener that never
// accepts), with the resident size during a long outage.  Each row runs in
// one mode (see loopback_bench.cpp); the rows without "_async" are the
// synchronous figures beside them.  The batch rows compare the sender's two
// ways of sending the datagrams of a batch.

#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "instruction_window.h"
#include "loopback_peers.h"
#include "zuka_client.h"

namespace loopback {
namespace {

using Clock = std::chrono::steady_clock;

/// Events per burst of the caller's-cost rows: far fewer than the queue holds.
constexpr int kBurst = 1000;
/// A call longer than this waited for the transport (or for room).
constexpr auto kWaited = std::chrono::milliseconds(50);

/// Waits until `receiver` has `bytes` in all, or `limit` passed; false then.
bool AwaitBytes(const DrainingReceiver& receiver, std::uint64_t bytes,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (receiver.Bytes() < bytes) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

/// The appender's first record sent and received: its size (frame or datagram).
std::uint64_t FirstRecord(LoopbackAppender& sender, const DrainingReceiver& receiver) {
  sender.appender.Append(&sender.event);
  return AwaitBytes(receiver, 1) ? receiver.Bytes() : 0;
}

/// FirstRecord of an appender that may have failed to start; 0, the row skipped, when none
/// came.
std::uint64_t FirstRecordOrSkip(benchmark::State& state, LoopbackAppender& sender,
                                const DrainingReceiver& receiver) {
  const std::uint64_t record = sender.ok ? FirstRecord(sender, receiver) : 0;
  if (record == 0) state.SkipWithError("no first record");
  return record;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The caller's cost per event: bursts that fit the queue, the time of the
// burst alone, then a wait until the receiver has it all.
void BM_AppenderAsync(benchmark::State& state, Kind kind, const char* row) {
  if (!InMode(state, true)) return;
  DrainingReceiver receiver(kind);
  LoopbackAppender sender(kind, receiver.Port());
  const std::uint64_t record = FirstRecordOrSkip(state, sender, receiver);
  if (record == 0) return;
  std::uint64_t expected = receiver.Bytes();
  // The calling thread's instructions in the bursts alone, not in the waits between them.
  PausedInstructionWindow window(row);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    window.Open();
    for (int i = 0; i < kBurst; ++i) sender.appender.Append(&sender.event);
    window.Close(kBurst);
    state.SetIterationTime(Seconds(Clock::now() - start));
    expected += kBurst * record;
    if (!AwaitBytes(receiver, expected)) {
      state.SkipWithError("the receiver did not get the burst");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

/// Times `records` calls of `send` spread over `threads` threads, each iteration until the
/// receiver has every byte of them (`record` bytes each); the state is told when some went
/// missing.
template <class Send>
void TimeSends(benchmark::State& state, const DrainingReceiver& receiver, std::uint64_t record,
               int records, int threads, const Send& send) {
  for (auto _ : state) {
    const std::uint64_t expected = receiver.Bytes() + static_cast<std::uint64_t>(records) * record;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
      loggers.emplace_back([&] {
        for (int i = 0; i < records / threads; ++i) send();
      });
    }
    for (std::thread& logger : loggers) logger.join();
    if (!AwaitBytes(receiver, expected)) {
      state.SkipWithError("records lost on the way (a datagram receiver fell behind?)");
      return;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
  state.SetItemsProcessed(state.iterations() * records);
}

// Records per second from `threads` logging threads through one appender,
// until the receiver has every byte.
void BM_Throughput(benchmark::State& state, Kind kind, int threads, bool async) {
  if (!InMode(state, async)) return;
  DrainingReceiver receiver(kind);
  LoopbackAppender sender(kind, receiver.Port());
  const std::uint64_t record = FirstRecordOrSkip(state, sender, receiver);
  if (record == 0) return;
  TimeSends(state, receiver, record, kind == Kind::kTcp ? 400000 : 200000, threads,
            [&] { sender.appender.Append(&sender.event); });
}

// Records per second from `threads` threads calling the client itself on one handle (no
// appender, so no host lock between them), the texts of the appender's outcome-A event,
// until the receiver has every byte.
void BM_ClientThreads(benchmark::State& state, int threads) {
  if (!InMode(state, true)) return;
  DrainingReceiver receiver(Kind::kTcp);
  struct Client {
    ~Client() { ZUKA_Destroy(handle); }
    ZUKA_HANDLE handle = ZUKA_CreateA("BENCH-1", "1.0.0.0", "Loopback Bench");
  } client;
  const std::string message(kFloorText, kFloorText + 62);
  const auto send = [&] {
    ZUKA_SendLog_TCPA(client.handle, 6, "app:disk", message.c_str(), "quota:120");
  };
  if (!ZUKA_SetReportServerA(client.handle, "127.0.0.1", receiver.Port())) {
    state.SkipWithError("no client");
    return;
  }
  send();
  const std::uint64_t record = AwaitBytes(receiver, 1) ? receiver.Bytes() : 0;
  if (record == 0) {
    state.SkipWithError("no first record");
    return;
  }
  TimeSends(state, receiver, record, 400000, threads, send);
}

/// How a raw row sends the client's own records.
enum class RawWay { kSendEach, kGathered, kSendmmsg };

// The baselines of the throughput rows: the client's record (or frame), the same number of
// times, on a connected socket from one thread, one send each, or 256 at a time in one
// gathered write (TCP) or one sendmmsg (UDP), until the receiver has every byte (TCP) or
// the socket took every datagram (UDP: a datagram receiver that falls behind loses some,
// which the client's UDP rows would not count either).
void BM_RawThroughput(benchmark::State& state, Kind kind, RawWay way) {
  const std::string record = ClientRecord(kind);
  DrainingReceiver receiver(kind);
  Socket socket(
      ::socket(AF_INET, (kind == Kind::kUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(receiver.Port());
  if (record.empty() ||
      connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("no record, or connect failed");
    return;
  }
  constexpr std::size_t kBatch = 256;
  std::vector<iovec> vectors(kBatch, iovec{const_cast<char*>(record.data()), record.size()});
  std::vector<zuka::net::Chunk> chunks(kBatch, zuka::net::Chunk{record.data(), record.size()});
  const int records = kind == Kind::kTcp ? 400000 : 200000;
  for (auto _ : state) {
    const std::uint64_t expected =
        receiver.Bytes() + static_cast<std::uint64_t>(records) * record.size();
    const Clock::time_point start = Clock::now();
    for (int sent = 0; sent < records;) {
      const int batch = std::min<int>(records - sent, static_cast<int>(kBatch));
      if (way == RawWay::kSendEach) {
        for (int i = 0; i < batch; ++i) {
          if (send(socket.Get(), record.data(), record.size(), MSG_NOSIGNAL) < 0) break;
        }
      } else if (way == RawWay::kGathered) {
        // A short write ends the batch's count at the bytes that went; the rest follow.
        std::size_t left = static_cast<std::size_t>(batch) * record.size();
        std::vector<iovec> rest(vectors.begin(), vectors.begin() + batch);
        std::size_t first = 0;
        while (left > 0) {
          const ssize_t went =
              writev(socket.Get(), rest.data() + first, static_cast<int>(rest.size() - first));
          if (went <= 0) break;
          left -= static_cast<std::size_t>(went);
          std::size_t done = static_cast<std::size_t>(went);
          while (first < rest.size() && done >= rest[first].iov_len) done -= rest[first++].iov_len;
          if (first < rest.size()) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
          }
        }
      } else {
        zuka::net::SendDatagrams(socket.Get(), chunks.data(), static_cast<std::size_t>(batch));
      }
      sent += batch;
    }
    if (kind == Kind::kTcp && !AwaitBytes(receiver, expected)) {
      state.SkipWithError("the receiver did not get every byte");
      return;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["record_bytes"] = static_cast<double>(record.size());
}

enum class Collector { kUp, kRefused, kBlackhole };

// Each call timed on its own, with the collector up (bursts waited out, so
// that the queue never fills), refusing, or accepting into its backlog and
// never reading; the counters give the distribution.
void BM_Waits(benchmark::State& state, Collector collector, bool async) {
  if (!InMode(state, async)) return;
  DrainingReceiver receiver(Kind::kTcp);
  unsigned short port = receiver.Port();
  Socket listener;
  if (collector == Collector::kRefused) {
    listener = zuka::net::ListenStream(0, &port);
    listener.Reset();  // the port is free again, and refuses
  } else if (collector == Collector::kBlackhole) {
    listener = zuka::net::ListenStream(0, &port, 64);
  }
  LoopbackAppender sender(Kind::kTcp, port, "1000");
  if (!sender.ok) {
    state.SkipWithError("the appender's Init failed");
    return;
  }
  const std::uint64_t record = collector == Collector::kUp ? FirstRecord(sender, receiver) : 0;
  std::uint64_t expected = receiver.Bytes();
  std::vector<std::int64_t> took;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      const Clock::time_point start = Clock::now();
      sender.appender.Append(&sender.event);
      took.push_back(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    }
    if (collector == Collector::kUp) {
      expected += kBurst * record;
      AwaitBytes(receiver, expected);
    }
  }
  std::sort(took.begin(), took.end());
  const auto at = [&](double share) {
    return static_cast<double>(
        took[static_cast<std::size_t>(share * static_cast<double>(took.size() - 1))]);
  };
  state.counters["p50_ns"] = at(0.5);
  state.counters["p99_ns"] = at(0.99);
  state.counters["p999_ns"] = at(0.999);
  state.counters["max_ns"] = static_cast<double>(took.back());
  state.counters["waits"] =
      static_cast<double>(took.end() - std::upper_bound(took.begin(), took.end(),
                                                        std::chrono::nanoseconds(kWaited).count()));
  state.SetItemsProcessed(state.iterations() * kBurst);
}

/// This process's resident size in bytes, from /proc/self/status.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  }
  return 0;
}

// The resident size while the logging thread sends without pause to a
// collector that never reads, for SKRIBZUKA_OUTAGE_SECONDS (default 30).
void BM_OutageMemory(benchmark::State& state) {
  if (!InMode(state, true)) return;
  unsigned short port = 0;
  Socket listener = zuka::net::ListenStream(0, &port, 64);
  LoopbackAppender sender(Kind::kTcp, port, "1000");
  const char* given = std::getenv("SKRIBZUKA_OUTAGE_SECONDS");
  const int seconds = given != nullptr ? std::max(1, std::atoi(given)) : 30;
  const double before = ResidentBytes();
  double most = before;
  std::int64_t events = 0;
  for (auto _ : state) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      for (int i = 0; i < 10000; ++i) sender.appender.Append(&sender.event);
      events += 10000;
      most = std::max(most, ResidentBytes());
    }
  }
  state.counters["rss_before_mb"] = before / (1 << 20);
  state.counters["rss_max_mb"] = most / (1 << 20);
  state.counters["growth_mb"] = (most - before) / (1 << 20);
  state.SetItemsProcessed(events);
}

// The sender's datagrams of one batch (256 records of 300 bytes) on a connected socket to a
// receiver that drains them: in one batched call (sendmmsg on Linux) or one send each, as
// the sender sent them before.  The caller's side only: a receiver that falls behind loses
// datagrams, which the row does not count.
void BM_DatagramBatch(benchmark::State& state, bool batched) {
  if (!InMode(state, true)) return;
  DrainingReceiver receiver(Kind::kUdp);
  const std::vector<zuka::net::Endpoint> endpoints =
      zuka::net::Resolve("127.0.0.1", receiver.Port(), zuka::net::Kind::kDatagram);
  Socket socket = endpoints.empty() ? Socket() : zuka::net::ConnectDatagram(endpoints[0]);
  if (!socket) {
    state.SkipWithError("no datagram socket");
    return;
  }
  constexpr std::size_t kRecords = 256;
  const std::string record(300, 'u');
  std::vector<zuka::net::Chunk> chunks(kRecords, zuka::net::Chunk{record.data(), record.size()});
  std::uint64_t went = 0;
  for (auto _ : state) {
    if (batched) {
      went += zuka::net::SendDatagrams(socket.Get(), chunks.data(), chunks.size());
    } else {
      for (const zuka::net::Chunk& chunk : chunks) {
        went += zuka::net::SendDatagram(socket.Get(), chunk.data, chunk.size) ? 1 : 0;
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(went));
}

}  // namespace

void RegisterDeliveryRows() {
  const struct {
    const char* name;
    Kind kind;
    RawWay way;
  } raw[] = {
      {"loopback/tcp/raw_send_each", Kind::kTcp, RawWay::kSendEach},
      {"loopback/tcp/raw_writev", Kind::kTcp, RawWay::kGathered},
      {"loopback/udp/raw_send_each", Kind::kUdp, RawWay::kSendEach},
      {"loopback/udp/raw_sendmmsg", Kind::kUdp, RawWay::kSendmmsg},
  };
  for (const auto& row : raw) {
    benchmark::RegisterBenchmark(row.name, BM_RawThroughput, row.kind, row.way)
        ->UseManualTime()
        ->Iterations(3);
  }
  for (const int threads : {1, 8}) {
    const std::string name = "loopback/tcp/client_threads_async/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(name.c_str(), BM_ClientThreads, threads)
        ->UseManualTime()
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark("loopback/udp/batch_of_256/sendmmsg", BM_DatagramBatch, true);
  benchmark::RegisterBenchmark("loopback/udp/batch_of_256/send_each", BM_DatagramBatch, false);
  benchmark::RegisterBenchmark("loopback/udp/appender_async", BM_AppenderAsync, Kind::kUdp,
                               "loopback/udp/appender_async")
      ->UseManualTime();
  benchmark::RegisterBenchmark("loopback/tcp/appender_async", BM_AppenderAsync, Kind::kTcp,
                               "loopback/tcp/appender_async")
      ->UseManualTime();
  for (const bool async : {false, true}) {
    for (const int threads : {1, 8}) {
      for (const Kind kind : {Kind::kTcp, Kind::kUdp}) {
        const std::string name = std::string("loopback/") + (kind == Kind::kTcp ? "tcp" : "udp") +
                                 (async ? "/throughput_async" : "/throughput") +
                                 "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), BM_Throughput, kind, threads, async)
            ->UseManualTime()
            ->Iterations(3);
      }
    }
    const char* suffix = async ? "_async" : "";
    benchmark::RegisterBenchmark((std::string("loopback/tcp/waits_up") + suffix).c_str(), BM_Waits,
                                 Collector::kUp, async)
        ->Iterations(200);
    benchmark::RegisterBenchmark((std::string("loopback/tcp/outage_refused") + suffix).c_str(),
                                 BM_Waits, Collector::kRefused, async)
        ->Iterations(200);
    // Synchronously each filled socket costs the caller the time-out (1 s).
    benchmark::RegisterBenchmark((std::string("loopback/tcp/outage_blackhole") + suffix).c_str(),
                                 BM_Waits, Collector::kBlackhole, async)
        ->Iterations(async ? 200 : 5);
  }
  benchmark::RegisterBenchmark("outage/tcp/memory_async", BM_OutageMemory)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
}

}  // namespace loopback
