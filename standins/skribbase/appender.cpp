// Stand-in framework appender base, layouts and object base.

#include <limits>
#include <string>

#include "skrib.h"

namespace Skrib {

namespace {

// Writes `count` characters and a zero terminator; true when all were taken.
template <typename Char>
bool WriteTerminated(Tubra::_THandle* stream, const Char* text, size_t count) {
  const Char terminator = 0;
  size_t bytes = count * sizeof(Char);
  if (bytes > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  int size = static_cast<int>(bytes);
  if (size > 0 && Tubra::Write(stream, text, size) != size) return false;
  return Tubra::Write(stream, &terminator, sizeof terminator) == sizeof terminator;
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
