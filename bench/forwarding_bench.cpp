// Cost of one event through Append and AppendW, per outcome of the split and
// for events with a file name or dropped, against the recording client with
// recording off (it only counts).

#include <benchmark/benchmark.h>

#include <string>

#include "appender/zuka_appender.h"
#include "skrib.h"
#include "zuka_recorder.h"

namespace {

std::basic_string<WideChar> Wide(const std::string& text) {
  return std::basic_string<WideChar>(text.begin(), text.end());
}

enum Case { kOutcomeA, kOutcomeB, kOutcomeC, kBlank, kFileName, kLevel60000, kLongFields };

void Prepare(Skrib::LoggingEvent& event, Case which) {
  const char* texts[] = {
      "Disk nearly full on the data volume of the second node app:disk quota:120\r\n",
      "Started boot:10",
      "Ready\r\n",
      "   \r\n",
      "Disk nearly full on the data volume of the second node\r\n",
      "Started boot:10",
      "Disk nearly full",
  };
  std::string text = texts[which];
  event.SetMessageText(text, Wide(text));
  event.SetLogLevel(which == kLevel60000 ? 60000 : 30000);
  event.SetServiceName("service", Wide("service"));
  event.SetLoggerName("main.storage");
  if (which == kFileName) event.SetFile("storage/volume.cpp", Wide("storage/volume.cpp"), 1234);
  if (which == kLongFields) {
    std::string service(200, 's');
    event.SetServiceName(service, Wide(service));
    event.SetLoggerName(std::string(100, 'l'));
    std::string file(300, 'f');
    event.SetFile(file, Wide(file), 4000000000u);
  }
}

template <bool kWide>
void BM_Forward(benchmark::State& state) {
  ZukaRecorder::Reset();
  ZukaRecorder::SetRecording(false);
  Skrib::MessageLayout layout;
  ZUKAAppender appender;
  appender.SetLayout(&layout);
  Skrib::LoggingEvent event;
  Prepare(event, static_cast<Case>(state.range(0)));
  for (auto _ : state) {
    if (kWide) {
      appender.AppendW(&event);
    } else {
      appender.Append(&event);
    }
  }
  state.SetItemsProcessed(state.iterations());
  ZukaRecorder::Reset();
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgName("case");
  for (int c = kOutcomeA; c <= kLongFields; ++c) b->Arg(c);
}

// case: 0 outcome A, 1 outcome B, 2 outcome C, 3 blank (dropped), 4 file
// name, 5 level 60000 (dropped), 6 file name with fields cut.
BENCHMARK_TEMPLATE(BM_Forward, false)->Name("Append")->Apply(Cases);
BENCHMARK_TEMPLATE(BM_Forward, true)->Name("AppendW")->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
