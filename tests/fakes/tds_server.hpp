#pragma once
// A fake Microsoft SQL Server for tests: TDS 7.4 on 127.0.0.1 (ephemeral port),
// PRELOGIN with TLS carried inside TDS packets, LOGIN7, RPC sp_executesql and plain
// SQL batches, answered from statements scripted by their exact text. One thread
// per connection; the destructor closes every connection and joins every thread.
//
//   fakes::FakeTdsServer server({.cert_pem = leaf.cert_pem, .key_pem = leaf.key_pem});
//   server.on("SELECT ID FROM dbo.Goods WHERE ID>@P1",
//             fakes::TdsAnswer::rows({{{"ID", fakes::TdsType::Int}}, {{std::int64_t{7}}}}));
//   ... connect to 127.0.0.1:server.port() ...
//   server.calls().back().params[0].value  // what the client sent for @P1

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fakes/test_ca.hpp"

namespace fakes {

enum class TdsType {
  Int,        // int (INTN 4)
  BigInt,     // bigint (INTN 8)
  Float,      // float (FLTN 8)
  Real,       // real (FLTN 4)
  Decimal,    // decimal(precision, scale)
  Money,      // money (MONEYN 8)
  Bit,        // bit (BITN)
  NVarChar,   // nvarchar(length), UTF-16
  VarChar,    // varchar(length) in the column's code page
  NChar,      // nchar(length), padded with spaces
  Char,       // char(length) in the column's code page, padded with spaces
  DateTime,   // datetime (1/300 s)
  DateTime2,  // datetime2(7)
  Date,       // date
};

struct TdsDate {
  int year = 1900;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanos = 0;
};

struct TdsColumn {
  std::string name;
  TdsType type = TdsType::Int;
  int precision = 18;  // Decimal
  int scale = 0;       // Decimal
  // Characters for the text types: 0 = the widest value (at least 1), up to
  // 4000 (nvarchar/nchar) or 8000 (varchar/char); -1 = MAX. A longer value makes
  // a varying column MAX.
  int length = 0;
  // Code page of VarChar/Char: 1251 (Cyrillic_General_CI_AS) or 1252
  // (SQL_Latin1_General_CP1_CI_AS); 0 = the server's code page.
  int code_page = 0;
};

// NULL, an integer (Int, BigInt, Bit, Decimal, Money, Float, Real), a double
// (Float, Real, Decimal, Money), a UTF-8 text (text types; Decimal and Money also
// take a decimal text such as "-12.50"), a bool (Bit) or a date (date types).
using TdsValue = std::variant<std::monostate, std::int64_t, double, std::string, bool, TdsDate>;

struct TdsResultSet {
  std::vector<TdsColumn> columns;
  std::vector<std::vector<TdsValue>> rows;
};

// One parameter as received: NULL, a 32-bit integer (int parameters) or UTF-8 text
// (nvarchar/varchar/ntext parameters, any length).
struct TdsParam {
  std::string name;  // as sent ("@P1"), or empty when the client sent none
  std::variant<std::monostate, std::int32_t, std::string> value;
  // The type the client declared: "int", "nvarchar(4000)", "nvarchar(max)", "ntext", ...
  // A bigint value is kept as its decimal text.
  std::string type = {};
};

// The `index`-th parameter when it is an int; nothing otherwise.
std::optional<std::int32_t> int_param(const std::vector<TdsParam>& params, std::size_t index);

struct TdsAnswer {
  enum class Mode {
    Answer,  // send the result sets, then the error if one is set (see error_after_rows)
    Hang,    // read the rest of the connection and never answer, not even a cancel
    Close,   // drop the connection without an answer
  };
  std::vector<TdsResultSet> sets;
  std::optional<std::pair<int, std::string>> error;  // server error number and message
  // With an error: it comes inside the last set, after this many of its rows
  // (the rest of that set is not sent), followed by that set's DONE with the
  // error status, as a server sends a statement that fails while it streams
  // rows (an overflow, a conversion, a deadlock). Without: after every set.
  std::optional<std::size_t> error_after_rows;
  Mode mode = Mode::Answer;
  // Wait before answering; a cancel (ATTENTION) during the wait ends it and is
  // answered with the attention acknowledgement instead of the result.
  std::chrono::milliseconds delay{0};

  static TdsAnswer rows(TdsResultSet set);
  static TdsAnswer fail(int number, std::string message);
  // The set's first `rows` rows, then the error inside the set.
  static TdsAnswer fail_after(TdsResultSet set, std::size_t rows, int number, std::string message);
  // SQL Server's error for a call whose parameters the statement does not take.
  static TdsAnswer wrong_parameters();
  static TdsAnswer hang();
  static TdsAnswer close();
};

struct TdsServerOptions {
  std::string user = "sa";
  std::string password = "secret";
  // Server certificate and key (PEM). Required unless encryption is NotSupported.
  std::string cert_pem;
  std::string key_pem;
  enum class Encryption {
    Required,      // ENCRYPT_REQ: the whole connection in TLS
    On,            // ENCRYPT_ON: the whole connection in TLS when the client can
    Off,           // ENCRYPT_OFF: only LOGIN7 in TLS (when the client asks for it)
    NotSupported,  // ENCRYPT_NOT_SUP: no TLS at all
  };

  Encryption encryption = Encryption::Required;
  // Databases a login may name; empty accepts any. Unknown names are refused
  // with error 4060.
  std::vector<std::string> databases;
  std::string default_database = "master";
  int code_page = 1251;  // server collation: 1251 or 1252
  // Accept TCP connections but never answer PRELOGIN.
  bool hang_handshake = false;
  // The TLS 1.2 suites the server allows (OpenSSL's list form); empty: OpenSSL's defaults.
  std::string tls_ciphers;
  // The key exchange groups the server takes (OpenSSL's list form), its own
  // order not preferred; empty: the library's configuration.
  std::string tls_groups;
  // Asks for a TLS renegotiation once LOGIN7 arrived; the login counts only
  // when the client renegotiated.
  bool renegotiate = false;
  // The PRELOGIN answer's payload as sent, in place of the one made for
  // `encryption` (which still decides what the server does next).
  std::string prelogin_answer;
};

// Default options with a server certificate of `ca` for `hosts`.
TdsServerOptions certified_options(const TestCa& ca,
                                   const std::vector<std::string>& hosts = {"127.0.0.1", "localhost"});

class FakeTdsServer {
 public:
  using Handler = std::function<TdsAnswer(const std::vector<TdsParam>&)>;

  explicit FakeTdsServer(TdsServerOptions options = {});
  FakeTdsServer(const FakeTdsServer&) = delete;
  FakeTdsServer& operator=(const FakeTdsServer&) = delete;
  ~FakeTdsServer();

  [[nodiscard]] std::uint16_t port() const;

  // Scripts the answer to a statement, matched by its exact text, both for
  // sp_executesql calls and for plain batches. A later registration replaces an
  // earlier one. Statements with no script get error 2812, except batches that
  // drivers send on their own ("SET ...", "USE ...", "SELECT @@..."), which get
  // a plain DONE.
  void on(std::string statement, Handler handler);
  void on(std::string statement, TdsAnswer answer);
  // Keeps the script of `statement` but makes each of its answers fail with
  // server error `number` inside its last set, after `rows` of its rows.
  void fail_after_rows(const std::string& statement, std::size_t rows, int number, std::string message);

  struct Login {
    std::string user;
    std::string password;
    std::string app_name;
    std::string database;
    std::string server_name;
    std::string host_name;
    bool read_only_intent = false;
    std::uint32_t tds_version = 0;  // as sent, e.g. 0x74000004
    std::uint32_t packet_size = 0;
    bool login_encrypted = false;  // LOGIN7 came inside TLS
    bool fully_encrypted = false;  // the rest of the connection stays in TLS
    std::string tls_version;       // e.g. "TLSv1.2", empty without TLS
    std::string tls_group;         // the key exchange group, e.g. "x25519", empty without TLS
    bool accepted = false;
  };
  [[nodiscard]] std::vector<Login> logins() const;

  struct Call {
    std::string statement;
    std::string declarations;  // second sp_executesql parameter; empty for batches
    std::vector<TdsParam> params;
    bool rpc = false;  // sp_executesql (true) or a plain batch (false)
  };
  [[nodiscard]] std::vector<Call> calls() const;

  // Count of cancels (ATTENTION packets) received.
  [[nodiscard]] int attentions() const;
  // Count of TCP connections accepted so far, and of those still open.
  [[nodiscard]] int connections() const;
  [[nodiscard]] int open_connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
