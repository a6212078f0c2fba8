#pragma once
// Stream library (Tubra.dll): opaque byte streams with a read position.

#include "korva.h"
#include "library_api.h"

namespace Tubra {

/// Opaque stream handle owned by the stream library.
struct _THandle;

/// A new, empty stream.
TUBRA_API _THandle* CreateHandle();
/// Releases a stream; null is ignored.
TUBRA_API void DestroyHandle(_THandle* handle);
/// Appends `count` bytes; returns the number of bytes taken.
TUBRA_API int Write(_THandle* handle, const void* data, int count);
/// Delivers and consumes up to `count` bytes; returns the number delivered.
TUBRA_API int Read(_THandle* handle, void* data, int count);
/// Like Read, but consumes nothing.
TUBRA_API int Peek(_THandle* handle, void* data, int count);
/// A separate stream holding the unread content, read from its start; null on failure.
TUBRA_API _THandle* Clone(_THandle* handle);
/// Empties the stream.
TUBRA_API bool Clear(_THandle* handle);
/// Number of unread bytes in the stream.
TUBRA_API int GetLength(_THandle* handle);
/// Writable address of the unread content, or null when there is none; valid
/// until the next operation on the handle.
TUBRA_API Korva::MemoryPool::_XMemory* GetXMemory(_THandle* handle);

}  // namespace Tubra
