// Name resolution: getaddrinfo reads the same over the BSD socket interface
// and Winsock, so both platforms share this body.

#include <cstring>
#include <string>
#include <vector>

#include "socket_native.h"

namespace zuka::net {

std::vector<Endpoint> Resolve(const std::string& host, unsigned short port, Kind kind) {
  std::vector<Endpoint> endpoints;
  const NetworkUse network = TakeNetwork();
  if (!network) return endpoints;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  std::string service = std::to_string(port);
  addrinfo* first = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &first) != 0) return endpoints;
  const AddressList list(first);
  for (const addrinfo* entry = list.Get(); entry != nullptr; entry = entry->ai_next) {
    Endpoint endpoint;
    if (entry->ai_addrlen > endpoint.address.size()) continue;
    std::memcpy(endpoint.address.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.length = static_cast<int>(entry->ai_addrlen);
    endpoint.family = entry->ai_family;
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

}  // namespace zuka::net
