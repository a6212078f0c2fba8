// Event delivery: each event is formatted by the layout into formatStream,
// given a severity, a tag and a location, and sent through the client, all
// under the appender's lock and without allocating.  The narrow and the wide
// path are one template over the character type; EventText holds where they
// differ.

#include <cstdint>

#include "event_forwarding.h"
#include "scoped_lock.h"
#include "zuka_appender.h"

namespace {

template <typename Char>
using SendFunction = void (*)(ZUKA_HANDLE, int, const Char*, const Char*, const Char*);

template <typename Char>
struct EventText;

template <>
struct EventText<char> {
  static void Format(Skrib::Layout& layout, const Skrib::LoggingEvent& event,
                     Tubra::_THandle* stream) {
    layout.Format(&event, stream);
  }
  static const char* FileName(const Skrib::LoggingEvent& event) { return event.GetFileName(); }
  // The service name is asked for before the logger name.
  static void FormatTag(const Skrib::LoggingEvent& event, char (&tag)[kFieldSize]) {
    const char* serviceName = event.GetServiceName();
    const char* loggerName = event.GetLoggerName();
    FormatPair(tag, kFieldSize, serviceName, loggerName);
  }
  static SendFunction<char> Send(Transport transport) {
    return transport == Transport::kTcp ? ZUKA_SendLog_TCPA : ZUKA_SendLog_UDPA;
  }
};

template <>
struct EventText<WideChar> {
  static void Format(Skrib::Layout& layout, const Skrib::LoggingEvent& event,
                     Tubra::_THandle* stream) {
    layout.FormatW(&event, stream);
  }
  static const WideChar* FileName(const Skrib::LoggingEvent& event) { return event.GetFileNameW(); }
  // The framework gives the logger name in narrow text only.
  static void FormatTag(const Skrib::LoggingEvent& event, WideChar (&tag)[kFieldSize]) {
    const WideChar* serviceName = event.GetServiceNameW();
    const char* loggerName = event.GetLoggerName();
    FormatWideTag(tag, serviceName, loggerName);
  }
  static SendFunction<WideChar> Send(Transport transport) {
    return transport == Transport::kTcp ? ZUKA_SendLog_TCPW : ZUKA_SendLog_UDPW;
  }
};

}  // namespace

void ZUKAAppender::Append(const Skrib::LoggingEvent* event) { Forward<char>(event); }

void ZUKAAppender::AppendW(const Skrib::LoggingEvent* event) { Forward<WideChar>(event); }

// Every early return drops the event without a call into the client; the lock
// is released on every way out, an exception from the layout or the client
// included.  The message is the formatted text in place, shortened by the
// split where the event has no file name.
template <typename Char>
void ZUKAAppender::Forward(const Skrib::LoggingEvent* event) {
  using Text = EventText<Char>;
  ScopedLock guard(lock);

  Skrib::Layout* layout = GetLayout();
  if (layout == nullptr) return;
  Tubra::_THandle* stream = formatStream.Get();
  if (stream == nullptr) return;  // the constructor could not create it
  Tubra::Clear(stream);
  Text::Format(*layout, *event, stream);
  if (Tubra::GetLength(stream) <= 0) return;
  Char* text = reinterpret_cast<Char*>(Tubra::GetXMemory(stream));
  if (text == nullptr) return;
  if (event->GetLogLevel() == kNeverSentLevel) return;

  Char tag[kFieldSize];
  tag[0] = 0;
  Char location[kFieldSize];
  location[0] = 0;
  const Char* fileName = Text::FileName(*event);
  if (fileName == nullptr) {
    SplitOutcome outcome = SplitText(text, tag, location);
    if (IsDropped(outcome)) return;
    if (outcome != SplitOutcome::kTagAndLocation) Text::FormatTag(*event, tag);
  } else {
    // The tag's names first, then the line, then the file name once more.
    Text::FormatTag(*event, tag);
    unsigned int line = event->GetFileLine();
    FormatNameAndLine(location, kFieldSize, Text::FileName(*event), line);
  }

  int severity = SeverityFromLevel(event->GetLogLevel());
  Text::Send(ChooseTransport(settings.protocolType, severity))(clientHandle, severity, tag, text,
                                                               location);
}
