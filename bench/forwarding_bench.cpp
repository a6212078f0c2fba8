// Cost of one event through Append and AppendW against a client whose calls
// do nothing, per outcome of the split and for an event with a file name,
// beside anchors measured in the same binary: spdlog's synchronous sink path
// (mutex, "%v" into a memory buffer, no output), once as logger.info calls it
// (reading the clock) and once with a fixed time point, as Append takes an
// event that carries its own; and the floor of the work (lock, copy,
// backwards scan, two bounded copies).

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "floor_work.h"
#include "instruction_window.h"
#include "korva.h"
#include "skrib.h"
#include "zuka_appender.h"

namespace {

std::basic_string<WideChar> Wide(const std::string& text) {
  return std::basic_string<WideChar>(text.begin(), text.end());
}

struct EventCase {
  const char* row;
  const char* rowWide;
  const char* text;
  const char* fileName;  // null: the event carries no source location
};

// Outcome A uses the floor's 80-byte text, so the two rows do the same work.
constexpr EventCase kCases[] = {
    {"forward/Append/A", "forward/AppendW/A", kFloorText, nullptr},
    {"forward/Append/B", "forward/AppendW/B", "Started boot:10", nullptr},
    {"forward/Append/C", "forward/AppendW/C", "Ready\r\n", nullptr},
    {"forward/Append/file", "forward/AppendW/file",
     "Disk nearly full on volume /data of node 2, 91 percent used\r\n", "storage/volume.cpp"},
};

void Prepare(Skrib::LoggingEvent& event, const EventCase& which) {
  event.SetMessageText(which.text, Wide(which.text));
  event.SetLogLevel(30000);
  event.SetServiceName("service", Wide("service"));
  event.SetLoggerName("main.storage");
  if (which.fileName != nullptr) {
    event.SetFile(which.fileName, Wide(which.fileName), 1234);
  }
}

template <bool kWide>
void BM_Forward(benchmark::State& state, const EventCase& which) {
  Skrib::MessageLayout layout;
  ZUKAAppender appender;
  appender.SetLayout(&layout);
  Skrib::LoggingEvent event;
  Prepare(event, which);
  InstructionWindow window(state, kWide ? which.rowWide : which.row);
  for (auto _ : state) {
    if (kWide) {
      appender.AppendW(&event);
    } else {
      appender.Append(&event);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A sink on spdlog's own base: the base takes the mutex and the
// sink formats the message into a memory buffer, as its file and stream
// sinks do before they write; nothing is written.
class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::size_t Formatted() const { return formatted; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buffer;
    formatter_->format(msg, buffer);
    formatted += buffer.size();
  }
  void flush_() override {}

 private:
  std::size_t formatted = 0;
};

void BM_AnchorSink(benchmark::State& state) {
  auto sink = std::make_shared<MemorySink>();
  spdlog::logger logger("bench", sink);
  logger.set_pattern("%v");
  InstructionWindow window(state, "anchor/spdlog_sink");
  for (auto _ : state) logger.info(kFloorText);
  benchmark::DoNotOptimize(sink->Formatted());
  state.SetItemsProcessed(state.iterations());
}

// The same sink path with the event's time given, as Append is given its
// event: without the clock read that logger.info makes per message.
void BM_AnchorSinkFixedTime(benchmark::State& state) {
  auto sink = std::make_shared<MemorySink>();
  spdlog::logger logger("bench", sink);
  logger.set_pattern("%v");
  const spdlog::log_clock::time_point fixed = spdlog::log_clock::now();
  InstructionWindow window(state, "anchor/spdlog_sink_fixed_time");
  for (auto _ : state) logger.log(fixed, spdlog::source_loc{}, spdlog::level::info, kFloorText);
  benchmark::DoNotOptimize(sink->Formatted());
  state.SetItemsProcessed(state.iterations());
}

void BM_Floor(benchmark::State& state) {
  Korva::Threading::CriticalSection lock(4000);
  FloorBuffers buffers;
  const std::size_t length = std::strlen(kFloorText);
  InstructionWindow window(state, "anchor/floor");
  for (auto _ : state) {
    lock.Lock();
    benchmark::DoNotOptimize(FloorForward(buffers, kFloorText, length));
    benchmark::ClobberMemory();
    lock.Unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

int RegisterAll() {
  for (const EventCase& which : kCases) {
    benchmark::RegisterBenchmark(which.row, BM_Forward<false>, which);
    benchmark::RegisterBenchmark(which.rowWide, BM_Forward<true>, which);
  }
  benchmark::RegisterBenchmark("anchor/spdlog_sink", BM_AnchorSink);
  benchmark::RegisterBenchmark("anchor/spdlog_sink_fixed_time", BM_AnchorSinkFixedTime);
  benchmark::RegisterBenchmark("anchor/floor", BM_Floor);
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
