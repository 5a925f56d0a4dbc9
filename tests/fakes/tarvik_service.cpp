/*
 * Runs an HTTPS server on a local port that plays the service for tests. The constructor issues a
 * certificate, sets up TLS, binds the port and starts the listening thread; the destructor wakes
 * waiting answers before it stops the server. Each GET, POST, PUT or DELETE request ends in
 * handle(), which logs it and then takes the first answer found: a script for its method and path,
 * an added handler, or the built-in account routes. mutex_ guards the log, scripts, handlers, the
 * stop flag, and the account while a built-in route is answered; added handlers run without it.
 */
#include "fakes/tarvik_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "build_values.hpp"

namespace fakes {

namespace {

using common::json::Value;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// The number the connection got with its first request; a connection new to
// the server gets the next one. A connection's port may be taken again once
// it closed, its SSL object never: the number is kept with the object.
std::uint64_t connection_number(const SSL& ssl, std::uint64_t& numbered) {
  // Reserved once for the process, since each call to SSL_get_ex_new_index hands out another slot.
  // The number itself is stored in the slot's pointer, and null means not numbered yet, which is
  // why numbers start at 1. The caller must hold the lock that guards the counter.
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  auto* connection = const_cast<SSL*>(&ssl);
  auto number = reinterpret_cast<std::uintptr_t>(SSL_get_ex_data(connection, slot));
  if (number == 0) {
    number = static_cast<std::uintptr_t>(++numbered);
    SSL_set_ex_data(connection, slot, reinterpret_cast<void*>(number));
  }
  return number;
}

bool use_certificate(SSL_CTX& ctx, const CertifiedKey& key) {
  std::unique_ptr<BIO, BioFree> cert_bio(BIO_new_mem_buf(key.cert_pem.data(), static_cast<int>(key.cert_pem.size())));
  std::unique_ptr<BIO, BioFree> key_bio(BIO_new_mem_buf(key.key_pem.data(), static_cast<int>(key.key_pem.size())));
  X509* cert = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  const bool ok = cert != nullptr && pkey != nullptr && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(&ctx, pkey) == 1;
  // SSL_CTX takes its own references to the certificate and key, so both are released here on
  // success and on failure; freeing null does nothing.
  X509_free(cert);
  EVP_PKEY_free(pkey);
  return ok;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

Value tokens_json(const FakeAccount& account) {
  return Value{{"accessToken", account.access_token},
               {"refreshToken", account.refresh_token},
               {"tokenType", "JWT"},
               {"accessTokenExpiresIn", account.access_expires_in},
               {"refreshTokenExpiresIn", account.refresh_expires_in}};
}

Value default_application_data(std::uint64_t client_id) {
  return Value{
      {"user",
       {{"client",
         {{"clientId", client_id},
          {"useProductCode", false},
          {"clientOrganizations",
           Value::array({{{"id", 5}, {"deleted", false},
                          {"organization", {{"shortName", "ИП Петров"}, {"name", "Петров И. И."}}}}})}}}}},
      {"warehouses", Value::array({{{"id", 9}, {"name", "Склад на Ленина"}, {"clientId", client_id},
                                    {"deleted", false}, {"clientOfWarehouseId", nullptr},
                                    {"service", "NONE"}}})}};
}

// Ends the connection that carries `request` at once: its socket is replaced
// by /dev/null, so the client sees the connection close before any byte of an
// answer and what the server writes afterwards goes nowhere.
void vanish(const httplib::Request& request) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    // The client may live in this process too, with the same two ports swapped. With the server on
    // 40000 and the client on 50000, the end whose local port is 40000 is the one to cut.
    if (ntohs(local.sin_port) != request.local_port || ntohs(peer.sin_port) != request.remote_port) {
      continue;
    }
    // dup2 swaps the file behind the descriptor and keeps its number taken. With a plain close,
    // another thread could get that number for a new file, and the server's later writes and close
    // would hit it.
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) throw std::runtime_error("fake Tarvik service: no /dev/null");
    ::dup2(nothing, fd);
    ::close(nothing);
    return;
  }
  throw std::runtime_error("fake Tarvik service: the request's connection was not found");
}

void send_json(httplib::Response& response, int status, const Value& value) {
  response.status = status;
  response.set_content(value.dump(), "application/json");
}

}  // namespace

ScriptedAnswer ScriptedAnswer::json(int status, const common::json::Value& value) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = value.dump();
  return answer;
}

// Names are stored in lower case by handle(), so "Authorization" finds nothing while
// "authorization" does.
std::optional<std::string> LoggedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string FakeAccount::cabinet_path() const {
  const auto scheme_end = host_name.find("://");
  const auto slash = host_name.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  std::string path = slash == std::string::npos ? "/" : host_name.substr(slash);
  if (!path.ends_with('/')) path += '/';
  return path;
}

TarvikService::TarvikService() : TarvikService(Options{}) {}

TarvikService::TarvikService(Options options)
    : ca_(options.ca ? options.ca : std::make_shared<TestCa>()),
      certificate_(ca_->issue([&options] {
        std::vector<std::string> hosts{std::string(build_values::service_host)};
        hosts.insert(hosts.end(), options.more_hosts.begin(), options.more_hosts.end());
        return hosts;
      }())) {
  account.host_name = auth::service_origin() + "/sb07";
  // Built from the client id as it is now; a test that changes account.client_id later has to
  // change application_data as well for the two to agree.
  application_data = default_application_data(account.client_id);
  // Runs while SSLServer is being constructed, so certificate_ must exist by then. Returning false
  // makes is_valid() false, which the check below turns into an exception.
  server_ = std::make_unique<httplib::SSLServer>([this, options](SSL_CTX& ctx) {
    if (options.min_tls != 0) {
      // Old protocol versions need the lowest security level in OpenSSL 3.
      SSL_CTX_set_security_level(&ctx, 0);
      SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(&ctx, options.min_tls);
    }
    if (options.max_tls != 0) SSL_CTX_set_max_proto_version(&ctx, options.max_tls);
    if (!options.tls_groups.empty() && SSL_CTX_set1_groups_list(&ctx, options.tls_groups.c_str()) != 1) return false;
    SSL_CTX_clear_options(&ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    return use_certificate(ctx, certificate_);
  });
  if (!server_->is_valid()) throw std::runtime_error("fake Tarvik service: TLS set-up failed");
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  // Heads and bodies go out in separate writes; without this each answer
  // waits for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  if (options.requests_per_connection != 0) server_->set_keep_alive_max_count(options.requests_per_connection);
  server_->Get(".*", handler);
  // POST bodies are read here: a multipart body reaches the handler only as its parts.
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& read) {
    // One of the two is filled: a multipart request leaves body empty, and any other leaves parts
    // empty.
    std::string body;
    std::vector<FormPart> parts;
    if (request.is_multipart_form_data()) {
      read(
          [&parts](const httplib::MultipartFormData& part) {
            parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&parts](const char* data, std::size_t size) {
            parts.back().content.append(data, size);
            return true;
          });
    } else {
      read([&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    }
    handle(request, response, std::move(body), std::move(parts));
  });
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // The system picks a free port. Binding comes before the thread starts, so port_ is fixed by the
  // time client_options() reads it, and the wait below ends once the listening loop runs.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake Tarvik service: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TarvikService::~TarvikService() {
  {
    // The flag is set under the mutex so that a thread about to wait cannot miss the notification.
    // It has to come before stop() and join(): an answer that hangs would otherwise hold its
    // worker thread for up to an hour.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

auth::ClientOptions TarvikService::client_options() const {
  auth::ClientOptions options;
  options.roots_pem = ca_->cert_pem();
  options.connect_to.push_back(std::string(build_values::service_host) + ":443:127.0.0.1:" +
                               std::to_string(port_));
  return options;
}

auth::HttpClient TarvikService::client() const {
  auto made = auth::client(client_options());
  if (!made) throw std::runtime_error("fake Tarvik service: client set-up failed");
  return *made;
}

void TarvikService::script(const std::string& method, const std::string& path,
                           ScriptedAnswer answer) {
  script(method, path, std::vector<ScriptedAnswer>{std::move(answer)});
}

void TarvikService::script(const std::string& method, const std::string& path,
                           std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[{method, path}];
  // Replaces what was scripted before instead of adding to it. An empty list leaves an empty
  // queue, which handle() treats as no script.
  queue.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

void TarvikService::clear_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  scripts_.erase({method, path});
}

std::vector<LoggedRequest> TarvikService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<LoggedRequest> TarvikService::requests(const std::string& method,
                                                   const std::string& path) const {
  std::vector<LoggedRequest> out;
  for (LoggedRequest& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

bool TarvikService::wait_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // True when the service is stopping, false when the limit passed first. The wait releases
  // mutex_, so other requests go on, but the caller must not hold it already.
  return stopping_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

void TarvikService::handle(const httplib::Request& request, httplib::Response& response) {
  handle(request, response, request.body, {});
}

void TarvikService::handle(const httplib::Request& request, httplib::Response& response,
                           std::string body, std::vector<FormPart> parts) {
  LoggedRequest logged{request.method, request.path, {}, {}, std::move(body),
                       std::chrono::steady_clock::now(), request.target, request.remote_port,
                       std::move(parts)};
  for (const auto& [key, value] : request.params) logged.query.emplace(key, value);
  for (const auto& [name, value] : request.headers) logged.headers.emplace(lower(name), value);
  if (request.ssl != nullptr) {
    logged.tls_group = negotiated_group(*request.ssl);
    logged.tls_resumed = SSL_session_reused(const_cast<SSL*>(request.ssl)) == 1;
  }
  std::optional<ScriptedAnswer> scripted;
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    if (request.ssl != nullptr) logged.connection = connection_number(*request.ssl, connections_);
    // Logged before any answer goes out, so a test that has its answer finds the request in
    // requests().
    log_.push_back(logged);
    auto it = scripts_.find({request.method, request.path});
    if (it != scripts_.end() && !it->second.empty()) {
      scripted = it->second.front();
      // The last answer stays and repeats: with A and B scripted, the requests get A, B, B and so
      // on.
      if (it->second.size() > 1) it->second.pop_front();
    }
    // Copied so that the handlers run without mutex_: they can call wait_stop() or requests()
    // without a deadlock, and a slow one does not block other requests.
    handlers = handlers_;
  }
  for (const auto& handler : handlers) {
    if (scripted) break;
    scripted = handler(logged);
  }
  if (scripted && scripted->vanish) {
    vanish(request);
    response.status = 500;
  } else if (scripted) {
    answer_scripted(*scripted, response);
  } else {
    answer_default(logged, response);
  }
}

void TarvikService::add_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void TarvikService::answer_scripted(const ScriptedAnswer& answer, httplib::Response& response) {
  if (answer.hang) {
    wait_stop(std::chrono::hours(1));
    response.status = 503;
    return;
  }
  // When the service stops during the delay, the answer is given up before its status, headers and
  // body are set.
  if (answer.delay.count() > 0 && wait_stop(answer.delay)) return;
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (answer.endless) {
    // The provider runs after this method has returned, and writes until the client leaves or the
    // service stops. The lock covers just the flag, not the write, which can block on a slow
    // reader.
    response.set_chunked_content_provider(
        answer.content_type, [this](std::size_t, httplib::DataSink& sink) {
          static const std::string chunk(65536, ' ');
          {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
          }
          return sink.write(chunk.data(), chunk.size());
        });
    return;
  }
  if (answer.cut_after) {
    // Captured by value, because answer is gone when the provider runs. The full size is announced
    // but fewer bytes follow: with a body of 10 and cut_after 4, the client is told 10, gets 4,
    // and the call at offset 4 ends the connection. A cut_after beyond the body sends it whole.
    const std::string body = answer.body;
    const std::size_t sent = std::min(*answer.cut_after, body.size());
    response.set_content_provider(
        body.size(), answer.content_type,
        [body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset >= sent) return false;  // drops the connection mid-body
          return sink.write(body.data() + offset, sent - offset);
        });
    return;
  }
  if (answer.body.empty()) return;
  response.set_content(answer.body, answer.content_type);
}

void TarvikService::answer_default(const LoggedRequest& request, httplib::Response& response) {
  // Held to the end, since the routes read the account and a refresh changes it; nothing called
  // from here may take mutex_ again.
  std::lock_guard lock(mutex_);
  const auto body = common::json::parse_strict(request.body);
  const auto authorization = request.header("authorization");
  const bool authorized = authorization == "JWT " + account.access_token;
  if (request.method == "POST" && request.path == "/auth/jwt/login") {
    const bool known = body && body->is_object() && body->value("login", "") == account.login &&
                       body->value("password", "") == account.password;
    if (!known) return send_json(response, 401, {{"error", "invalid_credentials"}});
    return send_json(response, 200, tokens_json(account));
  }
  if (request.method == "POST" && request.path == "/auth/jwt/refresh") {
    if (!body || !body->is_object() || body->value("refreshToken", "") != account.refresh_token) {
      return send_json(response, 401, {{"error", "invalid_token"}});
    }
    ++refreshes;
    // Both tokens are replaced, so the earlier pair is refused from now on. With refreshes at 1
    // after the increment, the new ones are "access-2" and "refresh-2".
    account.access_token = "access-" + std::to_string(refreshes + 1);
    account.refresh_token = "refresh-" + std::to_string(refreshes + 1);
    return send_json(response, 200, tokens_json(account));
  }
  if (request.method == "POST" && request.path == "/auth/jwt/logout") {
    // No state changes here, so the account's tokens keep working after a logout.
    return send_json(response, 200, Value::object());
  }
  if (request.method == "GET" && request.path == "/auth/user") {
    if (!authorized) return send_json(response, 401, {{"error", "invalid_token"}});
    return send_json(response, 200,
                     {{"userId", account.user_id},
                      {"client", {{"clientId", account.client_id}, {"host", {{"name", account.host_name}}}}}});
  }
  // The path follows account.host_name at the time of the request, so a test that changes its path
  // part moves this route and the next.
  if (request.method == "GET" &&
      request.path == account.cabinet_path() + "api/knowledge/getApplicationData") {
    if (!authorized) return send_json(response, 401, {{"error", "invalid_token"}});
    return send_json(response, 200, application_data);
  }
  if (request.method == "PUT" &&
      request.path.starts_with(account.cabinet_path() + "api/connector-links/")) {
    if (!authorized) return send_json(response, 401, {{"error", "invalid_token"}});
    if (!body || !body->is_object() || !body->contains("links") || !(*body)["links"].is_array()) {
      return send_json(response, 400, {{"error", "bad_request"}});
    }
    return send_json(response, 200, {{"count", (*body)["links"].size()}});
  }
  send_json(response, 404, {{"error", "not_found"}});
}

}  // namespace fakes
