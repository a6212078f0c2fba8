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
  std::unique_ptr<TlsSession> NewSession(net::NativeSocket socket,
                                         const std::string& server) override {
    schannel::ServerName name = state_->name;
    if (name.text.empty() && !schannel::ParseServerName(server, name)) return nullptr;
    return schannel::NewSession(state_, socket, std::move(name));
  }

 private:
  std::shared_ptr<const schannel::ContextState> state_;
};

}  // namespace

const SecurityFunctionTableW* schannel::Sspi() {
  static const SecurityFunctionTableW* const table = []() -> const SecurityFunctionTableW* {
    HMODULE module = LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    FARPROC found = GetProcAddress(module, "InitSecurityInterfaceW");
    if (found == nullptr) return nullptr;
    return reinterpret_cast<INIT_SECURITY_INTERFACE_W>(reinterpret_cast<void*>(found))();
  }();
  return table;
}

std::unique_ptr<TlsContext> MakeTlsContext(const TlsOptions& options, std::string& why) {
  if (schannel::Sspi() == nullptr) {
    why = "TLS cannot be had: secur32.dll cannot be loaded";
    return nullptr;
  }
  const bool pem = !options.certFile.empty() || !options.keyFile.empty();
  if (pem && (options.certFile.empty() || options.keyFile.empty())) {
    why = "TLSCertFile and TLSKeyFile: a client certificate needs both";
    return nullptr;
  }
  if (pem && !options.pfxFile.empty()) {
    why = "TLSPFXFile and TLSCertFile: one client certificate, from one or the other";
    return nullptr;
  }
  auto state = std::make_shared<schannel::ContextState>();
  if (!options.serverName.empty()) schannel::ParseServerName(options.serverName, state->name);
  if (!options.caFile.empty() &&
      !schannel::LoadAuthorities(options.caFile, state->roots, state->engine, why)) {
    return nullptr;
  }
  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  PCCERT_CONTEXT presented[1] = {};
  if (!options.pfxFile.empty() || pem) {
    bool loaded = pem ? schannel::LoadPemClientCertificate(options.certFile, options.keyFile,
                                                           state->clientStore, state->clientKey,
                                                           state->clientCertificate, why)
                      : schannel::LoadClientCertificate(options.pfxFile, options.pfxPassword,
                                                        state->clientStore, state->clientKey,
                                                        state->clientCertificate, why);
    if (!loaded) return nullptr;
    presented[0] = state->clientCertificate.Get();
    credentials.cCreds = 1;
    credentials.paCred = presented;
  }
  TimeStamp expiry{};
  SECURITY_STATUS status = schannel::Sspi()->AcquireCredentialsHandleW(
      nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &credentials,
      nullptr, nullptr, &state->credentials, &expiry);
  if (status != SEC_E_OK) {
    const std::string file =
        pem ? "TLSCertFile " + options.certFile : "TLSPFXFile " + options.pfxFile;
    why = options.pfxFile.empty() && !pem
              ? schannel::StatusReason(status)
              : file + ": not usable as credentials (" + schannel::StatusReason(status) + ")";
    return nullptr;
  }
  state->haveCredentials = true;
  return std::make_unique<SchannelContext>(std::move(state));
}

}  // namespace zuka
