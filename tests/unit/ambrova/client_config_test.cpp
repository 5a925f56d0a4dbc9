// The private client configuration, the trust bundle and the connection string.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ambrova/client_config.hpp"
#include "ambrova/connection.hpp"
#include "support/sql_fixture.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Asking for the folder also sets the configuration up for the process, so it comes before the
// check of the file's path. The mask 0777 leaves the file type out of st_mode and keeps the
// permission bits.
TEST(ClientConfig, FolderIsPrivateAndNamedByTheVariable) {
  const auto& folder = ambrova_test::client_config_folder();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(ambrova::client_config_file(), folder / "freetds.conf");
}

// The section carries the server's name, but its host line is the loopback address and its port
// the one passed in. The driver looks up the server by name and so ends at the relay.
TEST(ClientConfig, SectionIsNamedByTheHostAndPointsAtTheRelay) {
  TempDir dir;
  ASSERT_TRUE(ambrova::write_client_section(dir / "freetds.conf", "sql.example.org", 40123));
  EXPECT_EQ(read_file(dir / "freetds.conf"),
            "[sql.example.org]\n"
            "\thost = 127.0.0.1\n"
            "\tport = 40123\n"
            "\ttds version = 7.4\n"
            "\tencryption = off\n"
            "\tinitial block size = 16383\n");
  EXPECT_EQ(testing_support::count_temp_files(dir.path()), 0);
}

TEST(ClientConfig, HostLongerThanOneLineOfTheClientsReaderIsRefused) {
  TempDir dir;
  config::Settings settings;
  // The longest host the settings take (253 bytes) and its brackets fill the
  // 255 bytes the client reads as one line.
  settings.sql_host = std::string(253, 'a');
  EXPECT_TRUE(ambrova::write_client_section(dir / "freetds.conf", settings.sql_host, 1433));
  // A bracket in the host would end the section's name early, or start another.
  settings.sql_host = std::string(250, 'a') + "[x]";
  settings.sql_user = "sa";
  ASSERT_TRUE(settings.validate_sql_server());
  auto section = ambrova::write_client_section(dir / "freetds.conf", settings.sql_host, 1433);
  ASSERT_FALSE(section);
  EXPECT_EQ(section.error().message, ambrova_test::connect_message);
  EXPECT_EQ(testing_support::count_temp_files(dir.path()), 0);
}

TEST(TrustBundle, SystemRootsThenTheUsersCertificatesAsPem) {
  TempDir dir;
  fakes::TestCa ca;
  write_file(dir / "roots.pem", "ROOTS");
  write_file(dir / "ca.der", ca.cert_der());
  write_file(dir / "two.pem", ca.cert_pem() + fakes::TestCa("Second").cert_pem());
  // The literal is split because a hex escape takes every hex digit that follows: the "e" of
  // "extra" would become part of \xff.
  write_file(dir / "garbage.der", "\x30\x03\x01\x01\xff" "extra");
  // The roots file has no line feed at its end, so the bundle adds one; a certificate appended
  // directly would not begin on its own line.
  EXPECT_EQ(ambrova::trust_bundle(dir / "roots.pem", ""), "ROOTS\n");
  EXPECT_EQ(ambrova::trust_bundle(dir / "roots.pem", (dir / "ca.der").string()),
            "ROOTS\n" + ca.cert_pem());
  auto two = ambrova::trust_bundle(dir / "roots.pem", (dir / "two.pem").string());
  ASSERT_TRUE(two);
  // The user's first certificate starts at 6, right after the six bytes of "ROOTS\n".
  EXPECT_EQ(two->find(ca.cert_pem()), 6u);
  std::size_t blocks = 0;
  for (auto at = two->find("BEGIN CERTIFICATE"); at != std::string::npos;
       at = two->find("BEGIN CERTIFICATE", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 2u);
  // "roots.pem" passes as the system roots, whose content is taken as it is, but fails as the
  // user's file, which must hold a certificate.
  for (const char* bad : {"missing.pem", "garbage.der", "roots.pem"}) {
    auto bundle = ambrova::trust_bundle(dir / "roots.pem", (dir / bad).string());
    ASSERT_FALSE(bundle) << bad;
    EXPECT_EQ(bundle.error().message, ambrova_test::connect_message);
  }
}

TEST(ConnectionString, NamesTheSectionAndNeverAServer) {
  config::Settings settings;
  settings.sql_user = "sa";
  settings.sql_db = " X ";
  // Values stand in braces, and a single closing brace inside one is passed on without doubling.
  // The database keeps its spaces; a blank one, tested next, drops the whole attribute.
  const auto text = ambrova::connection_string("tarvik-abc", settings, common::Secret::from("p}w"));
  EXPECT_EQ(text.view(),
            "DRIVER={/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so};SERVERNAME={tarvik-abc};"
            "UID={sa};PWD={p}w};APP={Tarvik.Connector/0.0.2};ApplicationIntent=ReadOnly;"
            "ClientCharset=UTF-8;DATABASE={ X };");
  settings.sql_db = " ";
  EXPECT_EQ(ambrova::connection_string("s", settings, common::Secret::from("p")).view().find("DATABASE"),
            std::string_view::npos);
  // A closing brace followed by a semicolon would end the value early and let the rest be read as
  // further attributes. No string is built then, and the empty text reports it.
  EXPECT_TRUE(ambrova::connection_string("s", settings, common::Secret::from("a};b")).empty());
  EXPECT_EQ(ambrova::sql_credentials(" u ", common::Secret::from("")).view(), "UID={ u };PWD={};");
}

}  // namespace
