#pragma once
// The calling process's id.  Bodies: process_info_posix.cpp, process_info_win.cpp.

namespace zuka {

/// The process id, as the system numbers it.
unsigned long ProcessId();

}  // namespace zuka
