// Opening a connection: the configuration section, the relay, the connection
// string and the bounded driver connect.

#include "ambrova/connection.hpp"

#include <openssl/crypto.h>

#include <array>
#include <memory>

#include "ambrova/ambrova.hpp"
#include "ambrova/bounded.hpp"
#include "ambrova/client_config.hpp"
#include "ambrova/odbc.hpp"
#include "ambrova/relay.hpp"
#include "ambrova/wide_text.hpp"
#include "common/product.hpp"
#include "common/text.hpp"

namespace ambrova {

namespace {

std::unexpected<common::Error> connect_failed() {
  return common::fail(
      "Не удалось подключиться к Microsoft SQL Server. Проверьте адрес, пароль и сертификат TLS");
}

// Room for the values and the text around them.
std::size_t string_capacity(std::size_t values) { return 256 + values; }

// What the helper thread of a connect owns; freed by whichever side ends last.
struct ConnectJob {
  std::shared_ptr<Connection> connection;
  common::Secret text;  // the connection string in UTF-16
  std::filesystem::path config_file;
  std::shared_ptr<ConfigTurn> turn;
  std::string host;
  std::uint16_t port = 0;
  SQLRETURN rc = SQL_ERROR;
};

// Zeroes the vector registers, which the driver's copies of the login pass
// through: whatever saves them later (a call through lazy binding, a core
// dump of the idle thread) would write those bytes again. All of them are
// the caller's to save, so nothing live is lost; noipa keeps the compiler
// from assuming that this call leaves any of them alone.
[[gnu::noipa]] void clear_vector_registers() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    // vzeroall below leaves registers 16 to 31, which string functions use.
    asm volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::: "memory");
  }
  if (__builtin_cpu_supports("avx")) {
    asm volatile("vzeroall" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
                 "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
  } else {
    asm volatile(
        "xorps %%xmm0, %%xmm0\n\txorps %%xmm1, %%xmm1\n\txorps %%xmm2, %%xmm2\n\t"
        "xorps %%xmm3, %%xmm3\n\txorps %%xmm4, %%xmm4\n\txorps %%xmm5, %%xmm5\n\t"
        "xorps %%xmm6, %%xmm6\n\txorps %%xmm7, %%xmm7\n\txorps %%xmm8, %%xmm8\n\t"
        "xorps %%xmm9, %%xmm9\n\txorps %%xmm10, %%xmm10\n\txorps %%xmm11, %%xmm11\n\t"
        "xorps %%xmm12, %%xmm12\n\txorps %%xmm13, %%xmm13\n\txorps %%xmm14, %%xmm14\n\t"
        "xorps %%xmm15, %%xmm15" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
        "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
  }
#endif
}

// The driver copies the connection string, password included, into buffers
// on this thread's stack, below the caller's frame. Wiping that much stack
// below here before the thread ends overwrites them; the vector registers
// are cleared last, after the wipe's own use of them.
[[gnu::noinline]] void scrub_stack() {
  std::array<unsigned char, 256 * 1024> area;
  OPENSSL_cleanse(area.data(), area.size());
  asm volatile("" : : "r"(area.data()) : "memory");
  clear_vector_registers();
}

// The server leg, the configuration section and the driver connect through
// the relay, on the helper thread. The turn at the configuration file is
// taken only once the server accepted, so that a slow server holds up no
// other connect.
SQLRETURN connect_through_relay(ConnectJob& job, const common::Deadline& until) {
  platform::UniqueFd server = open_tcp(job.host, job.port, until);
  if (!server) return SQL_ERROR;
  auto turn = ConfigTurn::take(until);
  if (!turn) return SQL_ERROR;
  job.turn = turn;
  if (!write_client_section(job.config_file, job.host, job.connection->relay->port()) ||
      !job.connection->relay->start(std::move(server), until.at, [turn] { turn->release(); })) {
    return SQL_ERROR;
  }
  // The wide call: the driver takes a narrow connection string as Latin-1
  // before it knows a character set, so a password outside ASCII would not
  // arrive as typed.
  return SQLDriverConnectW(job.connection->dbc.get(), nullptr,
                           reinterpret_cast<SQLWCHAR*>(job.text.buffer()),
                           static_cast<SQLSMALLINT>(job.text.size() / sizeof(SQLWCHAR)), nullptr,
                           0, nullptr, SQL_DRIVER_NOPROMPT);
}

// Runs the connect on a helper thread; true when it succeeded in time.
bool open_connection(const std::shared_ptr<ConnectJob>& job, HelperThreads& helpers,
                     const common::Deadline& until) {
  // A connect given up on ends by the driver's own time-out: what is left.
  SQLSetConnectAttr(job->connection->dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(driver_seconds(until.remaining())), 0);
  BoundedCall call;
  const bool started = call.start(helpers, [job, call, until]() mutable {
    const SQLRETURN rc = connect_through_relay(*job, until);
    scrub_stack();
    call.finish([&] {
      job->rc = rc;
      if (succeeded(rc)) job->connection->connected = true;
      job->text.clear();
      if (job->turn) job->turn->release();
    });
  });
  if (!started) return false;
  if (call.wait(until.at, until.stop)) return succeeded(job->rc);
  // Closing the relay ends the driver's login at once.
  call.if_running([&] { job->connection->relay->stop(); });
  return false;
}

}  // namespace

void append_braced(common::Secret& out, std::string_view value, bool& fits) {
  fits = fits && value.find("};") == std::string_view::npos && out.append("{") &&
         out.append(value) && out.append("}");
}

common::Secret sql_credentials(std::string_view user, const common::Secret& password) {
  common::Secret out(string_capacity(user.size() + password.size()));
  bool fits = out.append("UID=");
  append_braced(out, user, fits);
  fits = fits && out.append(";PWD=");
  append_braced(out, password.view(), fits);
  fits = fits && out.append(";");
  if (!fits) out.clear();
  return out;
}

common::Secret connection_string(std::string_view section, const config::Settings& settings,
                                 const common::Secret& password) {
  const common::Secret credentials = sql_credentials(settings.sql_user, password);
  common::Secret out(string_capacity(driver_path.size() + section.size() + credentials.size() +
                                     common::product_string.size() + settings.sql_db.size()));
  bool fits = !credentials.empty() && out.append("DRIVER=");
  append_braced(out, driver_path, fits);
  fits = fits && out.append(";SERVERNAME=");
  append_braced(out, section, fits);
  fits = fits && out.append(";") && out.append(credentials.view()) && out.append("APP=");
  append_braced(out, common::product_string, fits);
  fits = fits && out.append(";ApplicationIntent=ReadOnly;ClientCharset=UTF-8;");
  if (!common::is_blank(settings.sql_db)) {
    fits = fits && out.append("DATABASE=");
    append_braced(out, settings.sql_db, fits);
    fits = fits && out.append(";");
  }
  if (!fits) out.clear();
  return out;
}

SqlClient::SqlClient(std::shared_ptr<Connection> connection, HelperThreads& helpers,
                     std::chrono::milliseconds limit)
    : connection_(std::move(connection)), helpers_(&helpers), limit_(limit) {}
SqlClient::SqlClient(SqlClient&&) noexcept = default;
SqlClient& SqlClient::operator=(SqlClient&&) noexcept = default;
SqlClient::~SqlClient() = default;

bool SqlClient::broken() const { return !connection_ || connection_->broken.load(); }

common::Result<SqlClient> connect(const config::Settings& settings, const common::Secret& password,
                                  HelperThreads& helpers, const common::Deadline& deadline,
                                  SqlLimits limits) {
  const common::Deadline until = deadline.within(limits.connect);
  const auto config_file = client_config_file();
  if (!config_file) return connect_failed();
  auto trust = trust_context(settings.sql_ca_file);
  if (!trust) return std::unexpected(trust.error());

  auto job = std::make_shared<ConnectJob>();
  job->connection = Connection::make();
  if (!job->connection) return connect_failed();
  job->connection->relay = Relay::listen(*trust, settings.sql_host);
  if (!job->connection->relay) return connect_failed();
  auto text = utf8_to_utf16(connection_string(settings.sql_host, settings, password));
  if (!text || text->empty() || text->size() / sizeof(SQLWCHAR) > 32'767) return connect_failed();
  job->text = std::move(*text);
  if (!fits_section_name(settings.sql_host)) return connect_failed();
  job->host = settings.sql_host;
  job->port = settings.sql_port;
  job->config_file = *config_file;
  if (until.expired() || !open_connection(job, helpers, until)) return connect_failed();
  return SqlClient(job->connection, helpers, limits.statement);
}

}  // namespace ambrova
