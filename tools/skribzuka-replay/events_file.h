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
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based byte in the line at which it went wrong; 0 when unknown
  std::string what;
};

/// Arrays and objects nest this deep at most in a line; an event is one object of plain
/// values, and a line nested deeper is refused before it is parsed, so that its parse cannot
/// take memory many times its size.
constexpr std::size_t kMaxEventDepth = 2;

/// Parses every line of `text`; fails at the first malformed line.
bool ParseEvents(std::string_view text, std::vector<EventRecord>& events, EventsError& error);

/// Parses one line; false with the reason in `what` and, where the JSON itself is malformed,
/// the 1-based byte at which it goes wrong in `column` (0 otherwise).  A blank line gives no
/// event and true, with `blank` set.
bool ParseEventLine(std::string_view line, EventRecord& event, bool& blank, std::string& what,
                    std::size_t* column = nullptr);

/// Reads the events of `file` as a stream, line by line, and hands each to `take` as soon as
/// it is parsed, so that no more than one line of the file's text is held.  Fails at the first
/// malformed line (`error.line` its number), at a read error, or once more than `maxBytes` have
/// been read (`error.line` 0).
bool ReadEvents(std::FILE* file, std::size_t maxBytes,
                const std::function<void(EventRecord&&)>& take, EventsError& error);

}  // namespace SkribTools
