// The private FreeTDS configuration and the trust bundle of a connect.

#include "ambrova/client_config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "ambrova/ambrova.hpp"
#include "ambrova/trust_store.hpp"
#include "platform/files.hpp"

namespace ambrova {

namespace {

constexpr std::string_view config_variable = "FREETDSCONF";
// Variables that the drivers read on their own, past any configuration of
// ours: where the SQL Server client connects (TDSHOST, TDSPORT, around the
// relay), its protocol (TDSVER), another configuration file (FREETDS), logs
// of the statements and of the configuration (TDSDUMP, TDSDUMPCONFIG), and
// the TLS secrets that libcurl would log for the service connection
// (SSLKEYLOGFILE).
constexpr std::array<const char*, 7> steering_variables = {
    "TDSHOST", "TDSPORT", "TDSVER", "TDSDUMP", "TDSDUMPCONFIG", "FREETDS", "SSLKEYLOGFILE",
};
constexpr std::string_view config_file_name = "freetds.conf";
// Where the program's private folders are made: "tarvik-sql-" and the six
// characters mkdtemp puts in place of "XXXXXX".
constexpr std::string_view private_parent = "/tmp";
constexpr std::string_view private_prefix = "tarvik-sql-";

std::unexpected<common::Error> connect_failed() {
  return common::fail(
      "Не удалось подключиться к Microsoft SQL Server. Проверьте адрес, пароль и сертификат TLS");
}

// The whole file, or nothing when it cannot be read or is longer than
// `longest`. Opened without blocking, so that a FIFO reads as empty, and read
// in slices, so that an endless device such as /dev/zero stops at the bound.
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::size_t longest) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  std::string bytes;
  std::array<char, 65536> slice{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), slice.data(), slice.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > longest) return std::nullopt;
    bytes.append(slice.data(), static_cast<std::size_t>(n));
  }
}

// The system's roots are their own bound: the file is the system's, not the user's.
constexpr std::size_t longest_roots_file = std::size_t{64} << 20;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The certificate as PEM; one read from a "TRUSTED CERTIFICATE" block keeps
// its trust settings and its block name.
bool append_pem(X509* cert, std::string& out) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return false;
  const bool trusted = X509_trusted(cert) != 0;
  if ((trusted ? PEM_write_bio_X509_AUX(bio.get(), cert) : PEM_write_bio_X509(bio.get(), cert)) != 1) {
    return false;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0) return false;
  out.append(data, static_cast<std::size_t>(size));
  return true;
}

// Every certificate of a PEM text ("CERTIFICATE", "X509 CERTIFICATE" and
// "TRUSTED CERTIFICATE" blocks), written again as PEM; nothing when a block
// does not parse or there is none.
std::optional<std::string> pem_certificates(std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  std::string out;
  while (X509Ptr cert{PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)}) {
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
  auto bytes = read_bounded(path, longest_ca_file);
  if (!bytes) return std::nullopt;
  if (bytes->find("-----BEGIN") != std::string::npos) return pem_certificates(*bytes);
  return der_certificate(*bytes);
}

// Packets of 16,383 bytes, the largest a server takes on an encrypted
// connection, carry a large answer in a quarter of the reads the default
// 4,096 bytes need.
std::string section_text(std::string_view host, std::uint16_t relay_port) {
  return fmt::format(
      "[{}]\n"
      "\thost = 127.0.0.1\n"
      "\tport = {}\n"
      "\ttds version = 7.4\n"
      "\tencryption = off\n"
      "\tinitial block size = 16383\n",
      host, relay_port);
}

// The host names the section: it must be one token of the header line,
// with no line break, no comment character and no bracket.
bool fits_config_line(std::string_view host) {
  for (unsigned char c : host) {
    if (c < 0x21 || c == 0x7f || c == ';' || c == '#' || c == '[' || c == ']') return false;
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

// The configuration file is the process's one: a connect holds the turn
// while the driver may read it, so that no other connect replaces its section
// in between (the driver would then take the name for a server of its own).
std::counting_semaphore<1>& config_turns() {
  static std::counting_semaphore<1> turns(1);
  return turns;
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_ctim.tv_sec,
                      info.st_ctim.tv_nsec};
}

struct TrustKey {
  std::filesystem::path roots_file;
  std::string ca_file;
  std::optional<FileIdentity> roots;
  std::optional<FileIdentity> ca;
  bool operator==(const TrustKey&) const = default;
};

// The context of the last CA-file choice. Reading the system's roots costs
// milliseconds; a change of either file (or of the choice) builds it again.
struct TrustCache {
  std::mutex mutex;
  TrustKey key;
  std::shared_ptr<SSL_CTX> context;
};

TrustCache& trust_cache() {
  static TrustCache cache;
  return cache;
}

}  // namespace

common::Status use_private_client_config(const std::filesystem::path& folder) {
  for (const char* name : steering_variables) {
    if (::unsetenv(name) != 0) return common::os_failure(errno);
  }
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

PrivateClientConfig::~PrivateClientConfig() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

namespace {

bool is_private_folder_name(std::string_view name) {
  return name.size() == private_prefix.size() + 6 && name.starts_with(private_prefix);
}

// The new folder's flock, taken while `path` still names the folder made: a
// clean-up of another run may take it away between mkdtemp and the lock
// (ENOENT then, and a new name is tried).
std::expected<platform::UniqueFd, int> lock_new_folder(const std::filesystem::path& path) {
  auto folder = platform::open_folder(AT_FDCWD, path);
  if (!folder) return std::unexpected(folder.error());
  if (::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(errno == EWOULDBLOCK ? ENOENT : errno);
  }
  struct stat held {};
  struct stat named {};
  if (::fstat(folder->get(), &held) != 0) return std::unexpected(errno);
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    return std::unexpected(ENOENT);
  }
  return std::move(*folder);
}

common::Result<PrivateClientConfig> make_private_folder() {
  constexpr int attempts = 3;
  int error = ENOENT;
  for (int i = 0; i < attempts && error == ENOENT; ++i) {
    std::string pattern = fmt::format("{}/{}XXXXXX", private_parent, private_prefix);
    if (::mkdtemp(pattern.data()) == nullptr) return common::os_failure(errno);
    auto lock = lock_new_folder(pattern);
    if (lock) return PrivateClientConfig(pattern, std::move(*lock));
    error = lock.error();
    ::rmdir(pattern.c_str());
  }
  return common::os_failure(error);
}

// Removes one stale folder of `parent` when it is this user's and unlocked.
void remove_if_stale(int parent, const std::string& name) {
  auto folder = platform::open_folder(parent, name);
  if (!folder) return;
  struct stat info {};
  if (::fstat(folder->get(), &info) != 0 || info.st_uid != ::geteuid()) return;
  if (::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) return;  // a running program's
  if (!platform::remove_folder_contents(folder->get())) return;
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

common::Result<PrivateClientConfig> use_private_client_config() {
  // Under /tmp, not under the data folder: whatever the home folder, the path
  // stays short. The folder is private (mkdtemp makes it 0700).
  auto owner = make_private_folder();
  if (!owner) return std::unexpected(owner.error());
  if (auto set = use_private_client_config(owner->folder()); !set) {
    return std::unexpected(set.error());
  }
  return std::move(*owner);
}

void remove_stale_client_configs() {
  auto parent = platform::open_folder(AT_FDCWD, private_parent);
  if (!parent) return;
  DIR* listing = ::opendir(std::string(private_parent).c_str());
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_private_folder_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : names) remove_if_stale(parent->get(), name);
}

std::optional<std::filesystem::path> client_config_file() {
  const char* value = std::getenv(std::string(config_variable).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

common::Result<std::string> trust_bundle(const std::filesystem::path& roots,
                                         const std::string& ca_file) {
  std::string bundle = read_bounded(roots, longest_roots_file).value_or(std::string{});
  if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  if (ca_file.empty()) return bundle;
  auto extra = ca_certificates(ca_file);
  if (!extra) return connect_failed();
  bundle += *extra;
  return bundle;
}

bool fits_section_name(std::string_view host) {
  return fits_config_line(host) && fits_reader_lines(section_text(host, 65535));
}

common::Status write_client_section(const std::filesystem::path& config_file,
                                    std::string_view host, std::uint16_t relay_port) {
  if (!fits_section_name(host)) return connect_failed();
  auto config = platform::create_temp_file(config_file.parent_path());
  if (!config) return connect_failed();
  const auto text = section_text(host, relay_port);
  if (!platform::write_all(config->fd(), text) || !config->commit_over(config_file)) {
    return connect_failed();
  }
  return {};
}

std::shared_ptr<ConfigTurn> ConfigTurn::take(const common::Deadline& until) {
  // Short slices, so that a stop request is seen soon.
  while (!until.expired()) {
    const auto slice = std::min(until.at, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    if (config_turns().try_acquire_until(slice)) return std::shared_ptr<ConfigTurn>(new ConfigTurn());
  }
  return nullptr;
}

void ConfigTurn::release() {
  if (held_.exchange(false)) config_turns().release();
}

common::Result<std::shared_ptr<SSL_CTX>> trust_context(const std::filesystem::path& roots,
                                                        const std::string& ca_file) {
  const TrustKey key{roots, ca_file, identity_of(roots),
                     ca_file.empty() ? std::nullopt : identity_of(ca_file)};
  TrustCache& cache = trust_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.context && cache.key == key) return cache.context;
  }
  auto bundle = trust_bundle(roots, ca_file);
  if (!bundle) return std::unexpected(bundle.error());
  auto context = lazy_trust_context(*bundle);
  if (!context) return connect_failed();
  std::lock_guard lock(cache.mutex);
  cache.key = key;
  cache.context = context;
  return context;
}

common::Result<std::shared_ptr<SSL_CTX>> trust_context(const std::string& ca_file) {
  return trust_context(system_roots_file, ca_file);
}

}  // namespace ambrova
