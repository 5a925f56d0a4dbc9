/*
 * Builds the two ends of a benchmark exchange and replays a recorded one through a minimal client
 * for comparison. The measured side first asks the fakes' process "hello" and sets up its HTTPS
 * client, keychain and settings from the answer. Later questions fetch, as JSON, the SQL calls and
 * HTTP requests the fakes logged. Those answers are the input of the replay, whose best run gives
 * the floor's usage.
 */
#include "support/world.hpp"

#include <ctime>

#include "build_values.hpp"
#include "support/settings_builder.hpp"

namespace auth::detail {
extern const std::string_view web_roots_pem;
}

namespace bench {

namespace {

Value param_json(const fakes::TdsParam& param) {
  // Stays null for a parameter that holds neither a 32-bit integer nor a string.
  Value value = nullptr;
  if (const auto* number = std::get_if<std::int32_t>(&param.value)) value = *number;
  if (const auto* text = std::get_if<std::string>(&param.value)) value = *text;
  return Value{{"name", param.name}, {"type", param.type}, {"value", std::move(value)}};
}

Value call_json(const fakes::FakeTdsServer::Call& call) {
  Value params = Value::array();
  for (const auto& param : call.params) params.push_back(param_json(param));
  return Value{{"statement", call.statement}, {"declarations", call.declarations},
               {"rpc", call.rpc}, {"params", std::move(params)}};
}

Value request_json(const fakes::LoggedRequest& request) {
  Value out{{"method", request.method}, {"path", request.path}, {"target", request.target},
            {"body", request.body}, {"peer_port", request.peer_port}, {"tls_resumed", request.tls_resumed}};
  if (auto authorization = request.header("authorization")) out["authorization"] = *authorization;
  return out;
}

// The count is the length of the whole list, not of the items returned, so a count taken before
// some work serves as `first` after it: with 5 entries and `first` 3, the count is 5 and the items
// are entries 3 and 4. A `first` at or past the end gives no items.
template <class List, class Convert>
Value from(const List& list, std::size_t first, Convert convert) {
  Value items = Value::array();
  for (std::size_t i = first; i < list.size(); ++i) items.push_back(convert(list[i]));
  return Value{{"count", list.size()}, {"items", std::move(items)}};
}

auth::HttpClient product_client(int port, const std::string& ca_pem) {
  auth::ClientOptions options;
  // The table the product trusts, with the test CA added to the same root set.
  options.roots_pem = std::string(auth::detail::web_roots_pem) + "\n" + ca_pem;
  // Connections meant for port 443 of the service host go to the fake's local port, while URLs
  // keep the service's host name.
  options.connect_to.push_back(std::string(build_values::service_host) + ":443:127.0.0.1:" +
                               std::to_string(port));
  auto made = auth::client(options);
  check(made.has_value(), "no HTTPS client");
  return *made;
}

}  // namespace

// Members are built in their declared order, so `ca` exists before the SQL server and the service
// take it.
FakeWorld::FakeWorld(std::size_t requests_per_connection)
    : ca(std::make_shared<fakes::TestCa>()),
      sql(std::make_unique<fakes::FakeTdsServer>(fakes::certified_options(*ca, {"127.0.0.1"}))),
      service(std::make_unique<fakes::TarvikService>(
          fakes::TarvikService::Options{.ca = ca, .requests_per_connection = requests_per_connection})) {}

std::optional<Value> FakeWorld::answer(const Value& question) const {
  const std::string op = question.value("op", "");
  const std::size_t first = question.value("from", std::size_t{0});
  if (op == "hello") {
    return Value{{"sql_port", sql->port()}, {"service_port", service->port()}, {"ca_pem", ca->cert_pem()},
                 {"client_id", service->account.client_id}, {"access_token", service->account.access_token}};
  }
  if (op == "calls") return from(sql->calls(), first, call_json);
  if (op == "requests") return from(service->requests(), first, request_json);
  return std::nullopt;
}

Connector::Connector(FakeProcess& fakes_)
    : fakes(fakes_),
      client([&] {
        // Fills other members while `client` is being initialised, which works because `client` is
        // declared last. Declared above them, it would assign to strings that do not exist yet.
        const Value hello = fakes_.ask({{"op", "hello"}});
        ca_pem = hello.at("ca_pem").get<std::string>();
        sql_port = hello.at("sql_port").get<int>();
        service_port = hello.at("service_port").get<int>();
        client_id = hello.at("client_id").get<std::uint64_t>();
        access_token = hello.at("access_token").get<std::string>();
        return product_client(service_port, ca_pem);
      }()) {
  ca_file = (dir / "sql-ca.pem").string();
  testing_support::write_file(ca_file, ca_pem);
  keychain.put(config::secret_service, config::sql_password_account, "secret");
  const std::int64_t now = std::time(nullptr);
  keychain.put(config::secret_service, auth::session_account,
               Value{{"access", access_token}, {"refresh", "refresh-1"}, {"access_until", now + 86400},
                     {"refresh_until", now + 86400 * 30}}
                   .dump());
}

auth::Cabinet Connector::cabinet() const {
  return auth::Cabinet(common::Secret::from(access_token), auth::service_origin() + "/sb07/", client, client_id);
}

config::Settings Connector::settings() const {
  return testing_support::SettingsBuilder()
      .local_sql(static_cast<std::uint16_t>(sql_port), ca_file)
      .shop()
      .cabinet(client_id)
      .destination();
}

Value Connector::calls(std::size_t from) const { return fakes.ask({{"op", "calls"}, {"from", from}}); }

Value Connector::requests(std::size_t from) const { return fakes.ask({{"op", "requests"}, {"from", from}}); }

Value first_part(const Value& answer, int parts) {
  const auto& items = answer.at("items");
  // Zero parts fail the first test, before the remainder could divide by zero. Twelve items in 3
  // parts give items 0 to 3; only the number of items is checked, not that the parts are alike.
  check(parts > 0 && items.size() % static_cast<std::size_t>(parts) == 0, "the runs did not repeat the same exchange");
  Value part{{"items", Value::array()}};
  for (std::size_t i = 0; i < items.size() / static_cast<std::size_t>(parts); ++i) part["items"].push_back(items[i]);
  return part;
}

void use_private_sql_client(const std::filesystem::path& folder) {
  check(static_cast<bool>(ambrova::use_private_client_config(folder)), "no private SQL client configuration");
}

Usage floor_of(const Connector& connector, const Value& calls, const Value& requests, std::size_t rows,
               const FloorWork& work) {
  // Made outside the measured work, so its cost is not in the usage.
  const SslContext context = client_context(connector.ca_pem);
  check(work.sql_connections > 0 && calls.at("items").size() % work.sql_connections == 0,
        "floor: the calls do not split into equal runs");
  std::size_t saves = 0;
  for (const auto& request : requests.at("items")) saves += request.at("method") == work.save_after ? 1 : 0;
  std::size_t read = 0;
  std::size_t values = 0;
  Decoded decoded;
  const Usage usage = best_of(work.runs, [&] {
    // Each run counts afresh, so the check after the runs sees the last run alone, and `rows` must
    // be the rows of one run.
    read = 0;
    std::size_t saved = 0;
    const auto& items = calls.at("items");
    const std::size_t per_connection = items.size() / work.sql_connections;
    for (std::size_t first = 0; first < items.size(); first += per_connection) {
      // A new client for each group: 6 calls over 2 connections make groups starting at 0 and 3.
      // With no calls the group size is 0, but the loop ends before its first step.
      FloorSql sql(context.get(), connector.sql_port, "sa", "secret", "Ambrova");
      for (std::size_t i = first; i < first + per_connection; ++i) {
        read += sql.call(items[i], work.decode ? &decoded : nullptr);
      }
    }
    FloorHttps https(context.get(), connector.service_port, std::string(build_values::service_host),
                     work.new_connection_per_post);
    for (const auto& request : requests.at("items")) {
      const int status = https.send(request);
      check(status >= 200 && status < 300, "floor: the service answered " + std::to_string(status));
      if (work.saved_file.empty() || request.at("method") != work.save_after) continue;
      ++saved;
      // 1000 bytes over 3 saves give 333, 666 and 1000. Multiplying before dividing makes the last
      // save the whole text, and `saves` is at least 1 here because this request was counted in
      // it.
      const std::size_t size = work.saved_grows ? work.saved.size() * saved / saves : work.saved.size();
      replace_file(work.saved_file, work.saved.substr(0, size));
    }
  }, [&] {
    // Counted before the clearing, which runs unmeasured, so freeing the values costs the floor
    // nothing and the next run starts empty.
    values = decoded.integers.size() + decoded.reals.size() + decoded.texts.size();
    decoded = {};
  });
  check(read >= rows, "floor: read " + std::to_string(read) + " rows, fewer than the connector's " + std::to_string(rows));
  check(!work.decode || values >= rows, "floor: decoded " + std::to_string(values) + " values of " +
                                            std::to_string(rows) + " rows");
  return usage;
}

}  // namespace bench
