#pragma once
// The addresses of one transport's server: the last good answer of the
// resolver, the look-up under way and the walk of the connection attempts
// through the addresses (in the manner of RFC 8305, one attempt at a time).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "resolver.h"
#include "socket_service.h"

namespace zuka {

namespace net {

/// True when the host that an earlier datagram on the connected `socket` went to refused it
/// (no receiver on the port); the refusal is taken, so that the next send goes.  Never waits.
bool TakeDatagramRefusal(NativeSocket socket);

}  // namespace net

/// The addresses in the order to try them: the families alternate, beginning with the
/// family of the first, each family in the order given (RFC 8305, section 4).
std::vector<net::Endpoint> InterleaveFamilies(const std::vector<net::Endpoint>& addresses);

class ServerAddresses {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ServerAddresses(net::Kind kind) : kind_(kind) {}
  ServerAddresses(const ServerAddresses&) = delete;
  ServerAddresses& operator=(const ServerAddresses&) = delete;

  /// Forgets the addresses and the look-up; a numeric host is known at once, a name is
  /// looked up when first needed.
  void Set(const std::string& host, unsigned short port);
  bool HasHost() const { return !host_.empty(); }

  enum class State {
    kKnown,    // addresses are known (perhaps an older answer while a fresh look-up runs)
    kPending,  // none known yet; a look-up is under way
    kFailed,   // none known: the name did not resolve
  };
  /// Takes the answer of a finished look-up, then says what is known; starts a look-up
  /// when nothing is known and none is under way.  Never waits.  A new answer starts the
  /// walk again at the remembered address, when it still has it.
  State Update();
  /// Update, first waiting until `deadline` at most for a look-up under way when no
  /// address is known.
  State Await(Clock::time_point deadline);
  /// Looks the name up again unless a look-up is under way (a numeric host: nothing to
  /// do); the addresses known stay in use until its answer is in.
  void Refresh();

  /// The address of the attempt now; only while Update gives kKnown.
  const net::Endpoint& Current() const { return addresses_[current_]; }
  /// Starts a walk at the remembered address.
  void BeginWalk();
  /// Moves on to the next address; false once every address of this walk has been tried.
  bool Advance();
  /// The current address worked: later walks begin with it.
  void Remember() { remembered_ = current_; }
  std::size_t Count() const { return addresses_.size(); }

 private:
  void Adopt(const std::vector<net::Endpoint>& answer);

  const net::Kind kind_;
  std::string host_;
  unsigned short port_ = 0;
  bool numeric_ = false;
  std::vector<net::Endpoint> addresses_;
  std::size_t current_ = 0;
  std::size_t remembered_ = 0;
  std::size_t tried_ = 0;  // addresses of this walk that failed
  std::shared_ptr<Resolver> resolver_;
  std::shared_ptr<Lookup> lookup_;
  bool lookupFailed_ = false;  // the last look-up found nothing and no address is known
};

}  // namespace zuka
