// Runs one exchange for a data folder against fakes of another process, so
// that a test can kill it at any moment and run it again:
//
//   exchange_once DATA_DIR RUN_FILE
//
// DATA_DIR holds "settings.json"; RUN_FILE is a JSON object written by the
// test: "port" and "ca_file" of the fake service, "root" (cabinet address
// with a closing "/"), "cabinet" (number), "access_token", "sql_password",
// "limit_ms" and "client_config" (a folder for the SQL Server client's own
// configuration). Prints "ok SALES LIMITED" or "error MESSAGE"; exit status
// 0 after a successful exchange, 1 after a failed one, 2 on bad arguments.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ambrova/ambrova.hpp"
#include "build_values.hpp"
#include "config/config.hpp"
#include "exchange/exchange.hpp"
#include "fakes/memory_secret_store.hpp"

namespace {

std::optional<std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(const std::filesystem::path& data_dir, const common::json::Value& job) {
  if (!ambrova::use_private_client_config(job.at("client_config").get<std::string>())) return 2;
  auto settings = config::load_json<config::Settings>(config::settings_path(data_dir));
  if (!settings) return 2;
  auto ca = read_all(job.at("ca_file").get<std::string>());
  if (!ca) return 2;
  auth::ClientOptions options;
  options.roots_pem = *ca;
  options.connect_to.push_back(std::string(build_values::service_host) + ":443:127.0.0.1:" +
                               std::to_string(job.at("port").get<int>()));
  auto client = auth::client(options);
  if (!client) return 2;
  const auth::Cabinet cabinet(common::Secret::from(job.at("access_token").get<std::string>()),
                              job.at("root").get<std::string>(), *client,
                              job.at("cabinet").get<std::uint64_t>());
  fakes::MemorySecretStore keychain;
  keychain.put(config::secret_service, config::sql_password_account,
               job.at("sql_password").get<std::string>());
  ambrova::HelperThreads sql_helpers;
  auto summary = exchange::run_with_limit(cabinet, *settings, data_dir, keychain, sql_helpers, {},
                                          std::chrono::milliseconds(job.at("limit_ms").get<std::int64_t>()));
  if (!summary) {
    std::printf("error %s\n", summary.error().message.c_str());
    return 1;
  }
  std::printf("ok %llu %d\n", static_cast<unsigned long long>(summary->sales), summary->carried_over ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto text = read_all(argv[2]);
  if (!text) return 2;
  auto job = common::json::parse_strict(*text);
  if (!job || !job->is_object()) return 2;
  try {
    return run(argv[1], *job);
  } catch (const std::exception&) {  // a key missing from the run file
    return 2;
  }
}
