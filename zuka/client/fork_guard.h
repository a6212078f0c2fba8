#pragma once
// The live clients as fork() must know them.  In a child of fork() only the
// forking thread runs: a client's sender thread is not there, and any lock a
// parent's thread held stays held.  On POSIX systems a fork handler
// (pthread_atfork, installed once, by the first client or the first table of
// clients) holds the table of clients across the fork and, in the child, tells
// each client to renew itself (Client::AfterForkInChild); a structure that
// threads share and that the child must find whole (the table of handles) is
// held across the fork too.  Windows has no fork: nothing to do.  Bodies:
// fork_guard_posix.cpp, fork_guard_win.cpp.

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

  /// Around every fork from now on, `hold(context)` runs before it and `release(context)`
  /// after it, in the parent and in the child: `hold` takes the structure's lock, so that no
  /// other thread is inside it when the process is copied.  One structure at a time.
  static void HoldAcrossFork(void* context, void (*hold)(void*), void (*release)(void*));
  /// Ends HoldAcrossFork for `context`.
  static void StopHolding(void* context);
};

}  // namespace zuka
