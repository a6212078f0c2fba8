// JSON Lines events through nlohmann-json, strictly: unknown keys and values
// of the wrong type are errors, so that a typing mistake in a test file shows.

#include "events_file.h"

#include <cstdint>
#include <limits>

#include "nlohmann/json.hpp"

namespace SkribTools {

namespace {

using Json = nlohmann::json;

// Fills `event` from one parsed line; on failure `what` says why.
bool FromJson(const Json& object, EventRecord& event, std::string& what) {
  if (!object.is_object()) {
    what = "not a JSON object";
    return false;
  }
  bool hasLevel = false;
  bool hasMessage = false;
  // The library keeps an object's keys sorted, so with several bad keys the one reported is the
  // first in that order, not the first in the line. Fields set before the failure stay set in the
  // event.
  for (const auto& [key, value] : object.items()) {
    const std::string& name = key;  // a lambda may not capture a structured binding before C++20
    auto wrongType = [&](const char* expected) {
      what = "\"" + name + "\" must be " + expected;
      return false;
    };
    if (key == "level") {
      if (!value.is_number_integer()) return wrongType("an integer");
      std::int64_t level = value.get<std::int64_t>();
      // An unsigned value above the int64 range would wrap in the read above: 18446744073709551615
      // becomes -1 and would pass the range check below. The unsigned reading is therefore tested
      // first.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT32_MAX) {
        return wrongType("a 32-bit signed integer");
      }
      if (level < std::numeric_limits<int>::min() || level > std::numeric_limits<int>::max()) {
        return wrongType("a 32-bit signed integer");
      }
      event.level = static_cast<int>(level);
      hasLevel = true;
    } else if (key == "line") {
      // The type test comes first, so the reads after it only see integers; 42.0 is a float and
      // fails here. 4294967295 is the largest line accepted.
      if (!value.is_number_integer() ||
          (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) ||
          value.get<std::uint64_t>() > std::numeric_limits<unsigned int>::max()) {
        return wrongType("an unsigned 32-bit integer");
      }
      event.line = static_cast<unsigned int>(value.get<std::uint64_t>());
    } else if (key == "service" || key == "logger" || key == "message") {
      if (!value.is_string()) return wrongType("a string");
      std::string text = value.get<std::string>();
      if (key == "service") {
        event.service = std::move(text);
      } else if (key == "logger") {
        event.logger = std::move(text);
      } else {
        event.message = std::move(text);
        hasMessage = true;
      }
    } else if (key == "file") {
      if (value.is_null()) {
        // An explicit null ends up the same as an absent key.
        event.file.reset();
      } else if (value.is_string()) {
        event.file = value.get<std::string>();
      } else {
        return wrongType("a string or null");
      }
    } else if (key == "wide") {
      if (!value.is_boolean()) return wrongType("true or false");
      event.wide = value.get<bool>();
    } else {
      what = "unknown key \"" + key + "\"";
      return false;
    }
  }
  if (!hasLevel || !hasMessage) {
    // When both keys are missing, the message names "level".
    what = hasLevel ? "no \"message\"" : "no \"level\"";
    return false;
  }
  return true;
}

bool IsBlank(std::string_view line) {
  // The "\r" makes an empty line of a CRLF file count as blank, since the line is split at "\n"
  // only.
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The 1-based byte at which arrays and objects, outside strings, nest deeper than
// kMaxEventDepth; 0 when they do not.
std::size_t TooDeepAt(std::string_view line) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxEventDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return 0;
}

}  // namespace

bool ParseEventLine(std::string_view line, EventRecord& event, bool& blank, std::string& what,
                    std::size_t* column) {
  if (column != nullptr) *column = 0;
  blank = IsBlank(line);
  if (blank) return true;
  if (std::size_t deep = TooDeepAt(line)) {
    if (column != nullptr) *column = deep;
    what = "arrays or objects nested " + std::to_string(kMaxEventDepth + 1) +
           " deep (an event is one object of plain values)";
    return false;
  }
  Json object;
  try {
    object = Json::parse(line.begin(), line.end());
  } catch (const Json::parse_error& e) {
    if (column != nullptr) *column = e.byte;
    what = "not valid JSON (or not UTF-8)";
    return false;
  } catch (const Json::exception&) {
    what = "not valid JSON (a number out of range)";
    return false;
  }
  return FromJson(object, event, what);
}

namespace {

// One line of an events file: its event handed to `take` unless the line is blank; false,
// with the line's number and the reason in `error`, when it does not parse.
bool TakeLine(std::string_view line, std::size_t lineNumber,
              const std::function<void(EventRecord&&)>& take, EventsError& error) {
  EventRecord event;
  bool blank = false;
  std::string what;
  if (!ParseEventLine(line, event, blank, what, &error.column)) {
    error.line = lineNumber;
    error.what = std::move(what);
    return false;
  }
  if (!blank) take(std::move(event));
  return true;
}

}  // namespace

bool ParseEvents(std::string_view text, std::vector<EventRecord>& events, EventsError& error) {
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Blank lines are numbered too, so that the number in an error matches the file. Events from
    // the lines before a malformed one stay in the vector.
    if (!TakeLine(
            text.substr(start, end - start), ++lineNumber,
            [&](EventRecord&& event) { events.push_back(std::move(event)); }, error)) {
      return false;
    }
    // After a final "\n" this equals the text's size and the loop ends, so no extra empty line is
    // parsed; a last line without "\n" ends it too.
    start = end + 1;
  }
  return true;
}

bool ReadEvents(std::FILE* file, std::size_t maxBytes,
                const std::function<void(EventRecord&&)>& take, EventsError& error) {
  std::size_t lineNumber = 0;
  std::size_t total = 0;
  // Holds the part of a line read so far, since a line may span several reads of the buffer.
  std::string line;
  char buffer[65536];
  auto finishLine = [&]() {
    if (!TakeLine(line, ++lineNumber, take, error)) return false;
    line.clear();
    return true;
  };
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    total += got;
    // Checked before the new bytes are parsed, but events from earlier reads have already gone to
    // take by then.
    if (total > maxBytes) {
      error.line = 0;
      // The shift gives whole MiB, rounded down: 67108864 bytes read as 64.
      error.what = "the file is over the limit of " + std::to_string(maxBytes >> 20) + " MiB";
      return false;
    }
    std::string_view chunk(buffer, got);
    std::size_t start = 0;
    for (std::size_t end; (end = chunk.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      line.append(chunk.substr(start, end - start));
      if (!finishLine()) return false;
    }
    // The rest has no newline yet; the next read continues it.
    line.append(chunk.substr(start));
  }
  // fread returns 0 both at the end and on an error. This must come before the last line is
  // finished, or a line cut short by the error would be parsed as if complete.
  if (std::ferror(file) != 0) {
    error.line = 0;
    error.what = "the file cannot be read";
    return false;
  }
  // The last line may lack its newline.
  return line.empty() || finishLine();
}

}  // namespace SkribTools
