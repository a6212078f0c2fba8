// A build without OpenSSL (the Windows one): no TLS, said at start-up.

#include "tls_listener.h"

namespace zuka_collect {

struct TlsListener::Context {};

TlsListener::TlsListener() = default;
TlsListener::~TlsListener() = default;

bool TlsListener::Available() { return false; }

bool TlsListener::Init(const TlsFiles&, std::string& error) {
  error = "this build receives no TLS (--tls-cert, --tls-key and --tls-ca need the Linux build)";
  return false;
}

std::unique_ptr<TlsConnection> TlsListener::Start(zuka::net::NativeSocket) { return nullptr; }

}  // namespace zuka_collect
