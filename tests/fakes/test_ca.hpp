#pragma once
// A certificate authority made at test start-up, and server certificates it
// signs, as PEM texts. Nothing is read from or written to the system's stores.

#include <filesystem>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace fakes {

struct CertifiedKey {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  // A new self-signed CA with the given common name.
  explicit TestCa(const std::string& common_name = "Tarvik Test CA");

  [[nodiscard]] const std::string& cert_pem() const { return ca_.cert_pem; }
  // The CA certificate in DER form, for tests of CA files that are not PEM.
  [[nodiscard]] std::string cert_der() const;

  // A server certificate for the host names (DNS names; "127.0.0.1" and "::1"
  // become IP addresses), valid from an hour ago for a day.
  [[nodiscard]] CertifiedKey issue(const std::vector<std::string>& hosts) const;

  struct Leaf {
    std::vector<std::string> hosts;
    bool rsa_key = false;  // a 2048-bit RSA key instead of P-256
    // The first host as the subject's common name alone, with no alternative
    // names (what SQL Server makes for itself).
    bool common_name_only = false;
  };
  [[nodiscard]] CertifiedKey issue(const Leaf& leaf) const;

  // Writes the CA certificate to a file and returns its path.
  std::filesystem::path write_cert(const std::filesystem::path& path) const;

 private:
  CertifiedKey ca_;
};

// The key exchange group a server's connection took, as OpenSSL names it
// ("x25519", "secp256r1"); empty when it took none.
std::string negotiated_group(const SSL& ssl);

}  // namespace fakes
