#pragma once
// The pieces of the Schannel body of tls_session.h, shared by its files: the
// context's state (tls_context_schannel.cpp), the session over it
// (tls_session_schannel.cpp), and what it trusts and presents, in CryptoAPI
// terms (tls_trust_schannel.cpp): the CA file as a memory store behind a
// private chain engine, the client's PKCS#12 certificate, and the
// verification of the server's certificate (its chain, then its name) that the
// session runs itself, since its credentials ask Schannel for manual
// validation.  For those files only.

#include "win32.h"
// After <windows.h>: the security interfaces are declared for user-mode callers.
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "scoped_handle.h"
#include "socket_service.h"
#include "tls_session.h"

namespace zuka::schannel {

/// The security interface of secur32.dll, loaded from the system folder by the first TLS
/// context rather than imported by the library: most processes never ask for TLS, and
/// loading the security packages starts the socket library in some hosts, which a client
/// without TLS must not do.  Loaded once and kept; null when it cannot be had.
const SecurityFunctionTableW* Sspi();

struct StoreTraits {
  using Native = HCERTSTORE;
  static Native Invalid() { return nullptr; }
  static void Release(Native store) { CertCloseStore(store, 0); }
};
/// A certificate store, closed by its destructor.
using Store = skribzuka::ScopedHandle<StoreTraits>;

struct CertificateTraits {
  using Native = PCCERT_CONTEXT;
  static Native Invalid() { return nullptr; }
  static void Release(Native certificate) { CertFreeCertificateContext(certificate); }
};
/// One reference to a certificate, given back by its destructor.
using Certificate = skribzuka::ScopedHandle<CertificateTraits>;

struct EngineTraits {
  using Native = HCERTCHAINENGINE;
  static Native Invalid() { return nullptr; }
  static void Release(Native engine) { CertFreeCertificateChainEngine(engine); }
};
/// A chain engine of our own; invalid stands for the system's default engine.
using Engine = skribzuka::ScopedHandle<EngineTraits>;

/// The anchors of a PEM bundle: `roots` holds its certificates and `engine` builds chains
/// that end at them only.  False, with `why` naming the file, when it cannot be read or
/// holds no certificate.
bool LoadAuthorities(const std::string& path, Store& roots, Engine& engine, std::string& why);

/// `text` (UTF-8) in UTF-16.
std::wstring Wide(const std::string& text);
/// `value` as 0x and eight hexadecimal digits.
std::string Hex(unsigned long value);
/// The bytes of the file at `path` (UTF-8), up to 4 MiB; false, with `why` naming the
/// setting `what` and the file, when it cannot be read.
bool ReadWholeFile(const std::string& path, const char* what, std::vector<char>& bytes,
                   std::string& why);

/// The key container that the import of a PKCS#12 file made for its key, deleted by the
/// destructor, so that the key is not left in the user's profile once its context is gone.
/// Neither copyable nor movable.
class KeyContainer {
 public:
  KeyContainer() = default;
  KeyContainer(const KeyContainer&) = delete;
  KeyContainer& operator=(const KeyContainer&) = delete;
  ~KeyContainer();
  /// Makes a new container of a name of its own for a key; `provider` receives it open.
  bool Create(HCRYPTPROV& provider);
  /// Takes over the container that the certificate's key provider information names.
  void Adopt(PCCERT_CONTEXT certificate);
  const std::wstring& Name() const { return container_; }

 private:
  std::wstring container_;
  std::wstring provider_;
  DWORD type_ = 0;
  DWORD flags_ = 0;
};

/// The first certificate with a private key of the PKCS#12 file at `path`, opened with
/// `password`; `store` keeps what the file held alive and `key` the container of its key.
/// The wide copy of the password is wiped before this returns.  False, with `why` naming
/// the file, when it cannot be used.
bool LoadClientCertificate(const std::string& path, const std::string& password, Store& store,
                           KeyContainer& key, Certificate& certificate, std::string& why);

/// LoadClientCertificate for a PEM certificate and its RSA key (PKCS#8 or PKCS#1, not
/// encrypted), each in a file of its own; the key bytes read are wiped after the import.
bool LoadPemClientCertificate(const std::string& certPath, const std::string& keyPath, Store& store,
                              KeyContainer& key, Certificate& certificate, std::string& why);

/// The server's name as the verification uses it: an IP address (its 4 or 16 bytes in
/// `address`) or else a DNS name.
struct ServerName {
  std::string text;
  std::wstring wide;
  unsigned char address[16] = {};
  std::size_t addressLength = 0;  // 0: a DNS name
};

/// `text` parsed; false when it is empty.
bool ParseServerName(const std::string& text, ServerName& name);

/// Verifies the server's certificate `server` (with the certificates the server sent in
/// its store): a chain to an anchor of `engine` (null: the system's store), then `name`.
/// True when it passes; otherwise `why` gets one of the reasons of tls_session.h.
bool VerifyServer(PCCERT_CONTEXT server, HCERTCHAINENGINE engine, const ServerName& name,
                  std::string& why);

/// What every session of one context shares; each session holds it, so it lives as long
/// as the last of them.
struct ContextState {
  CredHandle credentials{};
  bool haveCredentials = false;
  Store roots;
  Engine engine;
  // Declared before the certificate, so that the key goes after every use of it.
  KeyContainer clientKey;
  Store clientStore;
  Certificate clientCertificate;
  /// The options' server name; empty text: each session's server as the client was given it.
  ServerName name;
  ContextState() = default;
  ContextState(const ContextState&) = delete;
  ContextState& operator=(const ContextState&) = delete;
  ~ContextState() {
    if (haveCredentials) Sspi()->FreeCredentialsHandle(&credentials);
  }
};

/// A session over `socket` (connected, non-blocking) with the credentials and trust of
/// `state`, to a server whose certificate must carry `name`.
std::unique_ptr<TlsSession> NewSession(std::shared_ptr<const ContextState> state,
                                       net::NativeSocket socket, ServerName name);

/// The reason for a chain whose trust status has the error bits `errorStatus` (non-zero).
std::string ChainRefusal(DWORD errorStatus);

/// The reason for a failed Schannel call: a few of its codes are the reasons of
/// tls_session.h; the others are kTlsHandshakeFailed with a few words and the code.
std::string StatusReason(SECURITY_STATUS status);

/// True when the certificate names the IP address of `name` among its subject alternative
/// names.
bool CertificateNamesAddress(PCCERT_CONTEXT certificate, const ServerName& name);

}  // namespace zuka::schannel
