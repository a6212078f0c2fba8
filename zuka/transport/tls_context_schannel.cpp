// The Schannel body of MakeTlsContext (tls_session.h): the trust anchors and
// the client's certificate loaded once, and the Schannel credentials for the
// client side of TLS 1.2 that every session of the context uses.

#include <memory>
#include <string>
#include <utility>

#include "tls_schannel.h"
#include "tls_session.h"

namespace zuka {

namespace {

class SchannelContext final : public TlsContext {
 public:
  explicit SchannelContext(std::shared_ptr<const schannel::ContextState> state)
      : state_(std::move(state)) {}
  SchannelContext(const SchannelContext&) = delete;
  SchannelContext& operator=(const SchannelContext&) = delete;
  std::unique_ptr<TlsSession> NewSession(net::NativeSocket socket) override {
    return schannel::NewSession(state_, socket);
  }

 private:
  std::shared_ptr<const schannel::ContextState> state_;
};

}  // namespace

std::unique_ptr<TlsContext> MakeTlsContext(const TlsOptions& options, std::string& why) {
  if (!options.certFile.empty() || !options.keyFile.empty()) {
    why =
        "TLSCertFile/TLSKeyFile: a PEM client certificate is not read on Windows; give the "
        "certificate and its key as one PKCS#12 file in TLSPFXFile";
    return nullptr;
  }
  auto state = std::make_shared<schannel::ContextState>();
  if (!schannel::ParseServerName(options.serverName, state->name)) {
    why = "TLSServerName: no name to check the server's certificate against";
    return nullptr;
  }
  if (!options.caFile.empty() &&
      !schannel::LoadAuthorities(options.caFile, state->roots, state->engine, why)) {
    return nullptr;
  }
  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  PCCERT_CONTEXT presented[1] = {};
  if (!options.pfxFile.empty()) {
    if (!schannel::LoadClientCertificate(options.pfxFile, options.pfxPassword, state->clientStore,
                                         state->clientKey, state->clientCertificate, why)) {
      return nullptr;
    }
    presented[0] = state->clientCertificate.Get();
    credentials.cCreds = 1;
    credentials.paCred = presented;
  }
  TimeStamp expiry{};
  SECURITY_STATUS status = AcquireCredentialsHandleW(
      nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &credentials,
      nullptr, nullptr, &state->credentials, &expiry);
  if (status != SEC_E_OK) {
    why = options.pfxFile.empty()
              ? schannel::StatusReason(status)
              : "TLSPFXFile " + options.pfxFile + ": not usable as credentials (" +
                    schannel::StatusReason(status) + ")";
    return nullptr;
  }
  state->haveCredentials = true;
  return std::make_unique<SchannelContext>(std::move(state));
}

}  // namespace zuka
