// Fuzz target of skribzuka-replay's events file: the bytes are the JSON Lines
// text of a file.
//
// Whatever the text, ParseEvents must not crash or throw, and a failure
// names a line of the text with a reason.  A file it reads gives one event
// per non-blank line, and the events written back as JSON Lines read back
// into the same events.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "events_file.h"
#include "fuzz_check.h"
#include "nlohmann/json.hpp"

const char* const kFuzzTarget = "events_fuzzer";

namespace {

using SkribTools::EventRecord;

std::size_t NonBlankLines(std::string_view text, std::size_t& lines) {
  std::size_t nonBlank = 0;
  lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lines;
    if (text.substr(start, end - start).find_first_not_of(" \t\r") != std::string_view::npos) {
      ++nonBlank;
    }
    start = end + 1;
  }
  return nonBlank;
}

std::string Written(const std::vector<EventRecord>& events) {
  std::string text;
  for (const EventRecord& event : events) {
    nlohmann::json object = {{"level", event.level},     {"service", event.service},
                             {"logger", event.logger},   {"line", event.line},
                             {"message", event.message}, {"wide", event.wide}};
    object["file"] = event.file ? nlohmann::json(*event.file) : nlohmann::json(nullptr);
    text += object.dump() + "\n";
  }
  return text;
}

bool Same(const EventRecord& a, const EventRecord& b) {
  return a.level == b.level && a.service == b.service && a.logger == b.logger && a.file == b.file &&
         a.line == b.line && a.message == b.message && a.wide == b.wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 0;
  const std::size_t nonBlank = NonBlankLines(text, lines);
  std::vector<EventRecord> events;
  SkribTools::EventsError error;
  if (!SkribTools::ParseEvents(text, events, error)) {
    Check(error.line >= 1 && error.line <= lines, "a failure names no line", size);
    Check(!error.what.empty(), "a failure without a reason", size);
    return 0;
  }
  Check(events.size() == nonBlank, "not one event per non-blank line", size);

  std::vector<EventRecord> again;
  Check(SkribTools::ParseEvents(Written(events), again, error), "events written back do not parse",
        size);
  Check(again.size() == events.size(), "events written back read as another number", size);
  for (std::size_t i = 0; i < events.size(); ++i) {
    Check(Same(events[i], again[i]), "an event written back reads differently", size);
  }
  return 0;
}
