#pragma once
// Keeping the client's own library loaded: for good, or for as long as an owner
// holds a reference.  A thread
// that is left to finish on its own (the resolver's, still inside the
// system's resolver when its owner stops waiting) runs the library's code
// again when that returns: were the library unloaded meanwhile, it would jump
// into memory that no longer holds it.  An installed crash handler holds a
// reference instead, given back when it is removed.  Bodies:
// library_pin_posix.cpp, library_pin_win.cpp.

#include "loaded_module.h"

namespace zuka {

/// Keeps the library (or program) that holds the client's code loaded until the process
/// ends, however often it is unloaded after; true when it is so.  Costs one reference to
/// the library, which is never given back.
bool PinThisLibrary();

/// One more reference to the library that holds the client's code, given back by the
/// owner; empty when none can be had.
skribzuka::LoadedModule HoldThisLibrary();

}  // namespace zuka
