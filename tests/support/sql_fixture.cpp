/*
 * Sets up the private client configuration once for the process, before the first test, and gives
 * each test a CA, a fake server and matching settings. The CA file is written on construction. A
 * test starts a fake and then asks for settings, which take the port of the fake started last.
 */
#include "support/sql_fixture.hpp"

#include <cstdlib>

#include "support/settings_builder.hpp"

namespace ambrova_test {

namespace {

class ClientConfigEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static, so the folder outlives SetUp and stays until the process ends.
    static testing_support::TempDir folder;
    ASSERT_TRUE(ambrova::use_private_client_config(folder / "client"));
  }
};

[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new ClientConfigEnvironment);

}  // namespace

const std::filesystem::path& client_config_folder() {
  // Read once, on the first call, which must come after SetUp; later changes of the variable don't
  // show here.
  static const std::filesystem::path folder =
      std::filesystem::path(std::getenv("FREETDSCONF")).parent_path();
  return folder;
}

common::Deadline far_deadline() { return common::Deadline::after(std::chrono::minutes(5)); }

SqlWorld::SqlWorld() { ca_file_ = ca_.write_cert(dir_ / "ca.pem"); }

fakes::TdsServerOptions SqlWorld::options_for(const std::vector<std::string>& hosts) const {
  return fakes::certified_options(ca_, hosts);
}

fakes::FakeTdsServer& SqlWorld::start(fakes::TdsServerOptions options) {
  // Destroys the previous fake, so references from an earlier start end here.
  server_ = std::make_unique<fakes::FakeTdsServer>(std::move(options));
  return *server_;
}

config::Settings SqlWorld::settings() const {
  return testing_support::SettingsBuilder().local_sql(server_ ? server_->port() : 1, ca_file_.string());
}

}  // namespace ambrova_test
