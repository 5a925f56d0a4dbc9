#pragma once
// The Tarvik service's HTTPS client: the one client of the process, its
// requests and answers, and the rules by which answer bodies are read.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "auth/form.hpp"
#include "common/deadline.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"

namespace auth {

// ---- Service HTTP client -------------------------------------------------

// Largest answer body that is read; one byte more is refused.
inline constexpr std::size_t body_limit = 16'777'216;

// "https://" and the service's host name: no port, no path.
std::string service_origin();

// How the client reaches the service. The program uses the defaults; a test
// build gives its own roots and maps the service host to a local port.
struct ClientOptions {
  // PEM roots trusted for TLS; nothing: the built-in web PKI root table.
  std::optional<std::string> roots_pem;
  // Connect-to mappings "HOST:PORT:CONNECT-HOST:CONNECT-PORT".
  std::vector<std::string> connect_to;
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds request_limit{30'000};
};

class Request;
class Answer;

// The shared HTTPS client: cheap to copy, safe to use from any thread.
class HttpClient {
 public:
  // A request without body, query or extra headers.
  [[nodiscard]] Request request(std::string method, std::string url) const;

  struct Shared;

 private:
  friend common::Result<HttpClient> client(ClientOptions options);
  explicit HttpClient(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;
};

// The client of the program, or "Не удалось настроить HTTP-клиент Tarvik".
common::Result<HttpClient> client();
common::Result<HttpClient> client(ClientOptions options);

// One request being built. Sending consumes it.
class Request {
 public:
  Request(std::shared_ptr<const HttpClient::Shared> client, std::string method, std::string url);
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  ~Request();

  Request& header(std::string_view name, std::string_view value);
  // The "Authorization" header; its value is never logged and wiped when released.
  Request& authorization(common::Secret value);
  // Appends one query parameter, URL-encoded.
  Request& query(std::string_view key, std::string_view value);
  // A body with the content type "application/json".
  Request& json(common::Secret body);
  Request& json(std::string_view body);
  // A multipart/form-data body.
  Request& form(Form body);

  [[nodiscard]] const std::string& method() const { return method_; }
  [[nodiscard]] const std::string& url() const { return url_; }

  // Sends the request and waits for the head of the answer; the body stays
  // unread. "Нет ответа от API Tarvik" when nothing usable came back.
  common::Result<Answer> send(const common::Deadline& deadline) &&;

 private:
  std::shared_ptr<const HttpClient::Shared> client_;
  std::string method_;
  std::string url_;
  std::vector<std::string> headers_;
  std::optional<common::Secret> authorization_;
  std::optional<common::Secret> body_;
  std::optional<Form> form_;
  // Set by a header value that may not be sent or a query that broke the URL.
  bool unsendable_ = false;
};

// An answer whose head has arrived. Dropping it abandons the transfer.
class Answer {
 public:
  enum class BodyEnd { complete, stopped, broken };
  // Receives each piece of the body; returning false stops the reading.
  using PieceSink = std::function<bool(std::string_view piece)>;

  struct Transfer;
  explicit Answer(std::unique_ptr<Transfer> transfer);
  Answer(Answer&&) noexcept;
  Answer& operator=(Answer&&) noexcept;
  ~Answer();

  [[nodiscard]] long status() const;
  // Reads the body to its end, piece by piece.
  BodyEnd read(const PieceSink& sink);

 private:
  std::unique_ptr<Transfer> transfer_;
};

namespace detail {
// The body parsed as strict JSON (see parse_strict for `last_wins_member`),
// or the body's failure message.
common::Result<common::json::Value> read_body_json(Answer& answer,
                                                   std::string_view last_wins_member = {});
// Overwrites every text inside the value with zero bytes.
void wipe_texts(common::json::Value& value);
std::unexpected<common::Error> unexpected_format();
std::unexpected<common::Error> http_status(long status);
}  // namespace detail

// Reads the body of an answer whose status the caller has judged.
template <class T>
common::Result<T> read_json(Answer& answer) {
  auto value = detail::read_body_json(answer, common::json::last_wins_member<T>());
  if (!value) return std::unexpected(value.error());
  std::optional<T> record = common::json::Record<T>::read(*value);
  if constexpr (!std::is_same_v<T, common::json::Value>) detail::wipe_texts(*value);
  if (!record) return detail::unexpected_format();
  return std::move(*record);
}

// Sends the request; a status outside 200..299 is refused without reading the body.
template <class T>
common::Result<T> fetch_json(Request request, const common::Deadline& deadline) {
  auto answer = std::move(request).send(deadline);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status() < 200 || answer->status() > 299) return detail::http_status(answer->status());
  return read_json<T>(*answer);
}

}  // namespace auth
