#pragma once
// Helpers of the event-forwarding tests: an appender with a layout, events,
// and the recorded sends as printable records that narrow and wide cases
// compare alike.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configuration.h"
#include "skrib.h"
#include "stream_handle.h"
#include "tubra.h"
#include "wide_text.h"
#include "zuka_appender.h"
#include "zuka_recorder.h"

namespace forwarding_test {

using test_support::Printable;
using test_support::Wide;
using test_support::WideString;

/// Which of the two delivery operations a case goes through.
enum class Width { kNarrow, kWide };

inline std::string WidthName(const testing::TestParamInfo<Width>& info) {
  return info.param == Width::kNarrow ? "Narrow" : "Wide";
}

/// One send as the recorder saw it, the texts in printable form; transport is
/// "TCP" or "UDP", and `wide` tells whether a wide send function was used.
struct Send {
  std::string transport;
  bool wide = false;
  ZUKA_HANDLE handle = nullptr;
  long long severity = -1;
  std::string tag;
  std::string message;
  std::string location;
};

/// The sends recorded so far, in order.
inline std::vector<Send> Sends() {
  std::vector<Send> sends;
  for (const ZukaRecorder::Call& call : ZukaRecorder::Calls()) {
    if (call.function.rfind("ZUKA_SendLog_", 0) != 0) continue;
    Send send;
    send.transport = call.function.substr(13, 3);
    send.wide = call.function.back() == 'W';
    send.handle = call.handle;
    send.severity = call.numbers.empty() ? -1 : call.numbers[0];
    if (send.wide) {
      send.tag = Printable(call.wideTexts.at(0));
      send.message = Printable(call.wideTexts.at(1));
      send.location = Printable(call.wideTexts.at(2));
    } else {
      send.tag = call.texts.at(0);
      send.message = call.texts.at(1);
      send.location = call.texts.at(2);
    }
    sends.push_back(send);
  }
  return sends;
}

/// An event with ASCII texts, given alike in narrow and wide form.
class Event {
 public:
  Event(const std::string& message, int level = 1000) {
    event.SetLogLevel(level);
    event.SetServiceName("svc", Wide("svc"));
    event.SetLoggerName("main");
    SetMessage(message);
  }
  Event& SetMessage(const std::string& message) {
    event.SetMessageText(message, Wide(message));
    return *this;
  }
  Event& SetFile(const std::string& file, unsigned int line) {
    event.SetFile(file, Wide(file), line);
    return *this;
  }
  Event& SetNames(const std::string& service, const std::string& logger) {
    event.SetServiceName(service, Wide(service));
    event.SetLoggerName(logger);
    return *this;
  }
  Event& SetLevel(int level) {
    event.SetLogLevel(level);
    return *this;
  }
  Skrib::LoggingEvent& Get() { return event; }

 private:
  Skrib::LoggingEvent event;
};

/// An appender with the message layout, and a fresh recorder.
class AppenderFixture {
 public:
  AppenderFixture() {
    ZukaRecorder::Reset();
    appender.SetLayout(&layout);
  }
  ~AppenderFixture() { ZukaRecorder::Reset(); }

  /// Initialises the appender with `pairs`; true when Init succeeded.
  bool Init(const test_support::Pairs& pairs) {
    skribzuka::StreamHandle stream(Tubra::CreateHandle());
    EXPECT_TRUE(test_support::WriteConfiguration(stream.Get(), pairs, "forwarding"));
    return appender.Init(stream.Get());
  }
  void Deliver(Width width, Event& event) {
    if (width == Width::kNarrow) {
      appender.Append(&event.Get());
    } else {
      appender.AppendW(&event.Get());
    }
  }

  Skrib::MessageLayout layout;
  ZUKAAppender appender;
};

}  // namespace forwarding_test
