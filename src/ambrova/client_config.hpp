#pragma once
// The SQL Server client's configuration: FreeTDS takes the CA file and the
// host-name check only from a section of its configuration file, so every
// connect writes its own section there, naming a PEM bundle of the system's
// roots plus the user's CA file. Internal to the ambrova module.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/config.hpp"
#include "platform/files.hpp"

namespace ambrova {

inline constexpr std::string_view system_roots_file = "/etc/ssl/certs/ca-certificates.crt";

// The certificates to trust as one PEM text: the roots file as it is, then
// every certificate of `ca_file` (PEM or DER, found by content) when the
// path is not empty. Nothing when the CA file is missing or holds no
// certificate.
common::Result<std::string> trust_bundle(const std::filesystem::path& roots,
                                         const std::string& ca_file);

// One connect's section of the configuration file; its bundle file is
// deleted when the section is dropped.
struct ClientSection {
  std::string name;
  platform::TempFile bundle;
};

// The configuration file set by use_private_client_config, or nothing.
std::optional<std::filesystem::path> client_config_file();

// Writes the bundle into the configuration file's folder and replaces the
// file with one section for this connect: the settings' host and port, TDS
// 7.4, encryption required, the bundle as CA file and the host-name check.
common::Result<std::unique_ptr<ClientSection>> write_client_section(
    const std::filesystem::path& config_file, const config::Settings& settings,
    std::string_view bundle);

}  // namespace ambrova
