// skrib-params: Key=Value configuration files to encoded AppenderParams
// messages and back.
//
//   skrib-params encode [--name TEXT] [CONFIG|-] [-o FILE]
//   skrib-params decode [FILE|-]
//   skrib-params check [CONFIG|-]
//
// Exit status: 0 success, 1 bad input or a file that cannot be read or
// written (one line on stderr), 2 usage error.  check: 0 no finding, 1
// findings (one line each on stdout), 2 usage error or a file that cannot be
// read, or output that cannot be written.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CLI/CLI.hpp"
#include "binary_io.h"
#include "config_check.h"
#include "config_file.h"
#include "guarded_main.h"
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

int Encode(const std::string& input, const std::string& output, const std::string* name) {
  std::string text;
  if (!ReadInput(input, text)) return kExitBadInput;
  SkribTools::ConfigFile config;
  SkribTools::ConfigError error;
  if (!SkribTools::ParseConfig(text, config, error)) {
    std::fprintf(stderr, "skrib-params: %s:%zu: %s\n", Shown(input), error.where,
                 error.what.c_str());
    return kExitBadInput;
  }
  if (name != nullptr) config.name = *name;
  // The pairs hold their own copies: the text goes before the message is built.
  std::string().swap(text);
  std::string bytes;
  if (!SkribTools::EncodeConfig(std::move(config), bytes)) {
    std::fprintf(stderr, "skrib-params: %s: the message could not be encoded\n", Shown(input));
    return kExitBadInput;
  }
  if (!SkribTools::WriteAllBytes(output, bytes)) {
    std::fprintf(stderr, "skrib-params: cannot write %s\n",
                 output == "-" ? "<stdout>" : output.c_str());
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

int Check(const std::string& input) {
  std::string text;
  if (!ReadInput(input, text)) return kExitUsage;
  std::string report;
  const std::vector<SkribTools::ConfigFinding> findings = SkribTools::CheckConfig(text);
  for (const SkribTools::ConfigFinding& finding : findings) {
    report += SkribTools::FindingLine(Shown(input), finding);
    report += '\n';
  }
  if (!SkribTools::WriteAllBytes("-", report)) {
    std::fprintf(stderr, "skrib-params: cannot write <stdout>\n");
    return kExitUsage;
  }
  return findings.empty() ? 0 : kExitBadInput;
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
  if (check->parsed()) return Check(checked);
  return Decode(encoded);
}

}  // namespace

int main(int argc, char** argv) {
  return SkribTools::GuardedMain("skrib-params", kExitBadInput, [&] { return Main(argc, argv); });
}
