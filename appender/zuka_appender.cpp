// The appender's construction, configuration, client set-up and destruction.
// Event delivery lives in zuka_appender_append.cpp.

#include "zuka_appender.h"

#include <cstdint>
#include <cstring>

#include "appender_params.h"
#include "wire_format.h"

namespace {

// Decodes the configuration message from a working copy of `stream`, so that
// the host's handle is not read.  False when there is no copy, the stream does
// not begin with the type id of an AppenderParams, or the message does not
// decode whole.  The copy is released before this returns.
bool ReadConfiguration(Tubra::_THandle* stream, SkribParams::AppenderParams& message) {
  skribzuka::StreamHandle copy(Tubra::Clone(stream));
  if (!copy) return false;
  unsigned char idBytes[4];
  if (Tubra::Peek(copy.Get(), idBytes, sizeof idBytes) != static_cast<int>(sizeof idBytes)) {
    return false;
  }
  std::uint32_t wireId = 0;
  std::memcpy(&wireId, idBytes, sizeof wireId);
  if (XDR::SwapBytes32(wireId) != SkribParams::AppenderParams::kTypeId) return false;
  return message.Read(copy.Get());
}

}  // namespace

// The lock and the settings come before the stream is created; clientHandle
// stays null until Init creates a client.  A stream that cannot be created
// leaves formatStream null: the appender still configures its client, delivers
// no events, and the destructor skips the release.
ZUKAAppender::ZUKAAppender() : lock(4000) { formatStream.Reset(Tubra::CreateHandle()); }

// Releases the stream, then stops and destroys the client.  The stop depends on
// the setting alone and the destroy is unconditional: the client library takes
// a null handle, and a client whose start failed is still stopped.
ZUKAAppender::~ZUKAAppender() {
  formatStream.Reset();
  if (settings.useCrashHandler) ZUKA_StopCrashHandler(clientHandle);
  ZUKA_Destroy(clientHandle);
}

// A configuration that cannot be read changes nothing, not even the client of
// an earlier Init.  Once it has been read, a client of an earlier Init is
// stopped and destroyed and the settings go back to their defaults, so that
// the new configuration takes effect alone and no client is left without an
// owner (see ReleaseClient).
bool ZUKAAppender::Init(Tubra::_THandle* stream) {
  if (stream == nullptr) return false;
  if (!Skrib::Appender::Init(stream)) return false;
  SkribParams::AppenderParams message;
  if (!ReadConfiguration(stream, message)) return false;

  ReleaseClient();
  // Each text goes as a zero-terminated text, so one holding a zero byte ends there.
  for (std::size_t i = 0; i < message.GetParameterCount(); ++i) {
    const SkribParams::Parameter& parameter = message.GetParameter(i);
    settings.ApplyParameter(parameter.GetName().c_str(), parameter.GetValue().c_str());
  }
  settings.FillDefaults();
  return SetUpClient();
}

// Each failing step ends the set-up and leaves the client as far as it got;
// the destructor releases whatever exists.
bool ZUKAAppender::SetUpClient() {
  clientHandle =
      ZUKA_CreateA(settings.reportId.c_str(), settings.version.c_str(), settings.appTitle.c_str());
  if (clientHandle == nullptr) return false;
  if (!ZUKA_SetReportServerA(clientHandle, settings.serverAddr.c_str(), settings.serverPort)) {
    return false;
  }
  ZUKA_SetTimeout(clientHandle, settings.timeout);
  if (!settings.useCrashHandler) return true;

  if (!ZUKA_StartCrashHandler(clientHandle) &&
      ZUKA_GetLastError() != kZukaErrorCrashHandlerRunning) {
    return false;
  }
  if (!settings.deleteDumpFile) ZUKA_DeleteLocalDumpFile(clientHandle, false);
  if (settings.autoCrashReport) ZUKA_SetAutoReport(clientHandle, true);
  if (settings.appRestart &&
      !ZUKA_SetAppRestartA(clientHandle, true, settings.appRestartCommand.c_str())) {
    return false;
  }
  ZUKA_SetReporterLanguage(clientHandle, settings.reporterLanguage);
  return true;
}

// Makes way for a new configuration: the client of an earlier Init, if one was
// created, is stopped (where the crash handler was asked for) and destroyed,
// and the settings return to their defaults.  Before any Init there is no
// client and nothing is called.
void ZUKAAppender::ReleaseClient() {
  if (clientHandle != nullptr) {
    if (settings.useCrashHandler) ZUKA_StopCrashHandler(clientHandle);
    ZUKA_Destroy(clientHandle);
    clientHandle = nullptr;
  }
  settings = AppenderSettings();
}
