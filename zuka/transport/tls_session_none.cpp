// A build without a TLS body: every context is refused, so that TLS=on makes no client
// rather than one that sends in the clear.

#include "tls_session.h"

namespace zuka {

std::unique_ptr<TlsContext> MakeTlsContext(const TlsOptions&, std::string& why) {
  why = "TLS cannot be had: this build has no TLS";
  return nullptr;
}

}  // namespace zuka
