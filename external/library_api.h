#pragma once
// Import/export decoration for the outside libraries.  A library defines its
// BUILDING_<NAME> macro while it is compiled; everyone else imports.

#ifdef _WIN32
#define SKRIBZUKA_DLL_EXPORT __declspec(dllexport)
#define SKRIBZUKA_DLL_IMPORT __declspec(dllimport)
#else
#define SKRIBZUKA_DLL_EXPORT __attribute__((visibility("default")))
#define SKRIBZUKA_DLL_IMPORT __attribute__((visibility("default")))
#endif

#ifdef BUILDING_TUBRA
#define TUBRA_API SKRIBZUKA_DLL_EXPORT
#else
#define TUBRA_API SKRIBZUKA_DLL_IMPORT
#endif

#ifdef BUILDING_KORVA
#define KORVA_API SKRIBZUKA_DLL_EXPORT
#else
#define KORVA_API SKRIBZUKA_DLL_IMPORT
#endif

#ifdef BUILDING_SKRIBBASE
#define SKRIB_API SKRIBZUKA_DLL_EXPORT
#else
#define SKRIB_API SKRIBZUKA_DLL_IMPORT
#endif

// The client library's functions are plain C functions that callers reach
// through the import library, without dllimport, so that a test program can
// link a recording double of the same names in its place.
#ifdef BUILDING_ZUKA
#define ZUKA_API SKRIBZUKA_DLL_EXPORT
#else
#define ZUKA_API
#endif
