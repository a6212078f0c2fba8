// The library's exit path on Windows: the runtime runs it from the library's
// entry function, under the loader's lock.  At the process's exit every other
// thread has already been ended by then, a sender among them, so what was
// still queued is lost; waiting for a thread there could only deadlock.

#include "export_frame.h"

namespace zuka::exported {

void CloseClientsAtExit(Library&) {}

}  // namespace zuka::exported
