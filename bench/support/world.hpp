#pragma once
// The two sides of a figure program.
//
// FakeWorld lives in the fakes' process: a test CA, a fake SQL Server with a
// certificate of it and a fake Tarvik service, answering the connector's
// side with what they saw. Connector lives in the measured process: the
// settings of a complete connection to both, a keychain with the SQL password
// and a saved session, and the HTTPS client as the product builds it (the
// built-in root table) with the test CA added to that root set.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ambrova/ambrova.hpp"
#include "auth/auth.hpp"
#include "config/config.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/tarvik_service.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/floor.hpp"
#include "support/harness.hpp"
#include "support/test_support.hpp"

namespace bench {

// Requests per connection of a service that keeps its connections open.
inline constexpr std::size_t kept_connections = 1'000'000;

struct FakeWorld {
  explicit FakeWorld(std::size_t requests_per_connection = kept_connections);

  // Answers {"op": "hello"} (ports and CA), {"op": "calls", "from": N} (the
  // SQL calls from the N-th on) and {"op": "requests", "from": N} (the
  // service's requests from the N-th on); nothing for any other question.
  [[nodiscard]] std::optional<Value> answer(const Value& question) const;

  std::shared_ptr<fakes::TestCa> ca;
  std::unique_ptr<fakes::FakeTdsServer> sql;
  std::unique_ptr<fakes::TarvikService> service;
};

struct Connector {
  explicit Connector(FakeProcess& fakes);

  // A session restore's cabinet of the fake's account.
  [[nodiscard]] auth::Cabinet cabinet() const;
  // Object 7, source "SHOP1", currency 1, organization 5, warehouse 9, no links.
  [[nodiscard]] config::Settings settings() const;

  // What the fakes saw from the `from`-th call or request on.
  [[nodiscard]] Value calls(std::size_t from) const;
  [[nodiscard]] Value requests(std::size_t from) const;
  [[nodiscard]] std::size_t call_count() const { return calls(0).at("count").get<std::size_t>(); }
  [[nodiscard]] std::size_t request_count() const { return requests(0).at("count").get<std::size_t>(); }

  FakeProcess& fakes;
  testing_support::TempDir dir;
  std::string ca_pem;
  std::string ca_file;
  int sql_port = 0;
  int service_port = 0;
  std::uint64_t client_id = 0;
  std::string access_token;
  fakes::MemorySecretStore keychain;
  ambrova::HelperThreads sql_helpers;
  auth::HttpClient client;
};

// The first of `parts` equal parts of the items of a "calls" or "requests"
// answer: what one of `parts` runs that repeat the same exchange sent. The
// program fails when the items do not split evenly.
Value first_part(const Value& answer, int parts);

// Points the SQL client of this process at a configuration of its own in
// `folder`; the program fails when it cannot.
void use_private_sql_client(const std::filesystem::path& folder);

// What a floor pays besides the exchange itself, where the connector must.
struct FloorWork {
  bool decode = false;                   // every value of every row into its type
  bool new_connection_per_post = false;  // each POST on a new connection that resumes the session
  // When set: after each request of the method `save_after`, `saved` is
  // written to the file durably; with `saved_grows` only the part of it that
  // the requests so far stand for (the k-th of n saves: k/n of its bytes),
  // as a file that grows with each answer.
  std::filesystem::path saved_file{};
  std::string saved{};
  std::string save_after = "POST";
  bool saved_grows = false;
  // The SQL calls split into this many equal runs of calls, each on a new
  // connection (TLS handshake and login), as each exchange opens its own.
  std::size_t sql_connections = 1;
  int runs = 1;  // the figure is the best of these runs (bench::best_of)
};

// The usage of a minimal client repeating the given recorded SQL calls and
// service requests (the answers of "calls" and "requests"); checks that it
// read at least the `rows` rows the connector's work needed (and decoded a
// value of each, when decoding).
Usage floor_of(const Connector& connector, const Value& calls, const Value& requests, std::size_t rows,
               const FloorWork& work = {});

}  // namespace bench
