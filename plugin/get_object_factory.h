#pragma once
// The module's only export.

#include "library_api.h"
#include "skrib.h"

/// The module's one factory, created on the first call; the same pointer on
/// every call until the module is unloaded.  Never null: raises std::bad_alloc
/// when the factory cannot be allocated and std::logic_error
/// ("[Korva::XTL::Singleton] Dead reference detected.") after teardown.
extern "C" SKRIBZUKA_DLL_EXPORT Skrib::IObjectFactory* GetObjectFactory();
