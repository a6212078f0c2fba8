// The trust anchors and the server's verification for the Schannel sessions
// (tls_schannel.h).

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tls_schannel.h"
#include "tls_session.h"

namespace zuka::schannel {

namespace {

struct ChainTraits {
  using Native = PCCERT_CHAIN_CONTEXT;
  static Native Invalid() { return nullptr; }
  static void Release(Native chain) { CertFreeCertificateChain(chain); }
};
using Chain = skribzuka::ScopedHandle<ChainTraits>;

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of <wininet.h>: the SSL policy leaves the name out.
constexpr DWORD kIgnoreName = 0x00001000;

constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEnd[] = "-----END CERTIFICATE-----";

}  // namespace

bool LoadAuthorities(const std::string& path, Store& roots, Engine& engine, std::string& why) {
  std::vector<char> pem;
  if (!ReadWholeFile(path, "TLSCAFile", pem, why)) return false;
  const std::string text(pem.begin(), pem.end());
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) {
    why = "TLSCAFile \"" + path + "\" cannot be loaded: no certificate store (" +
          Hex(GetLastError()) + ")";
    return false;
  }
  int loaded = 0;
  std::vector<BYTE> der;
  for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    std::size_t end = text.find(kEnd, at);
    if (end == std::string::npos) {
      why = "TLSCAFile \"" + path + "\" cannot be loaded: certificate " +
            std::to_string(loaded + 1) + " has no end";
      return false;
    }
    end += sizeof kEnd - 1;
    const char* block = text.data() + at;
    auto blockLength = static_cast<DWORD>(end - at);
    DWORD size = 0;
    bool decoded = CryptStringToBinaryA(block, blockLength, CRYPT_STRING_BASE64HEADER, nullptr,
                                        &size, nullptr, nullptr) != 0;
    if (decoded) {
      der.resize(size);
      decoded = CryptStringToBinaryA(block, blockLength, CRYPT_STRING_BASE64HEADER, der.data(),
                                     &size, nullptr, nullptr) != 0;
    }
    if (!decoded || !CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING, der.data(),
                                                      size, CERT_STORE_ADD_ALWAYS, nullptr)) {
      why = "TLSCAFile \"" + path + "\" cannot be loaded: certificate " +
            std::to_string(loaded + 1) + " is not a valid certificate";
      return false;
    }
    ++loaded;
    at = end;
  }
  if (loaded == 0) {
    why = "TLSCAFile \"" + path + "\" cannot be loaded: no PEM certificate in it";
    return false;
  }
  // The engine's configuration ends at hExclusiveTrustedPeople: wine's crypt32 takes that
  // size (and the one before the exclusive roots, which would ignore them), not the later
  // one with dwExclusiveFlags; every Windows since 7 takes it too.
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = static_cast<DWORD>(offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) +
                                     sizeof config.hExclusiveTrustedPeople);
  config.hExclusiveRoot = store.Get();
  config.dwUrlRetrievalTimeout = 1;
  HCERTCHAINENGINE made = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &made)) {
    why = "TLSCAFile \"" + path + "\" cannot be loaded: no chain engine for it (" +
          Hex(GetLastError()) + ")";
    return false;
  }
  engine.Reset(made);
  roots = std::move(store);
  return true;
}

bool ParseServerName(const std::string& text, ServerName& name) {
  name = ServerName{};
  if (text.empty()) return false;
  name.text = text;
  name.wide = Wide(text);
  std::string bare = text;
  // An IPv6 address may come in brackets, as in a URL.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  if (inet_pton(AF_INET, bare.c_str(), name.address) == 1) {
    name.addressLength = 4;
  } else if (inet_pton(AF_INET6, bare.c_str(), name.address) == 1) {
    name.addressLength = 16;
  }
  return true;
}

bool CertificateNamesAddress(PCCERT_CONTEXT certificate, const ServerName& name) {
  if (name.addressLength == 0) return false;
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size)) {
    return false;
  }
  bool named = false;
  for (DWORD i = 0; i < names->cAltEntry && !named; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    named = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == name.addressLength &&
            std::memcmp(entry.IPAddress.pbData, name.address, name.addressLength) == 0;
  }
  LocalFree(names);
  return named;
}

std::string ChainRefusal(DWORD errorStatus) {
  if (errorStatus & CERT_TRUST_IS_NOT_TIME_VALID) return kTlsCertificateExpired;
  if (errorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return kTlsUnknownAuthority;
  }
  return std::string(kTlsHandshakeFailed) + ": certificate chain not valid (status " +
         Hex(errorStatus) + ")";
}

bool VerifyServer(PCCERT_CONTEXT server, HCERTCHAINENGINE engine, const ServerName& name,
                  std::string& why) {
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // Only what is at hand: no fetch of missing intermediates, which would wait on the
  // network beyond the handshake's bound.
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(engine, server, nullptr, server->hCertStore, &para,
                               CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &built)) {
    why = std::string(kTlsHandshakeFailed) + ": no certificate chain (" + Hex(GetLastError()) + ")";
    return false;
  }
  Chain chain(built);
  // Any error bit is a refusal: a chain to another CA does not always come back as an
  // untrusted root.
  if (DWORD status = chain.Get()->TrustStatus.dwErrorStatus; status != 0) {
    why = ChainRefusal(status);
    return false;
  }
  const bool byAddress = name.addressLength != 0;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // An address is looked for among the IP names below: the policy matches DNS names only.
  ssl.fdwChecks = byAddress ? kIgnoreName : 0;
  ssl.pwszServerName = byAddress ? nullptr : const_cast<wchar_t*>(name.wide.c_str());
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof policyPara;
  policyPara.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS policy{};
  policy.cbSize = sizeof policy;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Get(), &policyPara, &policy)) {
    why = std::string(kTlsHandshakeFailed) + ": chain policy not checked (" + Hex(GetLastError()) +
          ")";
    return false;
  }
  const std::string mismatch = std::string(kTlsNameMismatch) + ": expected " + name.text;
  if (policy.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
    why = mismatch;
    return false;
  }
  if (policy.dwError == static_cast<DWORD>(CERT_E_EXPIRED)) {
    why = kTlsCertificateExpired;
    return false;
  }
  if (policy.dwError == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) ||
      policy.dwError == static_cast<DWORD>(CERT_E_CHAINING)) {
    why = kTlsUnknownAuthority;
    return false;
  }
  if (policy.dwError != 0) {
    why = std::string(kTlsHandshakeFailed) + ": certificate refused (" + Hex(policy.dwError) + ")";
    return false;
  }
  if (byAddress && !CertificateNamesAddress(server, name)) {
    why = mismatch;
    return false;
  }
  return true;
}

namespace {

struct StatusRow {
  SECURITY_STATUS status;
  const char* reason;  // a reason of tls_session.h, or the words after kTlsHandshakeFailed
  bool whole;          // `reason` is the whole reason
};

constexpr StatusRow kStatusRows[] = {
    {SEC_E_CERT_EXPIRED, kTlsCertificateExpired, true},
    {SEC_E_UNTRUSTED_ROOT, kTlsUnknownAuthority, true},
    {SEC_E_ILLEGAL_MESSAGE, "the server refused the handshake or sent what is not TLS", false},
    {SEC_E_INVALID_TOKEN, "malformed TLS message", false},
    {SEC_E_ALGORITHM_MISMATCH, "no protocol version or cipher in common with the server", false},
    {SEC_E_UNSUPPORTED_FUNCTION, "protocol version not supported", false},
    {SEC_E_MESSAGE_ALTERED, "a record failed its integrity check", false},
    {SEC_E_DECRYPT_FAILURE, "a record cannot be decrypted", false},
    {SEC_E_NO_CREDENTIALS, "the client certificate cannot be used", false},
    {SEC_E_UNKNOWN_CREDENTIALS, "the client certificate cannot be used", false},
    {SEC_E_CERT_UNKNOWN, "a certificate cannot be used", false},
    {SEC_E_CERT_WRONG_USAGE, "a certificate is not for this use", false},
    {SEC_E_CONTEXT_EXPIRED, "the session has ended", false},
    // Wine's Schannel also gives this for an alert from the server, such as the one for a
    // client certificate it requires and did not get.
    {SEC_E_INTERNAL_ERROR,
     "the system's TLS broke the handshake off (an internal error or an alert from the server)",
     false},
    {SEC_E_INSUFFICIENT_MEMORY, "out of memory", false},
};

}  // namespace

std::string StatusReason(SECURITY_STATUS status) {
  for (const StatusRow& row : kStatusRows) {
    if (row.status != status) continue;
    if (row.whole) return row.reason;
    return std::string(kTlsHandshakeFailed) + ": " + row.reason + " (" +
           Hex(static_cast<unsigned long>(status)) + ")";
  }
  return std::string(kTlsHandshakeFailed) + ": system TLS error " +
         Hex(static_cast<unsigned long>(status));
}

}  // namespace zuka::schannel
