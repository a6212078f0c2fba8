// The files of a Schannel context: reading them, and the client's certificate
// with its key, from a PKCS#12 file or from a PEM certificate and RSA key
// (tls_schannel.h).  Either way the key goes to a key container of the user,
// which the context deletes when it goes.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tls_schannel.h"

namespace zuka::schannel {

namespace {

// A CA bundle or a PKCS#12 file is a few KiB; a bigger one is not read.
constexpr long kMaxFileBytes = 4L << 20;

struct FileTraits {
  using Native = FILE*;
  static Native Invalid() { return nullptr; }
  static void Release(Native file) { std::fclose(file); }
};
using File = skribzuka::ScopedHandle<FileTraits>;

// Wipes the bytes in place, in a way the compiler keeps.
template <class Container>
void Wipe(Container& bytes) {
  if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size() * sizeof bytes[0]);
}

// What CryptDecodeObjectEx allocated, wiped (it may be a key) and freed.
struct DecodedTraits {
  using Native = std::pair<void*, DWORD>;
  static Native Invalid() { return {nullptr, 0}; }
  static void Release(Native decoded) {
    SecureZeroMemory(decoded.first, decoded.second);
    LocalFree(decoded.first);
  }
};
using Decoded = skribzuka::ScopedHandle<DecodedTraits>;

Decoded Decode(LPCSTR type, const BYTE* der, std::size_t size) {
  void* decoded = nullptr;
  DWORD decodedSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, der,
                           static_cast<DWORD>(size), CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                           &decodedSize)) {
    return Decoded();
  }
  return Decoded({decoded, decodedSize});
}

struct ProviderTraits {
  using Native = HCRYPTPROV;
  static Native Invalid() { return 0; }
  static void Release(Native provider) { CryptReleaseContext(provider, 0); }
};
using Provider = skribzuka::ScopedHandle<ProviderTraits>;

struct KeyTraits {
  using Native = HCRYPTKEY;
  static Native Invalid() { return 0; }
  static void Release(Native key) { CryptDestroyKey(key); }
};
using Key = skribzuka::ScopedHandle<KeyTraits>;

// The DER bytes of the first PEM block labelled `label` in `text`; empty when there is none
// or it does not decode.
std::vector<BYTE> PemBlock(const std::string& text, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  std::size_t at = text.find(begin);
  std::size_t stop = at == std::string::npos ? at : text.find(end, at);
  if (stop == std::string::npos) return {};
  stop += end.size();
  const auto length = static_cast<DWORD>(stop - at);
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data() + at, length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(text.data() + at, length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                            nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

// One DER element: its tag and contents, within [at, end); `at` moves past it.  False when
// it does not fit.
bool ReadElement(const BYTE*& at, const BYTE* end, BYTE& tag, const BYTE*& contents,
                 std::size_t& size) {
  if (end - at < 2) return false;
  tag = *at++;
  std::size_t length = *at++;
  if (length & 0x80) {
    std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 3 || static_cast<std::size_t>(end - at) < bytes) return false;
    length = 0;
    while (bytes-- > 0) length = (length << 8) | *at++;
  }
  if (static_cast<std::size_t>(end - at) < length) return false;
  contents = at;
  size = length;
  at += length;
  return true;
}

// The RSA key (PKCS#1) inside a PKCS#8 private key, which CryptoAPI on wine does not
// unwrap: SEQUENCE { INTEGER version, SEQUENCE { OID rsaEncryption, ... }, OCTET STRING }.
bool RsaKeyOfPkcs8(const std::vector<BYTE>& der, const BYTE*& rsa, std::size_t& rsaSize) {
  static constexpr BYTE kRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
  const BYTE* at = der.data();
  BYTE tag = 0;
  const BYTE* contents = nullptr;
  std::size_t size = 0;
  if (!ReadElement(at, der.data() + der.size(), tag, contents, size) || tag != 0x30) return false;
  const BYTE* end = contents + size;
  at = contents;
  if (!ReadElement(at, end, tag, contents, size) || tag != 0x02) return false;
  if (!ReadElement(at, end, tag, contents, size) || tag != 0x30) return false;
  const BYTE* algorithm = contents;
  const BYTE* oid = nullptr;
  std::size_t oidSize = 0;
  if (!ReadElement(algorithm, contents + size, tag, oid, oidSize) || tag != 0x06 ||
      oidSize != sizeof kRsaEncryption || std::memcmp(oid, kRsaEncryption, oidSize) != 0) {
    return false;
  }
  if (!ReadElement(at, end, tag, contents, size) || tag != 0x04) return false;
  rsa = contents;
  rsaSize = size;
  return true;
}

// The provider the PEM keys go to: RSA with the SHA-2 hashes that TLS 1.2 signs with.
constexpr DWORD kProviderType = PROV_RSA_AES;
const wchar_t* const kProviderName = MS_ENH_RSA_AES_PROV_W;

}  // namespace

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

bool ReadWholeFile(const std::string& path, const char* what, std::vector<char>& bytes,
                   std::string& why) {
  File file(_wfopen(Wide(path).c_str(), L"rb"));
  if (!file) {
    why = std::string(what) + " \"" + path + "\" cannot be loaded: " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  char block[4096];
  for (;;) {
    std::size_t got = std::fread(block, 1, sizeof block, file.Get());
    if (got == 0) break;
    if (static_cast<long>(bytes.size() + got) > kMaxFileBytes) {
      why = std::string(what) + " \"" + path + "\" cannot be loaded: larger than 4 MiB";
      return false;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
  if (std::ferror(file.Get())) {
    why = std::string(what) + " \"" + path + "\" cannot be loaded: cannot be read";
    return false;
  }
  return true;
}

std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", value);
  return text;
}

KeyContainer::~KeyContainer() {
  if (container_.empty()) return;
  HCRYPTPROV provider = 0;
  // With CRYPT_DELETEKEYSET the container goes and no handle is returned.
  CryptAcquireContextW(&provider, container_.c_str(),
                       provider_.empty() ? nullptr : provider_.c_str(), type_,
                       CRYPT_DELETEKEYSET | (flags_ & CRYPT_MACHINE_KEYSET));
}

bool KeyContainer::Create(HCRYPTPROV& provider) {
  // A name of this process's own, so that no other key is taken or deleted.
  static std::atomic<unsigned> made{0};
  container_ = L"zuka-tls-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++made);
  provider_ = kProviderName;
  type_ = kProviderType;
  flags_ = 0;
  if (!CryptAcquireContextW(&provider, container_.c_str(), provider_.c_str(), type_,
                            CRYPT_NEWKEYSET)) {
    container_.clear();
    return false;
  }
  return true;
}

void KeyContainer::Adopt(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    return;
  }
  std::vector<BYTE> bytes(size);
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, bytes.data(),
                                         &size)) {
    return;
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(bytes.data());
  // A key of a CNG provider (type 0) is not in a container of this kind.
  if (info->pwszContainerName == nullptr || info->dwProvType == 0) return;
  container_ = info->pwszContainerName;
  provider_ = info->pwszProvName == nullptr ? L"" : info->pwszProvName;
  type_ = info->dwProvType;
  flags_ = info->dwFlags;
}

bool LoadClientCertificate(const std::string& path, const std::string& password, Store& store,
                           KeyContainer& key, Certificate& certificate, std::string& why) {
  std::vector<char> bytes;
  if (!ReadWholeFile(path, "TLSPFXFile", bytes, why)) return false;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  if (!PFXIsPFXBlob(&blob)) {
    why = "TLSPFXFile \"" + path + "\" cannot be loaded: not a PKCS#12 file";
    return false;
  }
  std::wstring widePassword = Wide(password);
  // The key goes to a container of the user, which Schannel (working in another process on
  // Windows) can reach, unlike a key kept in this process's memory only; the context
  // deletes the container when it goes.
  HCERTSTORE imported = PFXImportCertStore(&blob, widePassword.c_str(), CRYPT_USER_KEYSET);
  DWORD error = GetLastError();
  Wipe(widePassword);
  if (imported == nullptr) {
    why = "TLSPFXFile \"" + path + "\" cannot be loaded: " +
          (error == ERROR_INVALID_PASSWORD ? std::string("wrong password (ZUKA_TLS_PFX_PASSWORD)")
                                           : "cannot be imported (" + Hex(error) + ")");
    return false;
  }
  Store held(imported);
  PCCERT_CONTEXT found = nullptr;
  while ((found = CertEnumCertificatesInStore(held.Get(), found)) != nullptr) {
    DWORD size = 0;
    if (CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      // The enumeration gives back the context it is handed; this one is kept.
      certificate.Reset(CertDuplicateCertificateContext(found));
      CertFreeCertificateContext(found);
      key.Adopt(certificate.Get());
      store = std::move(held);
      return true;
    }
  }
  why = "TLSPFXFile \"" + path + "\" cannot be loaded: no certificate with its private key in it";
  return false;
}

bool LoadPemClientCertificate(const std::string& certPath, const std::string& keyPath, Store& store,
                              KeyContainer& key, Certificate& certificate, std::string& why) {
  std::vector<char> bytes;
  if (!ReadWholeFile(certPath, "TLSCertFile", bytes, why)) return false;
  std::vector<BYTE> der = PemBlock(std::string(bytes.begin(), bytes.end()), "CERTIFICATE");
  Store held(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  PCCERT_CONTEXT added = nullptr;
  if (der.empty() || !held ||
      !CertAddEncodedCertificateToStore(held.Get(), X509_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                        &added)) {
    why = "TLSCertFile \"" + certPath + "\" cannot be loaded: no PEM certificate in it";
    return false;
  }
  Certificate loaded(added);

  if (!ReadWholeFile(keyPath, "TLSKeyFile", bytes, why)) return false;
  std::string text(bytes.begin(), bytes.end());
  Wipe(bytes);
  // PKCS#8 (what openssl writes today) around the RSA key, or the RSA key (PKCS#1) alone.
  std::vector<BYTE> keyDer = PemBlock(text, "PRIVATE KEY");
  const BYTE* rsa = nullptr;
  std::size_t rsaSize = 0;
  if (!keyDer.empty()) {
    if (!RsaKeyOfPkcs8(keyDer, rsa, rsaSize)) {
      rsaSize = 0;
      why = "TLSKeyFile \"" + keyPath +
            "\" cannot be loaded: not an RSA key; give other keys in TLSPFXFile";
    }
  } else {
    keyDer = PemBlock(text, "RSA PRIVATE KEY");
    rsa = keyDer.data();
    rsaSize = keyDer.size();
    if (keyDer.empty()) {
      why = "TLSKeyFile " + keyPath +
            (text.find("ENCRYPTED") != std::string::npos
                 ? ": an encrypted key is not read; give it in TLSPFXFile"
                 : ": no PEM private key in it");
    }
  }
  Wipe(text);
  Decoded blob;
  if (rsaSize > 0) blob = Decode(PKCS_RSA_PRIVATE_KEY, rsa, rsaSize);
  Wipe(keyDer);
  if (!blob) {
    if (rsaSize > 0)
      why = "TLSKeyFile \"" + keyPath + "\" cannot be loaded: the RSA key cannot be read";
    return false;
  }

  HCRYPTPROV made = 0;
  if (!key.Create(made)) {
    why = "TLSKeyFile \"" + keyPath + "\" cannot be loaded: no key container for it (" +
          Hex(GetLastError()) + ")";
    return false;
  }
  Provider provider(made);
  HCRYPTKEY imported = 0;
  if (!CryptImportKey(provider.Get(), static_cast<const BYTE*>(blob.Get().first), blob.Get().second,
                      0, 0, &imported)) {
    why = "TLSKeyFile \"" + keyPath + "\" cannot be loaded: the key cannot be imported (" +
          Hex(GetLastError()) + ")";
    return false;
  }
  Key importedKey(imported);
  // The key must be the certificate's: Schannel would only fail in the handshake.
  DWORD size = 0;
  std::vector<BYTE> publicKey;
  bool matches = CryptExportPublicKeyInfo(provider.Get(), AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                          nullptr, &size) != 0;
  if (matches) {
    publicKey.resize(size);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicKey.data());
    matches =
        CryptExportPublicKeyInfo(provider.Get(), AT_KEYEXCHANGE, X509_ASN_ENCODING, info, &size) &&
        CertComparePublicKeyInfo(X509_ASN_ENCODING, &loaded.Get()->pCertInfo->SubjectPublicKeyInfo,
                                 info);
  }
  if (!matches) {
    why = "TLSKeyFile \"" + keyPath + "\" cannot be loaded: not the key of TLSCertFile " + certPath;
    return false;
  }
  std::wstring container = key.Name();
  std::wstring providerName = kProviderName;
  CRYPT_KEY_PROV_INFO where{};
  where.pwszContainerName = container.data();
  where.pwszProvName = providerName.data();
  where.dwProvType = kProviderType;
  where.dwKeySpec = AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(loaded.Get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &where)) {
    why = "TLSCertFile \"" + certPath + "\" cannot be loaded: the key cannot be attached (" +
          Hex(GetLastError()) + ")";
    return false;
  }
  certificate = std::move(loaded);
  store = std::move(held);
  return true;
}

}  // namespace zuka::schannel
