// The files of a Schannel context: reading them, and the client's certificate
// with its key, from a PKCS#12 file or from a PEM certificate and RSA key
// (tls_schannel.h).

#include <cstddef>
#include <cstdio>
#include <string>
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
    why = std::string(what) + " " + path + ": cannot be opened";
    return false;
  }
  bytes.clear();
  char block[4096];
  for (;;) {
    std::size_t got = std::fread(block, 1, sizeof block, file.Get());
    if (got == 0) break;
    if (static_cast<long>(bytes.size() + got) > kMaxFileBytes) {
      why = std::string(what) + " " + path + ": larger than 4 MiB";
      return false;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
  if (std::ferror(file.Get())) {
    why = std::string(what) + " " + path + ": cannot be read";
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
    why = "TLSPFXFile " + path + ": not a PKCS#12 file";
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
    why = "TLSPFXFile " + path +
          (error == ERROR_INVALID_PASSWORD ? std::string(": wrong password (ZUKA_TLS_PFX_PASSWORD)")
                                           : ": cannot be imported (" + Hex(error) + ")");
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
  why = "TLSPFXFile " + path + ": no certificate with its private key in it";
  return false;
}

}  // namespace zuka::schannel
