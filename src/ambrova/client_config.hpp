#pragma once
// The SQL Server client's configuration and trust. The driver reaches the
// server only through the relay (relay.hpp): its configuration file names one
// section per connect, called by the host as typed (the login carries that
// name) and pointing at the relay; the relay checks the server's certificate
// with a TLS context built from the system's roots plus the user's CA file.
// Internal to the ambrova module.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/config.hpp"
#include "common/deadline.hpp"

namespace ambrova {

inline constexpr std::string_view system_roots_file = "/etc/ssl/certs/ca-certificates.crt";
// A CA bundle is a few hundred KiB at most; a longer file is not one.
inline constexpr std::size_t longest_ca_file = 1 << 20;

// The certificates to trust as one PEM text: the roots file as it is, then
// every certificate of `ca_file` (PEM or DER, found by content) when the
// path is not empty. Nothing when the CA file is missing, longer than
// `longest_ca_file` or holds no certificate.
common::Result<std::string> trust_bundle(const std::filesystem::path& roots,
                                         const std::string& ca_file);

// A client TLS context trusting the certificates of trust_bundle(roots,
// ca_file) (lazy_trust_context), built once per choice of files: it is kept
// while the paths and the identity (device, inode, size, change time) of both
// files stay the same.
common::Result<std::shared_ptr<SSL_CTX>> trust_context(const std::filesystem::path& roots,
                                                        const std::string& ca_file);
// The same with the system's roots.
common::Result<std::shared_ptr<SSL_CTX>> trust_context(const std::string& ca_file);

// The configuration file set by use_private_client_config, or nothing.
std::optional<std::filesystem::path> client_config_file();

// The turn of one connect at the configuration file: from writing its
// section until the driver has read it (it connected to the relay, or its
// connect returned). Released once, by either, from any thread.
class ConfigTurn {
 public:
  // Waits for the turn until the deadline; nothing when it did not come.
  static std::shared_ptr<ConfigTurn> take(const common::Deadline& until);
  ConfigTurn(const ConfigTurn&) = delete;
  ConfigTurn& operator=(const ConfigTurn&) = delete;
  ~ConfigTurn() { release(); }
  void release();

 private:
  ConfigTurn() = default;
  std::atomic<bool> held_ = true;
};

// Whether the host can name a section: one token of the header line, with
// no line break, comment character or bracket, and a line the client reads whole.
bool fits_section_name(std::string_view host);

// Replaces the configuration file with one section named by the host as
// typed: address 127.0.0.1 and the relay's port, TDS 7.4, no encryption of
// the driver's own (the relay encrypts). Refuses a host that does not fit.
common::Status write_client_section(const std::filesystem::path& config_file,
                                    std::string_view host, std::uint16_t relay_port);

}  // namespace ambrova
