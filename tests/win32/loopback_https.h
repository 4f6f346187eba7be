#pragma once
// The loopback HTTPS servers that scripts/test-win32 starts (tests/support/https_server.py)
// and the trust of their test CA. The client under test is the product's, certificate
// checks and all: only the Wine prefix's root store of the user is set up for the tests.

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace nerolan::testing {

// The port named by an environment variable of scripts/test-win32; 0 when it is not set.
inline std::uint16_t fixture_port(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? 0 : static_cast<std::uint16_t>(std::atoi(value));
}

// Serves with a certificate of the test CA; tests/support/https_server.py lists its routes.
inline std::uint16_t trusted_https_port() { return fixture_port("NEROLAN_TEST_HTTPS_PORT"); }
// The same routes with a certificate of a CA nobody trusts.
inline std::uint16_t untrusted_https_port() { return fixture_port("NEROLAN_TEST_UNTRUSTED_HTTPS_PORT"); }

// Adds the test CA (a PEM file named by NEROLAN_TEST_CA_FILE) to the user's root store.
inline void trust_test_ca() {
  const char* file = std::getenv("NEROLAN_TEST_CA_FILE");
  if (file == nullptr) throw std::runtime_error("NEROLAN_TEST_CA_FILE is not set");
  std::ifstream in(file, std::ios::binary);
  const std::string pem(std::istreambuf_iterator<char>(in), {});
  DWORD size = 0;
  if (pem.empty() ||
      !::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    throw std::runtime_error(std::string("cannot read the test CA ") + file);
  std::string der(size, '\0');
  ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                         nullptr, nullptr);
  HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (root == nullptr) throw std::runtime_error("cannot open the root store");
  const BOOL added = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<BYTE*>(der.data()),
                                                        size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  ::CertCloseStore(root, 0);
  if (!added) throw std::runtime_error("cannot add the test CA to the root store");
}

}  // namespace nerolan::testing
