#pragma once
// The live clients as fork() must know them.  In a child of fork() only the
// forking thread runs: a client's sender thread is not there, and any lock a
// parent's thread held stays held.  On POSIX systems a fork handler
// (pthread_atfork, installed with the first client, never when the library
// loads) holds the table across the fork and, in the child, tells each client
// to renew itself (Client::AfterForkInChild).  Windows has no fork: nothing to
// do.  Bodies: fork_guard_posix.cpp, fork_guard_win.cpp.

namespace zuka {

class Client;

class ForkGuard {
 public:
  /// A client's place in the table, owned by the client: the table is a list through these,
  /// so that it needs no storage of its own and nothing to tear down when the library goes.
  struct Link {
    Client* client = nullptr;
    Link* previous = nullptr;
    Link* next = nullptr;
  };
  /// Enters `client` in the table through `link`; it stays until Remove.
  static void Add(Link& link, Client* client);
  /// Takes the client of `link` out of the table; a fork after the return leaves it alone.
  static void Remove(Link& link);
};

}  // namespace zuka
