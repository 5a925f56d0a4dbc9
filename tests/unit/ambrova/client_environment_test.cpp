// Environment variables that the drivers read on their own are gone once the
// private client configuration is set: none steers a connect past the relay,
// changes its protocol, or has a driver log statements or TLS secrets.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fakes/tarvik_service.hpp"
#include "support/environment.hpp"
#include "support/sql_fixture.hpp"

namespace {

using ambrova_test::client_config_folder;
using ambrova_test::far_deadline;
using fakes::TdsServerOptions;

constexpr std::uint32_t tds_74 = 0x74000004;

class ClientEnvironment : public ambrova_test::SqlTest {
 protected:
  // A server in plain TCP that takes any login in clear, where a driver
  // steered past the relay would send it.
  fakes::FakeTdsServer plain_{[] {
    TdsServerOptions options;
    options.encryption = TdsServerOptions::Encryption::NotSupported;
    return options;
  }()};
  testing_support::TempDir logs_;
};

TEST_F(ClientEnvironment, NoVariableSteersTheConnectOrWritesALog) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
  };
  const std::string plain_port = std::to_string(plain_.port());
  const Case cases[] = {
      {{{"TDSPORT", plain_port}}},
      {{{"TDSHOST", "127.0.0.2"}}},
      {{{"TDSHOST", "127.0.0.1"}, {"TDSPORT", plain_port}}},
      {{{"TDSVER", "7.1"}}},
      {{{"TDSVER", "5.0"}}},
      {{{"TDSDUMP", (logs_ / "dump.log").string()}}},
      // Neither of these two is read on this driver's path as it stands
      // (FREETDSCONF comes first); both are removed all the same.
      {{{"TDSDUMPCONFIG", (logs_ / "config.log").string()}}},
      {{{"FREETDS", (logs_ / "other.conf").string()}}},
  };
  // A configuration of the user's that would log every statement.
  testing_support::write_file(logs_ / "other.conf",
                              "[global]\n\tdump file = " + (logs_ / "other.log").string() + "\n");
  for (const Case& c : cases) {
    std::string names;
    for (const auto& [name, value] : c.variables) names += name + "=" + value + " ";
    SCOPED_TRACE(names);
    testing_support::ScopedEnvironment environment;
    for (const auto& [name, value] : c.variables) environment.set(name, value);
    ASSERT_TRUE(ambrova::use_private_client_config(client_config_folder()));
    for (const auto& [name, value] : c.variables) EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;

    auto& server = start();
    auto client = ambrova::connect(settings(), password(), helpers_, far_deadline());
    EXPECT_TRUE(client) << client.error().message;
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].tds_version, tds_74);
    EXPECT_TRUE(server.logins()[0].fully_encrypted);
    EXPECT_TRUE(plain_.logins().empty());
    for (const char* log : {"dump.log", "config.log", "other.log"}) {
      EXPECT_FALSE(std::filesystem::exists(logs_ / log)) << log;
    }
  }
}

std::size_t ignore_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// libcurl reads SSLKEYLOGFILE once, when it is first set up: the program sets
// the private configuration before its HTTP client starts, as here.
TEST_F(ClientEnvironment, NoKeyLogOfTheServiceConnection) {
  const auto key_log = logs_ / "keys.log";
  testing_support::ScopedEnvironment environment;
  environment.set("SSLKEYLOGFILE", key_log.string());
  ASSERT_TRUE(ambrova::use_private_client_config(client_config_folder()));

  fakes::TarvikService service;
  const auto ca_file = service.ca().write_cert(logs_ / "service-ca.pem");
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string url = "https://127.0.0.1:" + std::to_string(service.port()) + "/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  EXPECT_FALSE(std::filesystem::exists(key_log));
}

}  // namespace
