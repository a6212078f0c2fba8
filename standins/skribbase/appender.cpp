// Stand-in framework appender base, layouts and object base.

#include <limits>
#include <string>

#include "skrib.h"

namespace Skrib {

namespace {

// Writes the `count` characters of a zero-terminated text and its
// terminator with one write; true when all were taken.
template <typename Char>
bool WriteTerminated(Tubra::_THandle* stream, const Char* text, size_t count) {
  size_t bytes = (count + 1) * sizeof(Char);
  if (bytes > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  int size = static_cast<int>(bytes);
  return Tubra::Write(stream, text, size) == size;
}

}  // namespace

Appender::Appender() = default;
Appender::~Appender() = default;

bool Appender::Init(Tubra::_THandle* stream) { return stream != nullptr; }

Layout* Appender::GetLayout() const { return layout; }

void Appender::SetLayout(Layout* newLayout) { layout = newLayout; }

Layout::~Layout() = default;

const char* MessageLayout::GetName() const { return "MessageLayout"; }

bool MessageLayout::Format(const LoggingEvent* event, Tubra::_THandle* stream) {
  const char* text = event->GetMessageText();
  return WriteTerminated(stream, text, std::char_traits<char>::length(text));
}

bool MessageLayout::FormatW(const LoggingEvent* event, Tubra::_THandle* stream) {
  const WideChar* text = event->GetMessageTextW();
  return WriteTerminated(stream, text, std::char_traits<WideChar>::length(text));
}

Object::~Object() = default;

}  // namespace Skrib
