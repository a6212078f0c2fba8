// Built into the module only: the tests reach the same code through
// Korva::XTL::Singleton<ObjectFactory>.
#include "plugin/get_object_factory.h"

#include "plugin/object_factory.h"
#include "plugin/singleton.h"

Skrib::IObjectFactory* GetObjectFactory() {
  return Korva::XTL::Singleton<ObjectFactory>::Instance();
}
