#pragma once
// The appender that forwards every event to the log-collection client.

#include "appender_settings.h"
#include "korva.h"
#include "skrib.h"
#include "stream_handle.h"
#include "tubra.h"
#include "zuka_client.h"

class ZUKAAppender : public Skrib::Appender {
 public:
  ZUKAAppender();
  /// Stops the crash handler where one was asked for and destroys the client.
  ~ZUKAAppender() override;
  ZUKAAppender(const ZUKAAppender&) = delete;
  ZUKAAppender& operator=(const ZUKAAppender&) = delete;

  /// Decodes the configuration in `stream`, then creates and configures the
  /// client; the caller keeps the stream.
  bool Init(Tubra::_THandle* stream) override;
  /// Forwards one event in narrow text.
  void Append(const Skrib::LoggingEvent* event) override;
  /// Forwards one event in wide text.
  void AppendW(const Skrib::LoggingEvent* event) override;

  const AppenderSettings& GetSettings() const { return settings; }
  ZUKA_HANDLE GetClientHandle() const { return clientHandle; }

 private:
  bool SetUpClient();
  /// Stops and destroys the client, if any, and returns to the defaults.
  void ReleaseClient();
  template <typename Char>
  void Forward(const Skrib::LoggingEvent* event);

  skribzuka::StreamHandle formatStream;
  Korva::Threading::CriticalSection lock;
  AppenderSettings settings;
  ZUKA_HANDLE clientHandle = nullptr;
};
