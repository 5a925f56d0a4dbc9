// The private FreeTDS configuration and the trust bundle of a connect.

#include "ambrova/client_config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ambrova/ambrova.hpp"

namespace ambrova {

namespace {

constexpr std::string_view config_variable = "FREETDSCONF";
constexpr std::string_view config_file_name = "freetds.conf";

std::unexpected<common::Error> connect_failed() {
  return common::fail(
      "Не удалось подключиться к Microsoft SQL Server. Проверьте адрес, пароль и сертификат TLS");
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

bool append_pem(X509* cert, std::string& out) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return false;
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0) return false;
  out.append(data, static_cast<std::size_t>(size));
  return true;
}

// Every certificate of a PEM text, written again as PEM; nothing when a
// block does not parse or there is none.
std::optional<std::string> pem_certificates(std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  std::string out;
  while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (!append_pem(cert.get(), out)) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One DER certificate filling the whole text, as PEM.
std::optional<std::string> der_certificate(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = data + bytes.size();
  X509Ptr cert{d2i_X509(nullptr, &data, static_cast<long>(bytes.size()))};
  if (!cert || data != end) return std::nullopt;
  std::string out;
  if (!append_pem(cert.get(), out)) return std::nullopt;
  return out;
}

std::optional<std::string> ca_certificates(const std::string& path) {
  auto bytes = read_whole(path);
  if (!bytes) return std::nullopt;
  if (bytes->find("-----BEGIN") != std::string::npos) return pem_certificates(*bytes);
  return der_certificate(*bytes);
}

std::string section_text(std::string_view name, const config::Settings& settings,
                         const std::filesystem::path& bundle) {
  return fmt::format(
      "[{}]\n"
      "\thost = {}\n"
      "\tport = {}\n"
      "\ttds version = 7.4\n"
      "\tencryption = require\n"
      "\tca file = {}\n"
      "\tcheck certificate hostname = yes\n",
      name, settings.sql_host, settings.sql_port, bundle.string());
}

// The host goes into a line of the configuration file: it must be one
// token there, with no line break and no comment character.
bool fits_config_line(std::string_view host) {
  for (unsigned char c : host) {
    if (c < 0x21 || c == 0x7f || c == ';' || c == '#') return false;
  }
  return !host.empty();
}

// The client reads its configuration in lines of at most 255 bytes; the rest
// of a longer line would be read as a line of its own, and a host ending in
// "[name]" would then start a section that takes over the port, the
// encryption and the trust settings below it.
bool fits_reader_lines(std::string_view text) {
  constexpr std::size_t longest_line = 255;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    if (end - begin > longest_line) return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace

common::Status use_private_client_config(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return common::os_failure(error.value());
  if (::chmod(folder.c_str(), 0700) != 0) return common::os_failure(errno);
  const auto file = folder / config_file_name;
  if (::setenv(std::string(config_variable).c_str(), file.c_str(), 1) != 0) {
    return common::os_failure(errno);
  }
  return {};
}

std::optional<std::filesystem::path> client_config_file() {
  const char* value = std::getenv(std::string(config_variable).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

common::Result<std::string> trust_bundle(const std::filesystem::path& roots,
                                         const std::string& ca_file) {
  std::string bundle = read_whole(roots).value_or(std::string{});
  if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  if (ca_file.empty()) return bundle;
  auto extra = ca_certificates(ca_file);
  if (!extra) return connect_failed();
  bundle += *extra;
  return bundle;
}

common::Result<std::unique_ptr<ClientSection>> write_client_section(
    const std::filesystem::path& config_file, const config::Settings& settings,
    std::string_view bundle) {
  if (!fits_config_line(settings.sql_host)) return connect_failed();
  const auto folder = config_file.parent_path();
  auto bundle_file = platform::create_temp_file(folder);
  if (!bundle_file || !platform::write_all(bundle_file->fd(), bundle)) return connect_failed();
  auto section = std::make_unique<ClientSection>(
      ClientSection{"tarvik-" + platform::random_alnum(12), std::move(*bundle_file)});

  auto config = platform::create_temp_file(folder);
  if (!config) return connect_failed();
  const auto text = section_text(section->name, settings, section->bundle.path());
  if (!fits_reader_lines(text)) return connect_failed();
  if (!platform::write_all(config->fd(), text) || !config->commit_over(config_file)) {
    return connect_failed();
  }
  return section;
}

}  // namespace ambrova
