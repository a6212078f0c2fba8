#pragma once
// Logging framework (SkribBase.dll): appender base, layouts, events and the
// object-factory interface a plug-in module implements.

#include <string>

#include "library_api.h"
#include "tubra.h"
#include "wide_char.h"

namespace Skrib {

class Layout;

/// One logging event, read by appenders through its const accessors.  The
/// texts end in a NUL character and stay valid while the event lives.
class SKRIB_API LoggingEvent {
 public:
  LoggingEvent();
  ~LoggingEvent();

  int GetLogLevel() const;
  /// Null when the event carries no source file name.
  const char* GetFileName() const;
  /// Null when the event carries no source file name.
  const WideChar* GetFileNameW() const;
  unsigned int GetFileLine() const;
  /// Never null; there is no wide form.
  const char* GetLoggerName() const;
  const char* GetServiceName() const;
  const WideChar* GetServiceNameW() const;
  /// The text a layout writes for the event.
  const char* GetMessageText() const;
  const WideChar* GetMessageTextW() const;

  // Filled by the host that raises the event.
  void SetLogLevel(int level);
  void SetServiceName(const std::string& narrow, const std::basic_string<WideChar>& wide);
  void SetLoggerName(const std::string& name);
  /// Gives the event a source location.
  void SetFile(const std::string& narrow, const std::basic_string<WideChar>& wide,
               unsigned int line);
  /// Removes the source location.
  void ClearFile();
  void SetMessageText(const std::string& narrow, const std::basic_string<WideChar>& wide);

 private:
  int level = 0;
  bool hasFile = false;
  unsigned int fileLine = 0;
  std::string fileName;
  std::basic_string<WideChar> fileNameW;
  std::string loggerName;
  std::string serviceName;
  std::basic_string<WideChar> serviceNameW;
  std::string message;
  std::basic_string<WideChar> messageW;
};

/// Formats events into a stream.
class SKRIB_API Layout {
 public:
  virtual ~Layout();
  virtual const char* GetName() const = 0;
  /// Writes the event's narrow text, then a zero byte.
  virtual bool Format(const LoggingEvent* event, Tubra::_THandle* stream) = 0;
  /// Writes the event's UTF-16 text, then a zero unit.
  virtual bool FormatW(const LoggingEvent* event, Tubra::_THandle* stream) = 0;
};

/// The layout that writes an event's message text as it stands.
class SKRIB_API MessageLayout : public Layout {
 public:
  const char* GetName() const override;
  bool Format(const LoggingEvent* event, Tubra::_THandle* stream) override;
  bool FormatW(const LoggingEvent* event, Tubra::_THandle* stream) override;
};

/// Base of every appender.  The host sets the layout before it delivers events.
class SKRIB_API Appender {
 public:
  Appender();
  virtual ~Appender();
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  /// Accepts any non-null configuration stream; reads nothing from it.
  virtual bool Init(Tubra::_THandle* stream);
  virtual void Append(const LoggingEvent* event) = 0;
  virtual void AppendW(const LoggingEvent* event) = 0;

  /// The layout the host set, or null.
  Layout* GetLayout() const;
  void SetLayout(Layout* newLayout);

 private:
  Layout* layout = nullptr;
};

/// Base of the objects of the factory's second and third kinds.
class SKRIB_API Object {
 public:
  virtual ~Object();
};

/// What a plug-in module hands the framework from its GetObjectFactory export.
class IObjectFactory {
 public:
  virtual ~IObjectFactory() {}
  virtual Appender* CreateAppender(const char* name) = 0;
  virtual void DestroyAppender(Appender* object) = 0;
  virtual Object* CreateSecondKind(const char* argument) = 0;
  virtual void DestroySecondKind(Object* object) = 0;
  virtual Object* CreateThirdKind(const char* argument) = 0;
  virtual void DestroyThirdKind(Object* object) = 0;
};

/// Signature of a module's GetObjectFactory export.
using GetObjectFactoryFunction = IObjectFactory* (*)();

}  // namespace Skrib
