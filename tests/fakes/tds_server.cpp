/*
 * Plays the server side of a TDS conversation for tests and logs what clients send. An accept loop
 * starts a thread per connection, which goes through the login exchange and then a request loop
 * until the connection ends. Each statement is looked up in a shared script table, and the
 * handler's answer is turned into a token stream sent as one reply message. Scripts, logs and
 * counters sit in one State under its mutex, while the options and the TLS context are set before
 * the accept thread starts and are then read without locking.
 */
#include "fakes/tds_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/loopback_server.hpp"
#include "fakes/tds/channel.hpp"
#include "fakes/tds/requests.hpp"
#include "fakes/tds/tokens.hpp"

namespace fakes {

using tds::Bytes;
using tds::Channel;
using tds::Message;
using tds::Writer;

namespace {

constexpr std::uint16_t kExecuteSqlId = 10;
constexpr std::uint32_t kTds72 = 0x72000000;
constexpr int kLoginFailed = 18456;
constexpr int kCannotOpenDatabase = 4060;
constexpr int kNoSuchProcedure = 2812;
constexpr int kUserErrorSeverity = 16;
constexpr int kLoginErrorSeverity = 14;

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Builds the TLS context for the server's connections, throwing instead of returning a partly
// configured one. Empty cipher or group lists leave the library's choice in place.
SslCtx make_tls_context(const std::string& cert_pem, const std::string& key_pem,
                        const std::string& ciphers, const std::string& groups) {
  SslCtx ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) throw std::runtime_error("fake TDS server: no TLS context");
  // FreeTDS 1.3 stalls after a TLS 1.3 handshake.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // With minimum and maximum equal, only TLS 1.2 can be negotiated, which is also the range that
  // SSL_CTX_set_cipher_list governs; it does not touch TLS 1.3 suites.
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  if (!ciphers.empty() && SSL_CTX_set_cipher_list(ctx.get(), ciphers.c_str()) != 1) {
    throw std::runtime_error("fake TDS server: unknown TLS suites");
  }
  if (!groups.empty() && SSL_CTX_set1_groups_list(ctx.get(), groups.c_str()) != 1) {
    throw std::runtime_error("fake TDS server: unknown key exchange groups");
  }
  // With this option off, the client's order of suites decides among those both sides allow.
  SSL_CTX_clear_options(ctx.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The memory BIO reads straight from the string without copying it, so the PEM text must stay
  // alive until the BIO is freed.
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx.get(), cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx.get(), key) == 1 && SSL_CTX_check_private_key(ctx.get()) == 1;
  // The context holds its own references after the use calls, so these frees drop only the local
  // ones. Both accept null, which covers a PEM text that did not parse.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    // OpenSSL keeps errors in a per-thread queue; entries left there could be mistaken for the
    // result of a later TLS call on this thread.
    ERR_clear_error();
    throw std::runtime_error("fake TDS server: unusable certificate or key");
  }
  return ctx;
}

std::uint8_t encryption_byte(TdsServerOptions::Encryption mode) {
  switch (mode) {
    case TdsServerOptions::Encryption::Required: return tds::encrypt::kRequired;
    case TdsServerOptions::Encryption::On: return tds::encrypt::kOn;
    case TdsServerOptions::Encryption::Off: return tds::encrypt::kOff;
    case TdsServerOptions::Encryption::NotSupported: return tds::encrypt::kNotSupported;
  }
  // Reached only by a value outside the enumerators, since the switch returns for every named
  // mode.
  return tds::encrypt::kNotSupported;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters for bytes above 0x7F, as in UTF-8 text: std::tolower is
  // undefined for negative values other than EOF.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// A procedure name, when sent, decides alone; the numeric id counts only when the name is empty.
// Names compare without regard to case.
bool is_execute_sql(const tds::RpcRequest& rpc) {
  if (rpc.proc_name.empty()) return rpc.proc_id == kExecuteSqlId;
  const std::string name = lower(rpc.proc_name);
  return name == "sp_executesql" || name == "sys.sp_executesql" || name == "dbo.sp_executesql" ||
         name == "master..sp_executesql";
}

// Set-up statements that drivers send on their own; they get a plain DONE.
bool is_setup_batch(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  // Nine characters are just enough for "select @@", so "  SELECT @@VERSION" is cut to that and
  // matches. For a blank batch start equals the size, and substr gives an empty string instead of
  // throwing.
  const std::string head = lower(text.substr(start, 9));
  return head.starts_with("set ") || head.starts_with("use ") || head == "select @@";
}

// Null when the parameter is NULL or an integer. The pointer refers into the parameter itself and
// is valid only as long as that is neither changed nor destroyed.
const std::string* text_of(const TdsParam& param) { return std::get_if<std::string>(&param.value); }

}  // namespace

TdsAnswer TdsAnswer::rows(TdsResultSet set) {
  TdsAnswer answer;
  answer.sets.push_back(std::move(set));
  return answer;
}

TdsAnswer TdsAnswer::fail(int number, std::string message) {
  TdsAnswer answer;
  answer.error = std::make_pair(number, std::move(message));
  return answer;
}

// Builds on fail() and adds the set and the row limit; send_answer puts the error inside the set
// only when error, limit and at least one set are all present.
TdsAnswer TdsAnswer::fail_after(TdsResultSet set, std::size_t rows, int number, std::string message) {
  TdsAnswer answer = fail(number, std::move(message));
  answer.sets.push_back(std::move(set));
  answer.error_after_rows = rows;
  return answer;
}

TdsAnswer TdsAnswer::wrong_parameters() {
  return fail(8144, "Procedure or function has too many arguments specified.");
}

// An index past the end, a NULL and a text value all give nullopt, so a handler can check its
// parameters without testing the count first.
std::optional<std::int32_t> int_param(const std::vector<TdsParam>& params, std::size_t index) {
  if (index >= params.size()) return std::nullopt;
  const auto* value = std::get_if<std::int32_t>(&params[index].value);
  if (value == nullptr) return std::nullopt;
  return *value;
}

TdsAnswer TdsAnswer::hang() {
  TdsAnswer answer;
  answer.mode = Mode::Hang;
  return answer;
}

TdsAnswer TdsAnswer::close() {
  TdsAnswer answer;
  answer.mode = Mode::Close;
  return answer;
}

// Everything the server's threads share. The mutex guards the scripts, logs and counters below,
// and the bool results of the connection methods mean "keep going": false ends the connection.
struct FakeTdsServer::State : LoopbackServer {
  TdsServerOptions options;
  SslCtx tls;

  std::map<std::string, Handler> handlers;
  // Holds refused logins as well as accepted ones; a connection that drops out before its LOGIN7
  // is parsed leaves no entry.
  std::vector<Login> logins;
  std::vector<Call> calls;
  int attentions = 0;
  int connections = 0;
  int open_connections = 0;

  void accept_loop();
  void serve(int fd);
  bool serve_connection(Channel& channel);
  bool login(Channel& channel, bool& fully_encrypted);
  bool run_requests(Channel& channel, std::uint32_t tds_version);
  bool answer(Channel& channel, const Call& call);
  bool wait_out(Channel& channel, std::chrono::milliseconds delay, bool& cancelled);
  void send_answer(Channel& channel, const TdsAnswer& answer, bool rpc);
  bool acknowledge_attention(Channel& channel);
};

// Runs until next_connection() gives a negative descriptor. The counters rise before the
// connection's thread exists, so its decrement in serve() cannot come first.
void FakeTdsServer::State::accept_loop() {
  for (int fd = next_connection(); fd >= 0; fd = next_connection()) {
    std::lock_guard lock(mutex);
    ++connections;
    ++open_connections;
    threads.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeTdsServer::State::serve(int fd) {
  // An exception that left a thread's function would terminate the whole test process. The channel
  // lives inside the try block, so it is destroyed before the open count drops.
  try {
    Channel channel(fd, stop_pipe[0]);
    serve_connection(channel);
  } catch (...) {
    // A malformed request or a failing handler ends this connection only.
  }
  std::lock_guard lock(mutex);
  --open_connections;
}

bool FakeTdsServer::State::serve_connection(Channel& channel) {
  if (options.hang_handshake) {
    channel.drain_forever();
    return false;
  }
  bool fully_encrypted = false;
  if (!login(channel, fully_encrypted)) return false;
  std::uint32_t version = 0;
  {
    std::lock_guard lock(mutex);
    version = logins.back().tds_version;
  }
  return run_requests(channel, version);
}

// Takes a connection from PRELOGIN through the optional TLS handshake to the LOGIN7 answer.
// Returns true only after an accepted login whose acknowledgement was sent.
bool FakeTdsServer::State::login(Channel& channel, bool& fully_encrypted) {
  auto prelogin = channel.read_message();
  if (!prelogin || prelogin->type != tds::packet::kPrelogin) return false;
  const std::uint8_t client = tds::prelogin_encryption(prelogin->payload);
  const std::uint8_t server = encryption_byte(options.encryption);
  const Bytes answer = options.prelogin_answer.empty()
                           ? tds::prelogin_answer(server)
                           : Bytes(options.prelogin_answer.begin(), options.prelogin_answer.end());
  if (!channel.send_message(tds::packet::kReply, answer)) return false;
  // The client gets the PRELOGIN answer first and is dropped afterwards, so it can see why the two
  // sides do not match.
  if (server == tds::encrypt::kRequired && client == tds::encrypt::kNotSupported) return false;

  auto next = channel.read_message();
  if (!next) return false;
  // A second PRELOGIN packet carries the client's first TLS handshake bytes, so its payload is
  // handed to start_tls. The message read after the handshake should then be LOGIN7.
  if (next->type == tds::packet::kPrelogin) {
    if (!tls || server == tds::encrypt::kNotSupported) return false;
    if (!channel.start_tls(tls.get(), next->payload)) return false;
    next = channel.read_message();
    if (!next) return false;
  } else if (server == tds::encrypt::kRequired || server == tds::encrypt::kOn) {
    return false;  // the client did not encrypt what the server demanded
  }
  if (next->type != tds::packet::kLogin7) return false;
  if (options.renegotiate && (!channel.tls_active() || !channel.renegotiate())) return false;

  Login record;
  // The TLS details are taken here because stop_tls() below may end the session they describe.
  record.login_encrypted = channel.tls_active();
  record.tls_version = channel.tls_active() ? channel.tls_version() : std::string();
  record.tls_group = channel.tls_active() ? channel.tls_group() : std::string();
  // With encryption Off and a client that used TLS, login_encrypted is true but this is false: TLS
  // covered LOGIN7 only and stops before the reply is written.
  fully_encrypted = channel.tls_active() && server != tds::encrypt::kOff;
  record.fully_encrypted = fully_encrypted;
  if (channel.tls_active() && !fully_encrypted) channel.stop_tls();

  const tds::LoginRecord parsed = tds::parse_login7(next->payload);
  record.user = parsed.user;
  record.password = parsed.password;
  record.app_name = parsed.app_name;
  record.database = parsed.database;
  record.server_name = parsed.server_name;
  record.host_name = parsed.host_name;
  record.read_only_intent = parsed.read_only_intent;
  record.tds_version = parsed.tds_version;
  record.packet_size = parsed.packet_size;

  Writer out;
  const bool credentials = parsed.user == options.user && parsed.password == options.password;
  const bool database_known =
      parsed.database.empty() || options.databases.empty() ||
      std::find(options.databases.begin(), options.databases.end(), parsed.database) != options.databases.end();
  // Wrong credentials hide an unknown database. With good credentials and an unknown database two
  // errors go out in order, 4060 and then 18456.
  if (!credentials) {
    tds::error_token(out, kLoginFailed, kLoginErrorSeverity, "Login failed for user '" + parsed.user + "'.");
  } else if (!database_known) {
    tds::error_token(out, kCannotOpenDatabase, kUserErrorSeverity,
                     "Cannot open database \"" + parsed.database + "\" requested by the login. The login failed.");
    tds::error_token(out, kLoginFailed, kLoginErrorSeverity, "Login failed for user '" + parsed.user + "'.");
  }
  record.accepted = credentials && database_known;
  {
    // Logged before any reply is sent, so a test whose client has seen the login outcome finds the
    // record in place.
    std::lock_guard lock(mutex);
    logins.push_back(record);
  }
  if (!record.accepted) {
    tds::done_token(out, tds::done::kDone, tds::done::kError, 0);
    channel.send_message(tds::packet::kReply, out.data());
    return false;
  }
  // A requested size outside 512 to 32767 falls back to 4096: 0 becomes 4096, while 8000 is kept.
  const std::uint32_t packet_size =
      parsed.packet_size >= 512 && parsed.packet_size <= 32767 ? parsed.packet_size : 4096;
  tds::login_ack(out, {parsed.database.empty() ? options.default_database : parsed.database, packet_size,
                       options.code_page});
  if (!channel.send_message(tds::packet::kReply, out.data())) return false;
  // Changed only after the acknowledgement has gone out, so that message still uses the earlier
  // size and the agreed one applies from the next.
  channel.set_packet_size(packet_size);
  return true;
}

// Counts the cancel before confirming it, so a client that has the confirmation can rely on
// attentions() including it. Used both between requests and during a delayed answer.
bool FakeTdsServer::State::acknowledge_attention(Channel& channel) {
  {
    std::lock_guard lock(mutex);
    ++attentions;
  }
  Writer out;
  tds::done_token(out, tds::done::kDone, tds::done::kAttention, 0);
  return channel.send_message(tds::packet::kReply, out.data());
}

// Reads one request at a time and answers it before reading the next. Parsing errors are thrown
// through to serve(), which ends the connection.
bool FakeTdsServer::State::run_requests(Channel& channel, std::uint32_t tds_version) {
  // A client that sent 0x74000004 is above the 0x72000000 limit, so its batches and RPCs are
  // parsed with this flag set.
  const bool all_headers = tds_version >= kTds72;
  for (;;) {
    auto message = channel.read_message();
    if (!message) return false;
    Call call;
    switch (message->type) {
      case tds::packet::kAttention:
        if (!acknowledge_attention(channel)) return false;
        continue;
      case tds::packet::kBatch:
        call.statement = tds::parse_batch(message->payload, all_headers);
        break;
      case tds::packet::kRpc: {
        tds::RpcRequest rpc = tds::parse_rpc(message->payload, all_headers);
        // The first parameter must be the statement text. Other calls are refused here and do not
        // appear in calls(), but the connection goes on.
        if (!is_execute_sql(rpc) || rpc.params.empty() || text_of(rpc.params[0]) == nullptr) {
          Writer out;
          const std::string name = rpc.proc_name.empty() ? std::to_string(rpc.proc_id) : rpc.proc_name;
          tds::error_token(out, kNoSuchProcedure, kUserErrorSeverity,
                           "Could not find stored procedure '" + name + "'.");
          tds::done_token(out, tds::done::kDoneProc, tds::done::kError, 0);
          if (!channel.send_message(tds::packet::kReply, out.data())) return false;
          continue;
        }
        call.rpc = true;
        call.statement = *text_of(rpc.params[0]);
        if (rpc.params.size() > 1 && text_of(rpc.params[1]) != nullptr) call.declarations = *text_of(rpc.params[1]);
        // Values start at the third parameter. The minimum keeps the iterator in range: with only
        // a statement it is begin + 1, which is the end, and params stays empty.
        call.params.assign(rpc.params.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(rpc.params.size())),
                           rpc.params.end());
        break;
      }
      default: {
        Writer out;
        tds::done_token(out, tds::done::kDone, tds::done::kFinal, 0);
        if (!channel.send_message(tds::packet::kReply, out.data())) return false;
        continue;
      }
    }
    if (!answer(channel, call)) return false;
  }
}

// Logs the call, finds its script and carries out the answer's mode. Calls are logged even when no
// script matches.
bool FakeTdsServer::State::answer(Channel& channel, const Call& call) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    // The handler is copied out and run after the lock is released, so a slow one does not hold up
    // other connections and one may itself call the server's methods.
    if (auto found = handlers.find(call.statement); found != handlers.end()) handler = found->second;
  }
  TdsAnswer reply;
  if (handler) {
    reply = handler(call.params);
  } else if (!call.rpc && is_setup_batch(call.statement)) {
    reply = TdsAnswer{};
  } else {
    reply = TdsAnswer::fail(kNoSuchProcedure, "The fake server has no answer for this statement.");
  }
  if (reply.mode == TdsAnswer::Mode::Close) return false;
  if (reply.mode == TdsAnswer::Mode::Hang) {
    channel.drain_forever();
    return false;
  }
  bool cancelled = false;
  if (reply.delay.count() > 0 && !wait_out(channel, reply.delay, cancelled)) return false;
  // The cancel has already been confirmed in wait_out(), so the result is left out and the
  // connection goes on to its next request.
  if (cancelled) return true;
  send_answer(channel, reply, call.rpc);
  return true;
}

// Waits for the delay, answering a cancel that arrives meanwhile; false when the
// connection ended.
bool FakeTdsServer::State::wait_out(Channel& channel, std::chrono::milliseconds delay, bool& cancelled) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so with 0.7 ms left the wait is over. A server
    // that is stopping then reports false, and no answer is sent.
    if (left.count() <= 0) return !channel.stopping();
    if (!channel.wait_input(left)) continue;
    auto message = channel.read_message();
    if (!message) return false;
    // Only a cancel ends the wait early; another message arriving meanwhile is read and dropped,
    // and the loop goes on with the time left.
    if (message->type == tds::packet::kAttention) {
      cancelled = true;
      return acknowledge_attention(channel);
    }
  }
}

// Writes the whole answer into one buffer and sends it as one message. For an RPC with one set of
// 3 rows that is the set, DONEINPROC with status 0x0011 and count 3, return status 0 and DONEPROC
// with status 0.
void FakeTdsServer::State::send_answer(Channel& channel, const TdsAnswer& reply, bool rpc) {
  Writer out;
  const std::uint8_t set_done = rpc ? tds::done::kDoneInProc : tds::done::kDone;
  // An error inside the last set ends that set: its DONE carries the error.
  const bool inside = reply.error && reply.error_after_rows && !reply.sets.empty();
  for (std::size_t i = 0; i < reply.sets.size(); ++i) {
    const TdsResultSet& set = reply.sets[i];
    if (inside && i + 1 == reply.sets.size()) {
      // A limit above the set's size is capped, so the error then follows the last row.
      const std::size_t sent = std::min(*reply.error_after_rows, set.rows.size());
      tds::result_set(out, set, options.code_page, sent);
      tds::error_token(out, reply.error->first, kUserErrorSeverity, reply.error->second);
      // The status is 0x0003 for an RPC, because the return status and DONEPROC still follow, and
      // 0x0002 for a batch, where this token ends the reply.
      tds::done_token(out, set_done, static_cast<std::uint16_t>(tds::done::kError | (rpc ? tds::done::kMore : 0)),
                      0);
      break;
    }
    tds::result_set(out, set, options.code_page);
    // The flag for more must be missing from exactly the final token. Two sets in a batch give
    // 0x0011 and 0x0010; an RPC or a following error always has tokens after the sets.
    const bool last = !rpc && !reply.error && i + 1 == reply.sets.size();
    tds::done_token(out, set_done, static_cast<std::uint16_t>(tds::done::kCount | (last ? 0 : tds::done::kMore)),
                    set.rows.size());
  }
  // Also covers an answer with a row limit but no sets, where there is no set to put the error
  // into.
  if (reply.error && !inside) {
    tds::error_token(out, reply.error->first, kUserErrorSeverity, reply.error->second);
    if (!rpc) tds::done_token(out, tds::done::kDone, tds::done::kError, 0);
  }
  if (rpc) {
    tds::return_status(out, reply.error ? -6 : 0);
    tds::done_token(out, tds::done::kDoneProc, reply.error ? tds::done::kError : tds::done::kFinal, 0);
  } else if (reply.sets.empty() && !reply.error) {
    tds::done_token(out, tds::done::kDone, tds::done::kFinal, 0);
  }
  channel.send_message(tds::packet::kReply, out.data());
}

// Throws before any socket or thread exists when the certificate cannot be used or is absent
// although the encryption mode needs one.
FakeTdsServer::FakeTdsServer(TdsServerOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  if (!s.options.cert_pem.empty()) {
    s.tls = make_tls_context(s.options.cert_pem, s.options.key_pem, s.options.tls_ciphers,
                             s.options.tls_groups);
  }
  if (!s.tls && s.options.encryption != TdsServerOptions::Encryption::NotSupported) {
    throw std::invalid_argument("fake TDS server: encryption needs cert_pem and key_pem");
  }
  // Listening starts before the constructor returns, so a client can connect at once. The thread
  // borrows the State by reference and must end before state_ lets go of it, which is why the
  // destructor calls stop().
  s.listen("fake TDS server", 64);
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

FakeTdsServer::~FakeTdsServer() { state_->stop(); }

std::uint16_t FakeTdsServer::port() const { return state_->port; }

void FakeTdsServer::on(std::string statement, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[std::move(statement)] = std::move(handler);
}

void FakeTdsServer::on(std::string statement, TdsAnswer answer) {
  // The answer is kept inside the handler and copied out for each call, so repeated calls get the
  // same reply whatever their parameters.
  on(std::move(statement), Handler([answer = std::move(answer)](const std::vector<TdsParam>&) { return answer; }));
}

void FakeTdsServer::fail_after_rows(const std::string& statement, std::size_t rows, int number, std::string message) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->handlers.find(statement);
  if (found == state_->handlers.end()) throw std::invalid_argument("fake TDS server: no script for " + statement);
  // The old script moves into the wrapper, which runs it and then replaces any error it set. The
  // script must be registered first, and a later on() for the same statement discards the wrapper.
  found->second = [script = std::move(found->second), rows, number, message = std::move(message)](
                      const std::vector<TdsParam>& params) {
    TdsAnswer answer = script(params);
    answer.error = std::make_pair(number, message);
    answer.error_after_rows = rows;
    return answer;
  };
}

// This and the other log readers return a copy made under the lock, so the caller can walk it
// while connections keep adding entries.
std::vector<FakeTdsServer::Login> FakeTdsServer::logins() const {
  std::lock_guard lock(state_->mutex);
  return state_->logins;
}

std::vector<FakeTdsServer::Call> FakeTdsServer::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

int FakeTdsServer::attentions() const {
  std::lock_guard lock(state_->mutex);
  return state_->attentions;
}

int FakeTdsServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Falls only when the connection's thread has finished, which can be shortly after the client
// closed its side; a test may have to poll for the expected value.
int FakeTdsServer::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_connections;
}

// Leaves the encryption mode at its default, Required, which the constructor accepts because both
// PEM texts are filled in here.
TdsServerOptions certified_options(const TestCa& ca, const std::vector<std::string>& hosts) {
  TdsServerOptions options;
  const auto leaf = ca.issue(hosts);
  options.cert_pem = leaf.cert_pem;
  options.key_pem = leaf.key_pem;
  return options;
}

}  // namespace fakes
