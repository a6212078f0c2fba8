#pragma once
// The events file of skribzuka-replay: JSON Lines, one logging event a line.
//   {"level":40000,"service":"svc","logger":"main","file":"net.cpp","line":42,
//    "message":"text","wide":false}
// "level" and "message" are required; "service" and "logger" default to
// empty, "line" to 0, "wide" to false; "file" absent or null means the event
// carries no file name.  Texts are UTF-8.  Empty lines are skipped.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SkribTools {

/// One event as the file gives it, texts in UTF-8.
struct EventRecord {
  int level = 0;
  std::string service;
  std::string logger;
  std::optional<std::string> file;
  unsigned int line = 0;
  std::string message;
  bool wide = false;
};

/// Where and why the events file is malformed.
struct EventsError {
  std::size_t line = 0;  // 1-based
  std::string what;
};

/// Parses every line of `text`; fails at the first malformed line.
bool ParseEvents(std::string_view text, std::vector<EventRecord>& events, EventsError& error);

/// Parses one line; false with the reason in `what`.  A blank line gives no event and true,
/// with `blank` set.
bool ParseEventLine(std::string_view line, EventRecord& event, bool& blank, std::string& what);

/// Reads the events of `file` as a stream, line by line, and hands each to `take` as soon as
/// it is parsed, so that the file's text is never held whole.  Fails at the first malformed
/// line (`error.line` its number), at a read error, or once more than `maxBytes` have been
/// read (`error.line` 0).
bool ReadEvents(std::FILE* file, std::size_t maxBytes,
                const std::function<void(EventRecord&&)>& take, EventsError& error);

}  // namespace SkribTools
