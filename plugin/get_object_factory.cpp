// Built into the module only: the tests reach the same code through
// Korva::XTL::Singleton<ObjectFactory>.
#include "get_object_factory.h"

#include "object_factory.h"
#include "singleton.h"

Skrib::IObjectFactory* GetObjectFactory() {
  return Korva::XTL::Singleton<ObjectFactory>::Instance();
}
