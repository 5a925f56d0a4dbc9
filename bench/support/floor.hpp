#pragma once
// The floor of a figure: a minimal client that repeats, over loopback, the
// statements and requests the connector sent, to the same fakes, and reads
// the same answers. What it spends bounds what any client could spend here.
//
//   FloorSql: TCP, PRELOGIN, TLS carried in PRELOGIN packets, LOGIN7, then
//     sp_executesql calls; each answer's token stream is walked to its end
//     and its rows counted, or also each value decoded into its type.
//   FloorHttps: one TLS connection at a time, HTTP/1.1 requests with a
//     Content-Length answer each, a new connection when the server closes,
//     or also for each POST (resuming the last session, as the connector's do).
// Both trust only the test CA, held in one store made before the work, and
// offer the connector's key exchange groups.

#include <openssl/ssl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace bench {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

// The floor of a save: writes `bytes` to a new file beside `path`, flushes it
// to disk and renames it over `path`; the program fails when a step fails.
void replace_file(const std::filesystem::path& path, const std::string& bytes);

// A client context that trusts only `ca_pem`.
SslContext client_context(const std::string& ca_pem);

// The values of the rows a floor read, each in its type: integers, reals
// (floats, decimals, money), texts in UTF-8; what a client that uses the rows
// must make of them at least.
struct Decoded {
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
  std::vector<std::string> texts;
};

class FloorSql {
 public:
  FloorSql(SSL_CTX* context, int port, const std::string& user, const std::string& password,
           const std::string& database);
  FloorSql(const FloorSql&) = delete;
  FloorSql& operator=(const FloorSql&) = delete;
  ~FloorSql();

  // Sends one call as the fake recorded it ({"statement", "declarations",
  // "params": [{"name", "type", "value"}]}) and returns the rows of its
  // answer; with `decoded`, their values go there.
  std::size_t call(const common::json::Value& recorded, Decoded* decoded = nullptr);

 private:
  void send(std::uint8_t type, const std::vector<std::uint8_t>& payload);
  std::vector<std::uint8_t> receive();
  void pump_out();
  bool pump_in();
  void plain_read(std::uint8_t* data, std::size_t size);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  bool in_tls_ = false;       // records on the socket (after the handshake)
  bool handshaking_ = false;  // records inside PRELOGIN packets
  std::size_t packet_size_ = 0;  // of what it sends: the login's size once logged in
};

class FloorHttps {
 public:
  // `new_connection_per_post`: each POST goes on a new connection that
  // resumes the last session; the program fails when it does not resume.
  FloorHttps(SSL_CTX* context, int port, std::string host, bool new_connection_per_post = false);
  FloorHttps(const FloorHttps&) = delete;
  FloorHttps& operator=(const FloorHttps&) = delete;
  ~FloorHttps();

  // Sends one request as the fake logged it ({"method", "target", "body",
  // "authorization"}) and returns the answer's status.
  int send(const common::json::Value& logged);
  [[nodiscard]] int connections() const { return connections_; }

 private:
  void connect();
  void close();
  std::string read_answer_head(std::string& rest);

  SSL_CTX* context_;
  int port_;
  std::string host_;
  bool new_connection_per_post_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  SSL_SESSION* session_ = nullptr;  // the last connection's, for the next to resume
  int connections_ = 0;
};

}  // namespace bench
