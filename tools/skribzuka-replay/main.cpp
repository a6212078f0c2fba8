// skribzuka-replay: a host of the module on the stand-in framework.  It loads
// the module, creates an appender by name, initialises it from a
// configuration and delivers the events of a JSON Lines file to it.
//
//   skribzuka-replay --module PATH (--config FILE | --raw-config FILE)
//       --events FILE [--appender NAME] [--threads N] [--repeat K] [--crash]
//
// --crash: once the events are delivered, the tool crashes on purpose (a write
// through a null pointer), so that the client's crash handler can be seen at
// work; the exit status is then the crash's.
//
// Both files are read as streams, a line at a time; a malformed line is named
// by its number (and, in the events file, the column).
//
// Exit status: 0 done; 1 a file that cannot be read or is over 64 MiB, a
// module that cannot be loaded or has no factory, or output that cannot be
// written; 2 usage error, a malformed configuration or events file (nothing
// delivered), or no memory left; 3 the appender's Init failed; 4 the module
// has no appender of that name.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CLI/CLI.hpp"
#include "binary_io.h"
#include "config_check.h"
#include "config_file.h"
#include "config_stream.h"
#include "delivery_report.h"
#include "events_file.h"
#include "file_handle.h"
#include "guarded_main.h"
#include "host_text.h"
#include "loaded_module.h"
#include "progress.h"
#include "skrib.h"
#include "skribzuka_version.h"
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
  bool crash = false;
};

// The null pointer that --crash writes through; read at run time, so that the compiler
// cannot leave the write out.
volatile int* volatile crashTarget = nullptr;

void CrashOnPurpose() {
  std::fputs("skribzuka-replay: crashing on purpose (--crash)\n", stdout);
  std::fflush(stdout);
  *crashTarget = 1;
}

// Fills `stream` with the configuration's bytes, read and encoded piece by piece so that the
// tool holds no more than a line and a buffer beside the stream itself; on failure prints
// why and sets `status`.
bool LoadConfig(const Options& options, Tubra::_THandle* stream, int& status) {
  const std::string& path = options.config.empty() ? options.rawConfig : options.config;
  const auto toStream = [&](std::string_view piece) {
    const int size = static_cast<int>(piece.size());
    return Tubra::Write(stream, piece.data(), size) == size;
  };
  if (options.config.empty()) {
    skribzuka::FileHandle owned;
    std::FILE* file = stdin;
    if (path != "-") {
      owned.Reset(std::fopen(path.c_str(), "rb"));
      file = owned.Get();
    }
    const char* why = file == nullptr ? "cannot be read" : nullptr;
    std::size_t total = 0;
    char buffer[65536];
    for (std::size_t got;
         why == nullptr && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      total += got;
      if (total > SkribTools::kMaxInputBytes) {
        why = "is over the limit of 64 MiB";
      } else if (!toStream(std::string_view(buffer, got))) {
        why = "does not fit in a stream";
      }
    }
    if (why == nullptr && std::ferror(file) != 0) why = "cannot be read";
    if (why != nullptr) {
      std::fprintf(stderr, "skribzuka-replay: %s %s\n", path.c_str(), why);
      status = kExitFailure;
      return false;
    }
    return true;
  }
  SkribTools::ConfigSource source;
  std::string why;
  if (!source.Open(path, why)) {
    std::fprintf(stderr, "skribzuka-replay: %s %s\n", path.c_str(), why.c_str());
    status = kExitFailure;
    return false;
  }
  // Three passes: the file is checked for what makes it no configuration first, then its
  // findings (those of `skrib-params check`, for the user to read; the run goes on) are
  // printed, then it is encoded into the stream.
  SkribTools::ConfigScan scan;
  SkribTools::ConfigError error;
  std::unique_ptr<SkribTools::LineReader> lines = source.Lines();
  if (lines && SkribTools::ScanConfig(*lines, scan, error)) {
    SkribTools::ConfigChecker checker([&](SkribTools::ConfigFinding&& finding) {
      std::fprintf(stderr, "%s\n", SkribTools::FindingLine(path, finding).c_str());
    });
    SkribTools::ConfigScan again;
    lines = source.Lines();
    const bool checked = lines && SkribTools::ScanConfig(*lines, again, error, &checker);
    if (checked) lines = source.Lines();
    if (!checked || !lines ||
        !SkribTools::WriteEncodedConfig(*lines, scan.name, scan.pairs, toStream, error)) {
      std::fprintf(stderr, "skribzuka-replay: %s: the configuration could not be encoded (%s)\n",
                   path.c_str(), lines ? error.what.c_str() : "cannot be read");
      status = kExitFailure;
      return false;
    }
    return true;
  }
  if (!lines) error = {0, "cannot be read"};
  if (error.where == 0) {
    std::fprintf(stderr, "skribzuka-replay: %s %s\n", path.c_str(), error.what.c_str());
    status = kExitFailure;
  } else {
    std::fprintf(stderr, "skribzuka-replay: %s:%zu: %s\n", path.c_str(), error.where,
                 error.what.c_str());
    status = kExitBadInput;
  }
  return false;
}

/// One event to deliver, and by which of the two operations.
struct Replayed {
  std::unique_ptr<Skrib::LoggingEvent> event;
  bool wide = false;
};

// An event as the framework would raise it: narrow texts in the host's narrow encoding, wide
// texts in UTF-16.  Only the form that its operation reads is filled (the logger name is
// narrow on both), so that a large file costs as little memory as it can.
Replayed MakeEvent(const SkribTools::EventRecord& record) {
  using SkribTools::ToHostNarrow;
  using SkribTools::ToUtf16;
  using Wide = std::basic_string<WideChar>;
  Replayed replayed{std::make_unique<Skrib::LoggingEvent>(), record.wide};
  Skrib::LoggingEvent& event = *replayed.event;
  event.SetLogLevel(record.level);
  event.SetLoggerName(ToHostNarrow(record.logger));
  if (record.wide) {
    event.SetServiceName(std::string(), ToUtf16(record.service));
    if (record.file) event.SetFile(std::string(), ToUtf16(*record.file), record.line);
    event.SetMessageText(std::string(), ToUtf16(record.message));
  } else {
    event.SetServiceName(ToHostNarrow(record.service), Wide());
    if (record.file) event.SetFile(ToHostNarrow(*record.file), Wide(), record.line);
    event.SetMessageText(ToHostNarrow(record.message), Wide());
  }
  return replayed;
}

// Reads the events file as a stream into events; false after one line on stderr.
bool LoadEvents(const std::string& path, std::vector<Replayed>& events, int& status) {
  skribzuka::FileHandle owned;
  std::FILE* file = stdin;
  if (path != "-") {
    owned.Reset(std::fopen(path.c_str(), "rb"));
    file = owned.Get();
  }
  if (file == nullptr) {
    std::fprintf(stderr, "skribzuka-replay: %s cannot be read\n", path.c_str());
    status = kExitFailure;
    return false;
  }
  SkribTools::EventsError error;
  if (!SkribTools::ReadEvents(
          file, SkribTools::kMaxInputBytes,
          [&](SkribTools::EventRecord&& record) { events.push_back(MakeEvent(record)); }, error)) {
    if (error.line == 0) {
      std::fprintf(stderr, "skribzuka-replay: %s: %s\n", path.c_str(), error.what.c_str());
      status = kExitFailure;
    } else {
      if (error.column == 0) {
        std::fprintf(stderr, "skribzuka-replay: %s:%zu: %s\n", path.c_str(), error.line,
                     error.what.c_str());
      } else {
        std::fprintf(stderr, "skribzuka-replay: %s:%zu:%zu: %s\n", path.c_str(), error.line,
                     error.column, error.what.c_str());
      }
      status = kExitBadInput;
    }
    return false;
  }
  return true;
}

void Deliver(Skrib::Appender* appender, const std::vector<Replayed>& events, unsigned repeat,
             SkribTools::Progress& progress) {
  // Counted in batches: one shared add per event would cost the threads more than the count.
  constexpr std::uint64_t kBatch = 1024;
  std::uint64_t batch = 0;
  for (unsigned pass = 0; pass < repeat; ++pass) {
    for (const Replayed& replayed : events) {
      if (replayed.wide) {
        appender->AppendW(replayed.event.get());
      } else {
        appender->Append(replayed.event.get());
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
  int status = 0;
  skribzuka::StreamHandle configStream(Tubra::CreateHandle());
  if (!configStream) {
    std::fprintf(stderr, "skribzuka-replay: no stream for the configuration\n");
    return kExitFailure;
  }
  if (!LoadConfig(options, configStream.Get(), status)) return status;

  std::vector<Replayed> events;
  if (!LoadEvents(options.events, events, status)) return status;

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

  const bool initialised = appender->Init(configStream.Get());
  configStream.Reset();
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
      Deliver(appender, events, options.repeat, progress);
    } else {
      std::vector<std::thread> threads;
      for (unsigned i = 0; i < options.threads; ++i) {
        threads.emplace_back(Deliver, appender, std::cref(events), options.repeat,
                             std::ref(progress));
      }
      for (std::thread& thread : threads) thread.join();
    }
  }
  if (options.crash) CrashOnPurpose();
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
  // A summary that did not reach its reader is a failed run, not a quiet success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "skribzuka-replay: cannot write to stdout\n");
    return kExitFailure;
  }
  return 0;
}

int Main(int argc, char** argv) {
  CLI::App app{"Loads a module, creates its appender, and replays logging events through it."};
  Options options;
  app.allow_windows_style_options(false);  // "/path" is a path, also on Windows
  app.set_version_flag("--version", "skribzuka-replay " SKRIBZUKA_VERSION);
  app.footer(
      "Files are read a line at a time; a malformed line is named FILE:LINE (events:\n"
      "FILE:LINE:COLUMN).  Exit status: 0 done; 1 a file that cannot be read or is over\n"
      "64 MiB, a module that cannot be loaded or has no factory, or output that cannot be\n"
      "written; 2 usage error, a malformed configuration or events file (nothing delivered),\n"
      "or out of memory; 3 the appender's Init failed; 4 the module has no appender of that\n"
      "name.");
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
  app.add_flag("--crash", options.crash, "crash on purpose once the events are delivered");
  try {
    app.parse(argc, argv);
    if (config->count() + raw->count() != 1) {
      throw CLI::RequiredError("one of --config and --raw-config");
    }
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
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
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "skribzuka-replay: out of memory\n");
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skribzuka-replay: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return SkribTools::GuardedMain("skribzuka-replay", kExitBadInput,
                                 [&] { return Main(argc, argv); });
}
