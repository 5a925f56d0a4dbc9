#pragma once
// A fake Tarvik service: an HTTPS server inside the test process on an
// ephemeral 127.0.0.1 port, with a server certificate for the service host
// from a test CA made at start-up. It serves the sign-in, refresh, user and
// application data and connector-links operations with sensible defaults, answers scripted per
// method and path in their place, and keeps a log of every request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "common/json.hpp"
#include "fakes/test_ca.hpp"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace fakes {

// One scripted answer.
struct ScriptedAnswer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // before the head is sent
  std::optional<std::size_t> cut_after{};  // full length declared, connection dropped after these bytes
  bool endless = false;  // the body never ends
  bool hang = false;     // no answer at all until the server stops
  bool vanish = false;   // the connection is closed without a byte of an answer

  static ScriptedAnswer json(int status, const common::json::Value& value);
};

// One part of a multipart/form-data body, as it came.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
  bool operator==(const FormPart&) const = default;
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;    // decoded
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body{};
  std::chrono::steady_clock::time_point at{};  // when the request arrived
  std::string target{};  // path and query as sent, undecoded
  int peer_port = 0;     // the client's port: one per open connection, taken again after it closed
  std::vector<FormPart> parts{};  // of a multipart body, in order (its body stays empty)
  std::string tls_group{};  // the connection's key exchange group, as OpenSSL names it ("x25519")
  bool tls_resumed = false;  // the connection resumed an earlier session
  // The connection it came on: 1 for the one whose request came first, then
  // up by one for each connection new to the server.
  std::uint64_t connection = 0;

  [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const;
};

// The account that the default operations serve.
struct FakeAccount {
  std::string login = "seller@example.ru";
  std::string password = "correct horse";
  std::uint64_t user_id = 7;
  std::uint64_t client_id = 42;
  std::string host_name;  // the cabinet address of the user answer; the service origin + "/sb07"
  std::string access_token = "access-1";
  std::string refresh_token = "refresh-1";
  std::int64_t access_expires_in = 3600;
  std::int64_t refresh_expires_in = 86400;

  // The path of host_name with a closing "/" ("/sb07/"): where the cabinet's API is served.
  [[nodiscard]] std::string cabinet_path() const;
};

class TarvikService {
 public:
  struct Options {
    // Highest and lowest TLS version offered (OpenSSL's TLS1_x_VERSION); 0: library default.
    int min_tls = 0;
    int max_tls = 0;
    // The CA that signs the server certificate; a fresh one when absent.
    std::shared_ptr<const TestCa> ca{};
    // Requests answered on one connection before the server closes it; 0: the
    // HTTP library's default (5). A real HTTPS server keeps its connections far longer.
    std::size_t requests_per_connection = 0;
    // More names the server certificate holds besides the service host.
    std::vector<std::string> more_hosts{};
    // The key exchange groups the server takes (OpenSSL's list form), its own
    // order not preferred; empty: the library's configuration.
    std::string tls_groups{};
  };

  TarvikService();
  explicit TarvikService(Options options);
  TarvikService(const TarvikService&) = delete;
  TarvikService& operator=(const TarvikService&) = delete;
  ~TarvikService();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const TestCa& ca() const { return *ca_; }
  // The server's own certificate, as it presents it.
  [[nodiscard]] const std::string& certificate_pem() const { return certificate_.cert_pem; }
  // Options of a client that reaches this server in place of the service:
  // the service host mapped to the port, the test CA as the only root.
  [[nodiscard]] auth::ClientOptions client_options() const;
  [[nodiscard]] auth::HttpClient client() const;

  // Answers for a method and path (without query) in place of the default;
  // several are used in turn, the last one stays.
  void script(const std::string& method, const std::string& path, ScriptedAnswer answer);
  void script(const std::string& method, const std::string& path,
              std::vector<ScriptedAnswer> answers);
  void clear_script(const std::string& method, const std::string& path);
  // A handler asked, in order of registration, after the scripts and before
  // the defaults; it answers a request by returning an answer, or passes.
  using Handler = std::function<std::optional<ScriptedAnswer>(const LoggedRequest&)>;
  void add_handler(Handler handler);

  [[nodiscard]] std::vector<LoggedRequest> requests() const;
  [[nodiscard]] std::vector<LoggedRequest> requests(const std::string& method,
                                                    const std::string& path) const;

  // The state behind the default operations (guarded: change it between requests).
  FakeAccount account;
  // The body of GET "{cabinet path}/api/knowledge/getApplicationData"; a cabinet
  // of `account.client_id` with one organization and one warehouse by default.
  common::json::Value application_data;
  // Each refresh hands out new tokens "access-N"/"refresh-N".
  int refreshes = 0;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void handle(const httplib::Request& request, httplib::Response& response, std::string body,
              std::vector<FormPart> parts);
  void answer_default(const LoggedRequest& request, httplib::Response& response);
  void answer_scripted(const ScriptedAnswer& answer, httplib::Response& response);
  // Waits up to `limit` or until the server stops; true when it stopped.
  bool wait_stop(std::chrono::milliseconds limit);

  std::shared_ptr<const TestCa> ca_;
  CertifiedKey certificate_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>> scripts_;
  std::vector<LoggedRequest> log_;
  std::uint64_t connections_ = 0;  // connections numbered so far
  std::vector<Handler> handlers_;
};

}  // namespace fakes
