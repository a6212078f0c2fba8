// Name resolution: getaddrinfo reads the same over the BSD socket interface
// and Winsock, so both platforms share this body.  Resolve may wait on the
// system's resolver for as long as it takes; the client calls it only from
// the resolver's thread (resolver.h).  The refusal check of the datagram
// socket's walk through the addresses builds on the shared socket operations too.

#include <cstring>
#include <string>
#include <vector>

#include "resolver.h"
#include "server_addresses.h"
#include "socket_native.h"

namespace zuka::net {

namespace {

/// getaddrinfo with `flags` added to the hints; false when it found nothing.
bool Look(const std::string& host, unsigned short port, Kind kind, int flags,
          std::vector<Endpoint>& endpoints) {
  endpoints.clear();
  const NetworkUse network = TakeNetwork();
  if (!network) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = flags;
  std::string service = std::to_string(port);
  addrinfo* first = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &first) != 0) return false;
  const AddressList list(first);
  for (const addrinfo* entry = list.Get(); entry != nullptr; entry = entry->ai_next) {
    Endpoint endpoint;
    if (entry->ai_addrlen > endpoint.address.size()) continue;
    std::memcpy(endpoint.address.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.length = static_cast<int>(entry->ai_addrlen);
    endpoint.family = entry->ai_family;
    endpoints.push_back(endpoint);
  }
  return !endpoints.empty();
}

}  // namespace

std::vector<Endpoint> Resolve(const std::string& host, unsigned short port, Kind kind) {
  std::vector<Endpoint> endpoints;
  Look(host, port, kind, 0, endpoints);
  return endpoints;
}

bool ResolveNumeric(const std::string& host, unsigned short port, Kind kind,
                    std::vector<Endpoint>& endpoints) {
  // AI_NUMERICHOST never asks the system's resolver.
  return Look(host, port, kind, AI_NUMERICHOST | AI_NUMERICSERV, endpoints);
}

bool TakeDatagramRefusal(NativeSocket socket) {
  // A pending refusal makes the socket readable; receiving then reports it and
  // clears it.  A datagram that came (a collector sends none) is discarded.
  std::vector<bool> ready;
  if (WaitReadable({socket}, 0, ready) <= 0 || !ready[0]) return false;
  char discard[1];
  return Receive(socket, discard, sizeof discard) < 0 && EarlierDatagramRefused();
}

}  // namespace zuka::net
