#pragma once
// Helpers of the event-forwarding tests: wide texts from ASCII, an appender
// with a layout, events, and the recorded sends as printable records that
// narrow and wide cases compare alike.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zuka_appender.h"
#include "appender_params.h"
#include "skrib.h"
#include "tubra.h"
#include "wide_char.h"
#include "zuka_recorder.h"

namespace forwarding_test {

using WideString = std::basic_string<WideChar>;

/// The same characters as 16-bit units (each byte taken as a code point).
inline WideString Wide(const std::string& text) {
  WideString wide;
  for (unsigned char c : text) wide.push_back(static_cast<WideChar>(c));
  return wide;
}

/// Units below 0x80 as themselves, others as <U+XXXX>.
inline std::string Printable(const WideString& text) {
  std::string out;
  for (WideChar unit : text) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(unit));
      out += code;
    }
  }
  return out;
}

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

/// Encodes an AppenderParams with `pairs` into a new stream the caller owns.
inline Tubra::_THandle* EncodeConfiguration(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  SkribParams::AppenderParams message;
  message.SetName("forwarding");
  for (const auto& [name, value] : pairs) message.AddParameter(name, value);
  Tubra::_THandle* stream = Tubra::CreateHandle();
  EXPECT_TRUE(message.Write(stream));
  return stream;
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
  bool Init(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Tubra::_THandle* stream = EncodeConfiguration(pairs);
    bool ok = appender.Init(stream);
    Tubra::DestroyHandle(stream);
    return ok;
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
