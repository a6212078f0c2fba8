#include "object_factory.h"

#include "appender_settings.h"
#include "zuka_appender.h"

Skrib::Appender* ObjectFactory::CreateAppender(const char* name) {
  // A null name names nothing; the comparison ignores the letter case of ASCII
  // letters only, whatever the host process's locale.
  if (name == nullptr || !EqualsIgnoringCase(name, kAppenderName)) return nullptr;
  return new ZUKAAppender();
}

void ObjectFactory::DestroyAppender(Skrib::Appender* object) { delete object; }

Skrib::Object* ObjectFactory::CreateSecondKind(const char* /*argument*/) { return nullptr; }

void ObjectFactory::DestroySecondKind(Skrib::Object* object) { delete object; }

Skrib::Object* ObjectFactory::CreateThirdKind(const char* /*argument*/) { return nullptr; }

void ObjectFactory::DestroyThirdKind(Skrib::Object* object) { delete object; }
