// skribzuka-replay: a host of the module on the stand-in framework.  It loads
// the module, creates an appender by name, initialises it from a
// configuration and delivers the events of a JSON Lines file to it.
//
//   skribzuka-replay --module PATH (--config FILE | --raw-config FILE)
//       --events FILE [--appender NAME] [--threads N] [--repeat K]
//
// Exit status: 0 done; 1 a file that cannot be read, or a module that cannot
// be loaded or has no factory; 2 usage error, or a malformed configuration or
// events file (nothing delivered); 3 the appender's Init failed; 4 the module
// has no appender of that name.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CLI/CLI.hpp"
#include "binary_io.h"
#include "config_check.h"
#include "config_file.h"
#include "delivery_report.h"
#include "events_file.h"
#include "guarded_main.h"
#include "host_text.h"
#include "loaded_module.h"
#include "progress.h"
#include "skrib.h"
#include "stream_handle.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitInitFailed = 3;
constexpr int kExitNoAppender = 4;

struct Options {
  std::string module;
  std::string config;
  std::string rawConfig;
  std::string events;
  std::string appender = "BasicAppender";
  unsigned threads = 1;
  unsigned repeat = 1;
};

// Builds the configuration stream's bytes; on failure prints why and sets `status`.
bool LoadConfig(const Options& options, std::string& bytes, int& status) {
  const std::string& path = options.config.empty() ? options.rawConfig : options.config;
  std::string text;
  if (!SkribTools::ReadAllBytes(path, text)) {
    std::fprintf(stderr, "skribzuka-replay: cannot read %s\n", path.c_str());
    status = kExitFailure;
    return false;
  }
  if (options.config.empty()) {
    bytes = std::move(text);
    return true;
  }
  SkribTools::ConfigFile config;
  SkribTools::ConfigError error;
  if (!SkribTools::ParseConfig(text, config, error)) {
    std::fprintf(stderr, "skribzuka-replay: %s:%zu: %s\n", path.c_str(), error.where,
                 error.what.c_str());
    status = kExitBadInput;
    return false;
  }
  // The findings of `skrib-params check`, for the user to read; the run goes on.
  for (const SkribTools::ConfigFinding& finding : SkribTools::CheckConfig(text)) {
    std::fprintf(stderr, "%s\n", SkribTools::FindingLine(path, finding).c_str());
  }
  if (!SkribTools::EncodeConfig(config, bytes)) {
    std::fprintf(stderr, "skribzuka-replay: %s: the configuration could not be encoded\n",
                 path.c_str());
    status = kExitFailure;
    return false;
  }
  return true;
}

// The events as the framework would raise them: narrow texts in the host's
// narrow encoding, wide texts in UTF-16.
std::vector<std::unique_ptr<Skrib::LoggingEvent>> MakeEvents(
    const std::vector<SkribTools::EventRecord>& records) {
  using SkribTools::ToHostNarrow;
  using SkribTools::ToUtf16;
  std::vector<std::unique_ptr<Skrib::LoggingEvent>> events;
  events.reserve(records.size());
  for (const SkribTools::EventRecord& record : records) {
    auto event = std::make_unique<Skrib::LoggingEvent>();
    event->SetLogLevel(record.level);
    event->SetServiceName(ToHostNarrow(record.service), ToUtf16(record.service));
    event->SetLoggerName(ToHostNarrow(record.logger));
    if (record.file) event->SetFile(ToHostNarrow(*record.file), ToUtf16(*record.file), record.line);
    event->SetMessageText(ToHostNarrow(record.message), ToUtf16(record.message));
    events.push_back(std::move(event));
  }
  return events;
}

void Deliver(Skrib::Appender* appender, const std::vector<SkribTools::EventRecord>& records,
             const std::vector<std::unique_ptr<Skrib::LoggingEvent>>& events, unsigned repeat,
             SkribTools::Progress& progress) {
  // Counted in batches: one shared add per event would cost the threads more than the count.
  constexpr std::uint64_t kBatch = 1024;
  std::uint64_t batch = 0;
  for (unsigned pass = 0; pass < repeat; ++pass) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (records[i].wide) {
        appender->AppendW(events[i].get());
      } else {
        appender->Append(events[i].get());
      }
      if (++batch == kBatch) {
        progress.Add(batch);
        batch = 0;
      }
    }
  }
  progress.Add(batch);
}

int Run(const Options& options) {
  SkribTools::InitHostText();
  std::string configBytes;
  int status = 0;
  if (!LoadConfig(options, configBytes, status)) return status;

  std::string eventsText;
  if (!SkribTools::ReadAllBytes(options.events, eventsText)) {
    std::fprintf(stderr, "skribzuka-replay: cannot read %s\n", options.events.c_str());
    return kExitFailure;
  }
  std::vector<SkribTools::EventRecord> records;
  SkribTools::EventsError eventsError;
  if (!SkribTools::ParseEvents(eventsText, records, eventsError)) {
    std::fprintf(stderr, "skribzuka-replay: %s:%zu: %s\n", options.events.c_str(), eventsError.line,
                 eventsError.what.c_str());
    return kExitBadInput;
  }
  std::vector<std::unique_ptr<Skrib::LoggingEvent>> events = MakeEvents(records);

  std::string loadError;
  skribzuka::LoadedModule module = skribzuka::LoadModule(options.module, loadError);
  if (!module) {
    std::fprintf(stderr, "skribzuka-replay: cannot load %s: %s\n", options.module.c_str(),
                 loadError.c_str());
    return kExitFailure;
  }
  auto getFactory = reinterpret_cast<Skrib::GetObjectFactoryFunction>(
      skribzuka::FindSymbol(module, "GetObjectFactory", loadError));
  Skrib::IObjectFactory* factory = getFactory != nullptr ? getFactory() : nullptr;
  if (factory == nullptr) {
    std::fprintf(stderr, "skribzuka-replay: %s has no object factory (GetObjectFactory)\n",
                 options.module.c_str());
    return kExitFailure;
  }
  Skrib::Appender* appender = factory->CreateAppender(options.appender.c_str());
  if (appender == nullptr) {
    std::fprintf(stderr, "skribzuka-replay: the module has no appender named \"%s\"\n",
                 options.appender.c_str());
    return kExitNoAppender;
  }
  Skrib::MessageLayout layout;
  appender->SetLayout(&layout);

  bool initialised = false;
  {
    skribzuka::StreamHandle stream(Tubra::CreateHandle());
    int size = static_cast<int>(configBytes.size());
    bool written =
        stream && (size == 0 || Tubra::Write(stream.Get(), configBytes.data(), size) == size);
    initialised = written && appender->Init(stream.Get());
  }
  if (!initialised) {
    std::fprintf(stderr,
                 "skribzuka-replay: the appender \"%s\" refused its configuration (Init "
                 "returned false)\n",
                 options.appender.c_str());
    factory->DestroyAppender(appender);
    return kExitInitFailed;
  }

  {
    SkribTools::Progress progress(SkribTools::StderrIsTerminal());
    if (options.threads <= 1) {
      Deliver(appender, records, events, options.repeat, progress);
    } else {
      std::vector<std::thread> threads;
      for (unsigned i = 0; i < options.threads; ++i) {
        threads.emplace_back(Deliver, appender, std::cref(records), std::cref(events),
                             options.repeat, std::ref(progress));
      }
      for (std::thread& thread : threads) thread.join();
    }
  }
  // The appender's destruction ends its client; only then are its counts complete.
  factory->DestroyAppender(appender);
  ZUKA_DELIVERY_COUNTS counts{};
  const bool counted = SkribTools::ReadClientCounts(module.Get(), counts);
  module.Reset();
  std::printf(
      "skribzuka-replay: handed %llu events to %s (%u thread(s) x %u pass(es), narrow "
      "texts in %s)\n",
      static_cast<unsigned long long>(events.size()) * options.threads * options.repeat,
      options.appender.c_str(), options.threads, options.repeat,
      SkribTools::HostNarrowEncoding().c_str());
  for (const std::string& line : SkribTools::DeliveryReport(counted ? &counts : nullptr)) {
    std::printf("skribzuka-replay: %s\n", line.c_str());
  }
  return 0;
}

int Main(int argc, char** argv) {
  CLI::App app{"Loads a module, creates its appender, and replays logging events through it."};
  Options options;
  app.add_option("--module", options.module, "the module to load")->required();
  auto* config = app.add_option("--config", options.config, "a Key=Value configuration file");
  auto* raw = app.add_option("--raw-config", options.rawConfig,
                             "a file whose bytes are the configuration stream as they are");
  config->excludes(raw);
  app.add_option("--events", options.events, "a JSON Lines file of events")->required();
  app.add_option("--appender", options.appender, "the appender's name")->capture_default_str();
  app.add_option("--threads", options.threads, "threads that each deliver every event")
      ->check(CLI::Range(1u, 256u))
      ->capture_default_str();
  app.add_option("--repeat", options.repeat, "passes over the events file per thread")
      ->check(CLI::Range(0u, 10000000u))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
    if (config->count() + raw->count() != 1) {
      throw CLI::RequiredError("one of --config and --raw-config");
    }
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      std::fputs(app.help().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "skribzuka-replay: %s (see --help)\n", e.what());
    return kExitBadInput;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skribzuka-replay: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return SkribTools::GuardedMain("skribzuka-replay", kExitFailure,
                                 [&] { return Main(argc, argv); });
}
