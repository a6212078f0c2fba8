#pragma once
// The system's socket interface for the bodies of socket_service.h: the BSD
// socket headers or Winsock, and the few operations whose bodies differ
// between the two (socket_service_posix.cpp, socket_service_win.cpp).  The
// shared bodies, socket_service.cpp and socket_resolve.cpp, build on these.
// Not for the users of socket_service.h.

#ifdef _WIN32
// The most sockets one WaitReadable takes.
#define FD_SETSIZE 1024
#include "win32.h"
// Winsock after the lean <windows.h>, which leaves out the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>  // gethostname
#endif

#include <cstddef>

#include "scoped_handle.h"
#include "socket_service.h"

namespace zuka::net {

/// The length of a socket address or option, as the socket functions take it.
#ifdef _WIN32
using SocketLength = int;
#else
using SocketLength = socklen_t;
#endif

struct AddressListTraits {
  using Native = addrinfo*;
  static Native Invalid() { return nullptr; }
  static void Release(Native list) { freeaddrinfo(list); }
};

/// The list of addresses that getaddrinfo gave, freed by its destructor.
using AddressList = skribzuka::ScopedHandle<AddressListTraits>;

/// A new socket of `kind` for address `family`, not inherited by child processes.
Socket NewSocket(int family, Kind kind);

/// Makes `socket` non-blocking; false when it cannot.
bool SetNonBlocking(NativeSocket socket);

/// Before a loopback socket of `kind` is bound: the platform's rule for taking a port that
/// another socket had or has.
void ReservePort(NativeSocket socket, Kind kind);

/// One send of up to `size` bytes, repeated when a signal interrupts it: the bytes that
/// went, or -1 on failure.  No SIGPIPE.
long SendOnce(NativeSocket socket, const char* data, std::size_t size);

/// One gathered send of up to kMaxChunks `chunks` (more are left for the next), repeated
/// when a signal interrupts it: the bytes that went, or -1 on failure.  No SIGPIPE.
long SendChunksOnce(NativeSocket socket, const Chunk* chunks, std::size_t count);

/// After a failed send on a non-blocking socket: true when it failed only for being full.
bool SendWouldBlock();
/// After a failed send on a stream socket: why the peer's end refused it (kFailed for any
/// other failure).
Sending SendRefusal();
/// After a failed connect of a non-blocking socket: true when it is under way.
bool ConnectUnderWay();
/// After a failed datagram send: true when it reported the refusal of an earlier datagram
/// (ICMP port unreachable), and so did not go itself.
bool EarlierDatagramRefused();

enum class Writable { kReady, kTimedOut, kInterrupted, kFailed };

/// Waits up to `waitMs` until `socket` takes data or has failed (a failed connect may show
/// as either kReady or kFailed).  kInterrupted: a signal cut the wait short.
Writable WaitWritable(NativeSocket socket, int waitMs);

}  // namespace zuka::net
