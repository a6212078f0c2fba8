// Name resolution: getaddrinfo reads the same over the BSD socket interface
// and Winsock, so both platforms share this body.

#ifdef _WIN32
#include "win32.h"
// Winsock after the lean <windows.h>, which leaves out the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "socket_service.h"

namespace zuka::net {

std::vector<Endpoint> Resolve(const std::string& host, unsigned short port, Kind kind) {
  std::vector<Endpoint> endpoints;
  if (!StartNetwork()) return endpoints;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return endpoints;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    Endpoint endpoint;
    if (entry->ai_addrlen > endpoint.address.size()) continue;
    std::memcpy(endpoint.address.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.length = static_cast<int>(entry->ai_addrlen);
    endpoint.family = entry->ai_family;
    endpoints.push_back(endpoint);
  }
  freeaddrinfo(list);
  return endpoints;
}

}  // namespace zuka::net
