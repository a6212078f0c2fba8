// skrib-params: Key=Value configuration files to encoded AppenderParams
// messages and back.
//
//   skrib-params encode [--name TEXT] [CONFIG|-] [-o FILE]
//   skrib-params decode [FILE|-]
//   skrib-params check [CONFIG|-]
//
// Every input is read as a stream, one line at a time (standard input is held,
// since encode reads it twice).
//
// Exit status: 0 success, 1 bad input or a file that cannot be read or
// written (one line on stderr), 2 usage error or out of memory.  check: 0 no
// finding, 1 findings (one line each on stdout), 2 usage error, a file that
// cannot be read, output that cannot be written, or out of memory.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CLI/CLI.hpp"
#include "binary_io.h"
#include "client_settings.h"
#include "config_check.h"
#include "config_file.h"
#include "config_stream.h"
#include "file_handle.h"
#include "guarded_main.h"
#include "line_reader.h"
#include "skribzuka_version.h"

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

const char* Shown(const std::string& path) { return path == "-" ? "<stdin>" : path.c_str(); }

// Reads `input` whole; false after one line on stderr.
bool ReadInput(const std::string& input, std::string& bytes) {
  std::string why;
  if (SkribTools::ReadAllBytes(input, bytes, &why)) return true;
  std::fprintf(stderr, "skrib-params: %s %s\n", Shown(input), why.c_str());
  return false;
}

// One line on stderr for a configuration that cannot be read or encoded.
void ReportConfigError(const std::string& input, const SkribTools::ConfigError& error) {
  if (error.where == 0) {
    std::fprintf(stderr, "skrib-params: %s %s\n", Shown(input), error.what.c_str());
  } else {
    std::fprintf(stderr, "skrib-params: %s:%zu: %s\n", Shown(input), error.where,
                 error.what.c_str());
  }
}

// Streams the file twice, first to check and count it, then to write the message, so that
// neither the pairs nor the message are held whole.
int Encode(const std::string& input, const std::string& output, const std::string* name) {
  SkribTools::ConfigSource source;
  std::string why;
  if (!source.Open(input, why)) {
    std::fprintf(stderr, "skrib-params: %s %s\n", Shown(input), why.c_str());
    return kExitBadInput;
  }
  SkribTools::ConfigScan scan;
  SkribTools::ConfigError error;
  std::unique_ptr<SkribTools::LineReader> lines = source.Lines();
  if (!lines || !SkribTools::ScanConfig(*lines, scan, error)) {
    if (!lines) error = {0, "cannot be read"};
    ReportConfigError(input, error);
    return kExitBadInput;
  }
  lines = source.Lines();
  const char* shownOutput = output == "-" ? "<stdout>" : output.c_str();
  skribzuka::FileHandle owned;
  std::FILE* out = stdout;
  if (output != "-") {
    owned.Reset(std::fopen(output.c_str(), "wb"));
    out = owned.Get();
  }
  if (out == nullptr) {
    std::fprintf(stderr, "skrib-params: cannot write %s\n", shownOutput);
    return kExitBadInput;
  }
  bool writeFailed = false;
  const bool encoded =
      lines && SkribTools::WriteEncodedConfig(
                   *lines, name != nullptr ? *name : scan.name, scan.pairs,
                   [&](std::string_view piece) {
                     writeFailed = std::fwrite(piece.data(), 1, piece.size(), out) != piece.size();
                     return !writeFailed;
                   },
                   error);
  // The close (or the flush) writes what is buffered: a failure there is a failed write.
  const bool closed = owned ? std::fclose(owned.Release()) == 0 : std::fflush(out) == 0;
  if (!encoded && !writeFailed) {
    if (!lines) error = {0, "cannot be read"};
    ReportConfigError(input, error);
    return kExitBadInput;
  }
  if (writeFailed || !closed) {
    std::fprintf(stderr, "skrib-params: cannot write %s\n", shownOutput);
    return kExitBadInput;
  }
  return 0;
}

int Decode(const std::string& input) {
  std::string bytes;
  if (!ReadInput(input, bytes)) return kExitBadInput;
  SkribTools::ConfigFile config;
  SkribTools::ConfigError error;
  if (!SkribTools::DecodeConfig(bytes, config, error)) {
    std::fprintf(stderr, "skrib-params: %s: decoding stopped at byte %zu: %s\n", Shown(input),
                 error.where, error.what.c_str());
    return kExitBadInput;
  }
  std::string().swap(bytes);
  std::string text;
  if (!SkribTools::FormatConfig(config, text, error)) {
    if (error.where == 0) {
      std::fprintf(stderr, "skrib-params: %s: %s\n", Shown(input), error.what.c_str());
    } else {
      std::fprintf(stderr, "skrib-params: %s: entry %zu %s\n", Shown(input), error.where,
                   error.what.c_str());
    }
    return kExitBadInput;
  }
  if (!SkribTools::WriteAllBytes("-", text)) {
    std::fprintf(stderr, "skrib-params: cannot write <stdout>\n");
    return kExitBadInput;
  }
  return 0;
}

// Each finding is printed as soon as it is known; only the current line is held.
int Check(const std::string& input) {
  SkribTools::ConfigSource source;
  std::string why;
  if (!source.Open(input, why)) {
    std::fprintf(stderr, "skrib-params: %s %s\n", Shown(input), why.c_str());
    return kExitUsage;
  }
  std::unique_ptr<SkribTools::LineReader> lines = source.Lines();
  if (!lines) {
    std::fprintf(stderr, "skrib-params: %s cannot be read\n", Shown(input));
    return kExitUsage;
  }
  const std::string shown = Shown(input);
  bool any = false;
  SkribTools::ConfigChecker checker([&](SkribTools::ConfigFinding&& finding) {
    any = true;
    const std::string line = SkribTools::FindingLine(shown, finding) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  });
  bool checking = true;
  bool started = false;
  std::string_view line;
  for (;;) {
    const SkribTools::LineReader::Result result = lines->Next(line);
    if (!started) {
      started = true;
      checking = checker.Start(lines->Head());
    }
    if (result == SkribTools::LineReader::Result::kEnd || !checking) break;
    if (result == SkribTools::LineReader::Result::kTooLong) {
      checker.TooLong(lines->Number(), SkribTools::kMaxInputBytes);
      continue;
    }
    if (result != SkribTools::LineReader::Result::kLine) {
      std::fflush(stdout);
      std::fprintf(stderr, "skrib-params: %s %s\n", shown.c_str(),
                   result == SkribTools::LineReader::Result::kTooMuch
                       ? "is over the limit of 64 MiB"
                       : "cannot be read");
      return kExitUsage;
    }
    checking = checker.Line(lines->Number(), line, lines->EndedByLf());
  }
  checker.Finish();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "skrib-params: cannot write <stdout>\n");
    return kExitUsage;
  }
  return any ? kExitBadInput : 0;
}

/// The check of the client's settings file: one finding per line the client would refuse,
/// every line looked at (the client itself stops at the first), then one at the last line
/// for what the keys together lack (a client certificate without its key).
int CheckClient(const std::string& input) {
  const zuka::SettingsFileText file = zuka::ReadSettingsFile(input);
  if (!file.found || !file.problem.empty()) {
    std::fprintf(stderr, "skrib-params: %s cannot be read (%s)\n", input.c_str(),
                 file.found ? file.problem.c_str() : "no such file");
    return kExitUsage;
  }
  bool any = false;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  const std::string& text = file.text;
  zuka::ClientSettings whole;
  const auto report = [&](std::size_t number, const std::string& why) {
    any = true;
    const std::string line =
        SkribTools::FindingLine(input, {number, why + "; ZUKA_CreateA gives no client"}) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++lineNumber;
    zuka::ClientSettings settings;
    std::string why;
    const std::string_view given = std::string_view(text).substr(start, end - start);
    if (zuka::ApplySettingsLine(given, settings, why)) {
      zuka::ApplySettingsLine(given, whole, why);
    } else {
      report(lineNumber, why);
    }
    start = end + 1;
  }
  zuka::CheckSettingsWhole(whole);
  if (!whole.problem.empty()) report(lineNumber, whole.problem);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "skrib-params: cannot write <stdout>\n");
    return kExitUsage;
  }
  return any ? kExitBadInput : 0;
}

int Main(int argc, char** argv) {
  SkribTools::SetBinaryStdio();
  CLI::App app{"Encodes Key=Value configuration files as AppenderParams messages, and back."};
  app.require_subcommand(1);
  // A path such as /tmp/a.conf is a path on every platform, never a Windows-style option;
  // the subcommands take this from the app when they are added.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "skrib-params " SKRIBZUKA_VERSION);
  app.add_flag_callback(
      "--build-info",
      [] {
        throw CLI::CallForVersion("skrib-params " SKRIBZUKA_VERSION "\n" SKRIBZUKA_BUILD_INFO, 0);
      },
      "the version, the compiler that built the binaries and their hardening");
  app.footer(
      "Inputs are read line by line; a line or an input over 64 MiB is refused.\n"
      "Exit status: 0 done (check: no finding); 1 check: findings (one line each on stdout),\n"
      "encode/decode: bad input, or a file that cannot be read or written (one line on\n"
      "stderr); 2 usage error or out of memory, and for check a file that cannot be read\n"
      "or output that cannot be written.");

  CLI::App* encode = app.add_subcommand("encode", "Key=Value lines to an encoded message");
  std::string name;
  std::string config = "-";
  std::string output = "-";
  CLI::Option* nameOption = encode->add_option("--name", name,
                                               "the message's name (default: the file's "
                                               "\"# name: \" line, else empty)");
  encode->add_option("CONFIG", config, "configuration file, - for standard input");
  encode->add_option("-o,--output", output, "output file, - for standard output");

  CLI::App* decode = app.add_subcommand("decode", "an encoded message to Key=Value lines");
  std::string encoded = "-";
  decode->add_option("FILE", encoded, "encoded message, - for standard input");

  CLI::App* check = app.add_subcommand(
      "check", "warns of what the module will take otherwise than written (exit 1 with findings)");
  std::string checked = "-";
  check->add_option("CONFIG", checked, "configuration file, - for standard input");
  bool client = false;
  check->add_flag("--client", client,
                  "CONFIG is the client library's own ZUKA.conf (a file, not standard input)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      std::fputs(app.help().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "skrib-params: %s (see --help)\n", e.what());
    return kExitUsage;
  }
  if (encode->parsed()) return Encode(config, output, nameOption->count() > 0 ? &name : nullptr);
  if (check->parsed()) return client ? CheckClient(checked) : Check(checked);
  return Decode(encoded);
}

}  // namespace

int main(int argc, char** argv) {
  // Out of memory is no finding about the input: it ends the tool with the usage status.
  return SkribTools::GuardedMain("skrib-params", kExitUsage, [&] { return Main(argc, argv); });
}
