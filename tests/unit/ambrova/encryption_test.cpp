// What the server's pre-login answer may say, and what crosses the wire.

#include <gtest/gtest.h>

#include <string>

#include "fakes/tcp_tap.hpp"
#include "support/sql_fixture.hpp"

namespace {

using ambrova_test::connect_message;
using ambrova_test::far_deadline;
using fakes::TdsAnswer;
using fakes::TdsColumn;
using fakes::TdsResultSet;
using fakes::TdsServerOptions;
using fakes::TdsType;
using Encryption = TdsServerOptions::Encryption;

// Connects the SQL client to a fake server, mostly through a tap that records the raw bytes both
// ways, and checks what is sent at each encryption mode. The fixture's helper starts the server,
// puts the tap before its port, connects and runs one marked statement; the tests then compare the
// server's record with the tap's bytes. The last test goes without the tap and checks only the
// server name in the login.
constexpr const char* kMarked = "SELECT Marker FROM dbo.StatementMarker WHERE ID=@P1";
constexpr const char* kRowValue = "row-value-marker";

// ASCII text as the UTF-16LE bytes of an nvarchar.
std::string utf16(std::string_view text) {
  // The zero high byte is right for ASCII only: "ab" becomes 61 00 62 00, but a multi-byte UTF-8
  // character would turn into wrong code units.
  std::string out;
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Searches both encodings, since TDS carries statement text and nvarchar values as UTF-16LE and a
// single-byte search alone would miss them.
bool readable(const std::string& wire, std::string_view text) {
  return wire.find(text) != std::string::npos || wire.find(utf16(text)) != std::string::npos;
}

class Encrypted : public ambrova_test::SqlTest {
 protected:
  // Connects through a tap to a fake answering `mode` and, once connected,
  // runs the marked statement.
  common::Result<ambrova::SqlClient> connect_through_tap(Encryption mode) {
    auto options = options_for();
    options.encryption = mode;
    auto& server = start(options);
    server.on(kMarked, TdsAnswer::rows(TdsResultSet{{TdsColumn{"Marker", TdsType::NVarChar}},
                                                    {{std::string(kRowValue)}}}));
    tap_ = std::make_unique<fakes::TcpTap>(server.port());
    auto s = settings();
    s.sql_port = tap_->port();
    auto client = ambrova::connect(s, password(), helpers_, far_deadline());
    // A refused connect skips the statement and hands its error back, which the refusal test
    // relies on.
    if (client) {
      auto rows = ambrova::run_query(*client, kMarked, {7}, far_deadline());
      EXPECT_TRUE(rows) << rows.error().message;
      if (rows) {
        EXPECT_EQ(rows->size(), 1u);
      }
    }
    return client;
  }

  // Replaced by each connect_through_tap call, so the bytes belong to the latest mode alone.
  std::unique_ptr<fakes::TcpTap> tap_;
};

TEST_F(Encrypted, ServerThatKeepsOnlyTheLoginEncryptedIsRefusedBeforeAnyLogin) {
  for (Encryption mode : {Encryption::Off, Encryption::NotSupported}) {
    auto client = connect_through_tap(mode);
    ASSERT_FALSE(client) << static_cast<int>(mode);
    EXPECT_EQ(client.error().message, connect_message);
    EXPECT_TRUE(server_->logins().empty()) << static_cast<int>(mode);
    EXPECT_TRUE(server_->calls().empty()) << static_cast<int>(mode);
    EXPECT_FALSE(readable(tap_->to_server(), kMarked));
    EXPECT_FALSE(readable(tap_->to_server(), "secret"));
  }
}

TEST_F(Encrypted, StatementsAndRowsCrossTheWireOnlyInsideTls) {
  for (Encryption mode : {Encryption::On, Encryption::Required}) {
    auto client = connect_through_tap(mode);
    ASSERT_TRUE(client) << client.error().message;
    ASSERT_EQ(server_->logins().size(), 1u);
    EXPECT_TRUE(server_->logins()[0].fully_encrypted);
    ASSERT_EQ(server_->calls().size(), 1u);
    const std::string sent = tap_->to_server();
    const std::string received = tap_->to_client();
    // The tap saw the connection: the pre-login and the TLS records.
    EXPECT_GT(sent.size(), 200u);
    // Without a floor on the size, the searches below would also pass on an empty capture.
    EXPECT_GT(received.size(), 200u);
    EXPECT_FALSE(readable(sent, kMarked)) << static_cast<int>(mode);
    EXPECT_FALSE(readable(sent, "StatementMarker")) << static_cast<int>(mode);
    EXPECT_FALSE(readable(received, kRowValue)) << static_cast<int>(mode);
  }
}

TEST_F(Encrypted, LoginNamesTheServerByTheHostAsTyped) {
  for (const char* host : {"127.0.0.1", "localhost", "LocalHost"}) {
    auto& server = start();
    auto s = settings();
    s.sql_host = host;
    auto client = ambrova::connect(s, password(), helpers_, far_deadline());
    ASSERT_TRUE(client) << host << ": " << client.error().message;
    ASSERT_EQ(server.logins().size(), 1u) << host;
    // "LocalHost" has to arrive with its capitals, so a name lowercased or resolved on the way
    // fails here.
    EXPECT_EQ(server.logins()[0].server_name, host);
  }
}

// The relay names its own key exchange groups, X25519 first and then P-256,
// whatever the machine's OpenSSL configuration puts first: a server that
// takes them in its own order (P-384 first) still gets the relay's choice,
// and a server that takes fewer gets the first of them the relay offers
// (X448 is not among them).
TEST_F(Encrypted, KeyExchangeGroupIsTheRelaysOwnChoice) {
  struct Case {
    const char* server_groups;
    const char* negotiated;
  };
  const Case cases[] = {
      {"P-384:X25519:P-256", "x25519"},
      {"P-384:P-521:P-256", "secp256r1"},
      {"X448:P-521", "secp521r1"},
      {"P-384", "secp384r1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_groups);
    auto options = options_for();
    options.tls_groups = c.server_groups;
    auto& server = start(options);
    auto client = ambrova::connect(settings(), password(), helpers_, far_deadline());
    ASSERT_TRUE(client) << client.error().message;
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].tls_group, c.negotiated);
  }
}

}  // namespace
