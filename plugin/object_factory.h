#pragma once
// The factory through which the framework creates and destroys the module's
// appenders by name.

#include "skrib.h"

/// Name under which the framework asks for a ZUKAAppender.
inline constexpr char kAppenderName[] = "BasicAppender";

/// Creates a ZUKAAppender for "BasicAppender" in any letter case; offers no
/// object of the second and third kinds.  Keeps no record of what it creates
/// and takes no lock, so any thread may call it at any time.
class ObjectFactory : public Skrib::IObjectFactory {
 public:
  ObjectFactory() = default;
  ~ObjectFactory() override = default;
  ObjectFactory(const ObjectFactory&) = delete;
  ObjectFactory& operator=(const ObjectFactory&) = delete;

  /// A new appender for the name "BasicAppender", else null.  Exceptions of
  /// the appender's construction pass on to the caller.
  Skrib::Appender* CreateAppender(const char* name) override;
  /// Deletes `object` through its virtual destructor; null is ignored.
  void DestroyAppender(Skrib::Appender* object) override;
  /// Always null.
  Skrib::Object* CreateSecondKind(const char* argument) override;
  /// Deletes `object` through its virtual destructor; null is ignored.
  void DestroySecondKind(Skrib::Object* object) override;
  /// Always null.
  Skrib::Object* CreateThirdKind(const char* argument) override;
  /// Deletes `object` through its virtual destructor; null is ignored.
  void DestroyThirdKind(Skrib::Object* object) override;
};
