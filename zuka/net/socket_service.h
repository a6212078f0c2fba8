#pragma once
// Sockets for the client's transports and for the loopback listeners of the
// collector and the tests.  Bodies: socket_service.cpp and socket_resolve.cpp
// for both platforms, over the operations of socket_native.h, which
// socket_service_posix.cpp (BSD sockets) and socket_service_win.cpp (Winsock)
// give.  The client's stream sockets are non-blocking, so that every wait is
// bounded by the time-out given; the listeners' sockets block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scoped_handle.h"

namespace zuka::net {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

struct SocketTraits {
  using Native = NativeSocket;
  static Native Invalid() { return static_cast<Native>(~Native{0}); }
  static void Release(Native socket);
};

/// An open socket, closed by its destructor.
using Socket = skribzuka::ScopedHandle<SocketTraits>;

enum class Kind { kDatagram, kStream };

/// A resolved socket address, kept as raw bytes.
struct Endpoint {
  std::array<unsigned char, 128> address{};
  int length = 0;
  int family = 0;
};

/// Takes one hold on the socket library, starting it (Winsock's start-up) when no one holds
/// it; true when it is ready, and then given back by one StopNetwork.  Every open Socket
/// holds it, and so does every live client, so it starts at the first socket of the process
/// and is cleaned up once the last client and the last socket are gone.
bool StartNetwork();
/// Gives back one hold of StartNetwork; the last one cleans the socket library up.
void StopNetwork();

struct NetworkTraits {
  using Native = bool;
  static Native Invalid() { return false; }
  static void Release(Native) { StopNetwork(); }
};

/// One hold on the socket library, given back by its destructor.
using NetworkUse = skribzuka::ScopedHandle<NetworkTraits>;

/// A new hold on the socket library; invalid when it could not be started.
inline NetworkUse TakeNetwork() { return NetworkUse(StartNetwork()); }

/// The addresses of `host` (numeric IPv4, IPv6 or a name) for `port`; empty when none.
std::vector<Endpoint> Resolve(const std::string& host, unsigned short port, Kind kind);

/// A datagram socket connected to `endpoint`, or an invalid one.
Socket ConnectDatagram(const Endpoint& endpoint);

/// A non-blocking stream socket connected to `endpoint` within `timeoutMs`; invalid when the
/// connection failed or took too long.
Socket ConnectStream(const Endpoint& endpoint, int timeoutMs);

enum class Connecting { kDone, kPending, kFailed };

/// Starts connecting a new non-blocking stream socket to `endpoint` without waiting;
/// `socket` receives it unless the attempt failed at once.
Connecting StartConnect(const Endpoint& endpoint, Socket& socket);

/// Waits up to `waitMs` (0: not at all) for a connection that StartConnect left pending.
Connecting CheckConnect(NativeSocket socket, int waitMs);

/// How SendAll ended.  Unless kSent, part of the data may have gone.
enum class Sending {
  kSent,
  kTimedOut,
  kClosed,  // the peer had closed its end: the data sent after its close is lost
  kReset,   // the peer reset the connection: the end of the data sent was not read
  kFailed
};

/// Sends all `size` bytes on a non-blocking stream socket within `timeoutMs` for the whole of
/// them.  No SIGPIPE.
Sending SendAll(NativeSocket socket, const char* data, std::size_t size, int timeoutMs);

/// One piece of the data of a gathered send.
struct Chunk {
  const char* data;
  std::size_t size;
};

/// SendAll for the `count` chunks in turn, with as few system calls as the kernel takes
/// (one gathered write, sendmsg or WSASend, of up to kMaxChunks chunks at a time);
/// `whole` receives the number of chunks sent whole, also when it fails.
Sending SendAllGathered(NativeSocket socket, Chunk* chunks, std::size_t count, int timeoutMs,
                        std::size_t& whole);

/// The most chunks one gathered write takes.
constexpr std::size_t kMaxChunks = 256;

/// Sends the `count` chunks as one datagram each on a connected datagram socket, in one
/// system call where there is one for it (sendmmsg); gives how many went, from the first,
/// stopping at the first that did not.
std::size_t SendDatagrams(NativeSocket socket, const Chunk* datagrams, std::size_t count);

/// Sends one datagram on a connected datagram socket; false unless it was sent whole.
bool SendDatagram(NativeSocket socket, const char* data, std::size_t size);

enum class Peer {
  kOpen,
  kClosed,               // closed its end after reading all that had reached it
  kClosedThenWrittenTo,  // as kClosed, but data sent after the close was lost
  kReset                 // reset or failed: the end of the data sent was not read
};

/// The state of the peer of a stream socket.  Data that the peer sent (a collector sends
/// none) is read and discarded.  Never waits.
Peer CheckPeer(NativeSocket socket);

/// A datagram socket bound to 127.0.0.1:`port` (0: a free port); `boundPort` receives the port.
Socket BindDatagram(unsigned short port, unsigned short* boundPort, int receiveBuffer = 0);

/// A listening stream socket on 127.0.0.1:`port` (0: a free port), with room for `backlog`
/// connections not yet accepted.
Socket ListenStream(unsigned short port, unsigned short* boundPort, int backlog = 16);

/// As BindDatagram and ListenStream, bound to the address of `at` (its port: 0 for a free
/// one) instead of 127.0.0.1.
Socket BindDatagramAt(const Endpoint& at, unsigned short* boundPort, int receiveBuffer = 0);
Socket ListenStreamAt(const Endpoint& at, unsigned short* boundPort, int backlog = 16);

/// The next connection on a listening socket, or an invalid socket.
Socket Accept(NativeSocket listener);

/// Bytes read into `buffer`: more than 0, 0 at the end of a stream, -1 on failure.
long Receive(NativeSocket socket, char* buffer, std::size_t size);

/// Waits up to `timeoutMs` (-1: without limit) until one of `sockets` can be read;
/// `ready[i]` tells which.  The number ready, 0 after the time-out, -1 on failure.
int WaitReadable(const std::vector<NativeSocket>& sockets, int timeoutMs, std::vector<bool>& ready);

/// The machine's name, or empty when it has none.
std::string HostName();

/// The last socket error number of the calling thread (errno or WSAGetLastError).
int LastSocketError();

}  // namespace zuka::net
