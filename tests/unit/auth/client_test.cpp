// The service client through real curl and real TLS against the fake service.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "auth/auth.hpp"
#include "config/config.hpp"
#include "fakes/tarvik_service.hpp"
#include "support/test_support.hpp"

namespace auth::detail {
// Declared here to reach the library's built-in table directly; extern is needed because a const
// at namespace scope otherwise has internal linkage.
extern const std::string_view web_roots_pem;
}

namespace {

using auth::Cabinet;
using common::json::Value;
using fakes::ScriptedAnswer;
using fakes::TarvikService;

// The path as the server sees it: the cabinet root "/sb07/" joined with the relative path that
// fetch() asks for. The two must agree, or a scripted answer would not be used.
const std::string app_path = "/sb07/api/knowledge/getApplicationData";

// The default of 20 seconds only keeps a broken test from hanging; tests about time limits pass a
// much shorter one.
common::Deadline soon(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return common::Deadline::after(limit);
}

// The URL uses the real service origin, while the fake's client leads the connection to the local
// server. The 42 matches the clientId in the fake's standard answer.
Cabinet cabinet_of(const TarvikService& fake, std::string token = "access-1") {
  return Cabinet(common::Secret::from(token), auth::service_origin() + "/sb07/", fake.client(), 42);
}

// GET of the application data path through the cabinet, read as any JSON value.
common::Result<Value> fetch(const Cabinet& cabinet, const common::Deadline& deadline = soon()) {
  auto request = cabinet.request("GET", "api/knowledge/getApplicationData");
  // A refused path or token ends here, before anything is sent, and its error reaches the caller
  // in the same form as a network failure.
  if (!request) return std::unexpected(request.error());
  return auth::fetch_json<Value>(std::move(*request), deadline);
}

// Turns both outcomes into one string, so a test can compare a single value and an unexpected
// success shows up readably in the failure text.
std::string message(const common::Result<Value>& result) {
  return result ? std::string("(success)") : result.error().message;
}

// A JSON string of exactly `size` bytes.
std::string json_text_of_size(std::size_t size) { return '"' + std::string(size - 2, 'a') + '"'; }

TEST(ServiceClient, SendsTheCabinetHeaderAndReadsTheAnswer) {
  TarvikService fake;
  auto value = fetch(cabinet_of(fake));
  ASSERT_TRUE(value) << message(value);
  EXPECT_EQ((*value)["user"]["client"]["clientId"], 42);
  auto logged = fake.requests("GET", app_path);
  // An ASSERT, because the lines below index the first element.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].header("authorization"), "JWT access-1");
  EXPECT_EQ(logged[0].header("user-agent"), "Tarvik.Connector/0.0.2");
}

TEST(ServiceClient, ReadsABodyUpToTheLimitAndRefusesOneByteMore) {
  TarvikService fake;
  fake.script("GET", app_path, ScriptedAnswer{.body = json_text_of_size(auth::body_limit)});
  auto exact = fetch(cabinet_of(fake));
  ASSERT_TRUE(exact) << message(exact);
  // The limit counts the raw body. The two quotes belong to it but not to the parsed string, hence
  // the limit minus 2.
  EXPECT_EQ(exact->get_ref<const std::string&>().size(), auth::body_limit - 2);

  fake.script("GET", app_path, ScriptedAnswer{.body = json_text_of_size(auth::body_limit + 1)});
  EXPECT_EQ(message(fetch(cabinet_of(fake))), "Ответ Tarvik превысил лимит");
}

// Covers status, transport, size and parsing failures in one table. The status is judged before
// the body: the 404 with an endless body gives "HTTP 404", while the same body with a success
// status runs into the size limit. A 204 passes as a status and then fails because an empty body
// is not JSON. The deeply nested arrays must come back as an ordinary format error and not exhaust
// the stack.
TEST(ServiceClient, AnswerFailuresGiveTheirMessages) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"404 with an endless body", {.status = 404, .endless = true}, "API Tarvik: HTTP 404"},
      {"500 with a body", {.status = 500, .body = "{}"}, "API Tarvik: HTTP 500"},
      {"204 without a body", {.status = 204}, "Неожиданный формат ответа Tarvik"},
      {"body cut off", {.body = "{\"a\": \"" + std::string(100000, 'x') + "\"}", .cut_after = 5000},
       "Нет полного ответа Tarvik"},
      {"repeated key", {.body = R"({"a": 1, "a": 2})"}, "Неожиданный формат ответа Tarvik"},
      {"not JSON", {.body = "<html>"}, "Неожиданный формат ответа Tarvik"},
      {"100,000 nested arrays",
       {.body = "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}"},
       "Неожиданный формат ответа Tarvik"},
      {"endless success body", {.endless = true}, "Ответ Tarvik превысил лимит"},
  };
  TarvikService fake;
  for (const Case& c : cases) {
    // One fake serves all cases, so each pass scripts its own answer for the same path before
    // asking.
    fake.script("GET", app_path, c.answer);
    EXPECT_EQ(message(fetch(cabinet_of(fake))), c.expected) << c.name;
  }
}

TEST(ServiceClient, EmptyBodyIsRefusedForARecordToo) {
  TarvikService fake;
  fake.script("GET", "/auth/user", ScriptedAnswer{.status = 204});
  auto answer = fake.client().request("GET", auth::service_origin() + "/auth/user").send(soon());
  // Sending succeeds with a 204; the refusal comes only from read_json below. This separates the
  // transport result from the reading of the record.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status(), 204);
  auto user = auth::read_json<auth::User>(*answer);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message, "Неожиданный формат ответа Tarvik");
}

// A record reads from an answer by the rules it has in its file: a good given
// twice in "mapping" takes the later entry, a key repeated elsewhere refuses.
TEST(ServiceClient, ARecordReadsFromAnAnswerAsFromItsFile) {
  TarvikService fake;
  // Sends a body through the whole client and reads it as ProductLinks, so the record's own
  // parsing rules are tested on a network answer.
  const auto read = [&](std::string body) -> common::Result<config::ProductLinks> {
    fake.script("GET", "/auth/user", ScriptedAnswer{.body = std::move(body)});
    auto answer = fake.client().request("GET", auth::service_origin() + "/auth/user").send(soon());
    if (!answer) return std::unexpected(answer.error());
    return auth::read_json<config::ProductLinks>(*answer);
  };
  auto links = read(R"({"mapping":{"5":{"product_id":1,"sku_id":2},"5":{"product_id":3,"sku_id":4}},)"
                    R"("excluded":[],"auto":false})");
  ASSERT_TRUE(links) << links.error().message;
  // Good 5 appears twice, first with 1 and 2, then with 3 and 4. The later pair is the one kept.
  EXPECT_EQ(links->mapping, (config::Mapping{{5, {3, 4, {}}}}));
  // Here the repeated key is "auto", outside "mapping", so the whole record is refused instead of
  // taking the later value.
  auto repeated = read(R"({"mapping":{},"excluded":[],"auto":false,"auto":true})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message, "Неожиданный формат ответа Tarvik");
}

TEST(ServiceClient, ServerThatNeverAnswersEndsAtTheClientLimit) {
  TarvikService fake;
  fake.script("GET", app_path, ScriptedAnswer{.hang = true});
  auto options = fake.client_options();
  // Far below the 20 seconds of soon(), so only the client's own limit can end this request in
  // time.
  options.request_limit = std::chrono::milliseconds(300);
  auto client = auth::client(options);
  ASSERT_TRUE(client);
  Cabinet cabinet(common::Secret::from("access-1"), auth::service_origin() + "/sb07/", *client, 42);
  EXPECT_EQ(message(fetch(cabinet)), "Нет ответа от API Tarvik");
}

// Three ways to end a request that is under way: the deadline passes while no answer has come, a
// stop is requested from another thread, and the deadline passes while the body is outstanding.
// All give the same message.
TEST(ServiceClient, DeadlineAndStopAbortARequestInFlight) {
  TarvikService fake;
  fake.script("GET", app_path, ScriptedAnswer{.hang = true});
  const Cabinet cabinet = cabinet_of(fake);
  EXPECT_EQ(message(fetch(cabinet, soon(std::chrono::milliseconds(300)))), "Нет ответа от API Tarvik");

  std::stop_source stop;
  // Waits 200 ms so that the request is normally in flight when the stop comes. Declared after the
  // stop source it refers to, so it is joined before the source is destroyed.
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // An hour away, which leaves the stop token as the only thing that can end the request early.
  const common::Deadline deadline{std::chrono::steady_clock::now() + std::chrono::hours(1),
                                  stop.get_token()};
  EXPECT_EQ(message(fetch(cabinet, deadline)), "Нет ответа от API Tarvik");

  // A body that stops arriving is cut by the deadline as well.
  fake.script("GET", app_path, ScriptedAnswer{.body = "[1, 2, 3]", .delay = std::chrono::hours(1)});
  // The delay is an hour, so returning after about 300 ms shows that the deadline also covers
  // receiving the body.
  EXPECT_EQ(message(fetch(cabinet, soon(std::chrono::milliseconds(300)))), "Нет ответа от API Tarvik");
}

// The system's trust store must add nothing to the built-in table: a root the
// system trusts (here through OpenSSL's own variable) but the table lacks is refused.
TEST(ServiceClient, RootsOutsideTheBuiltInTableAreRefused) {
  TarvikService fake;
  testing_support::TempDir dir;
  // The fake's CA is put where OpenSSL looks for its default roots. If the client consulted those
  // defaults, the request below would succeed.
  const auto ca_file = fake.ca().write_cert(dir / "system-ca.pem");
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir.path().c_str(), 1);

  auth::ClientOptions options;  // no roots given: the built-in table
  // Only the routing is taken over from the fake. Copying its full options would bring its root
  // along and defeat the test.
  options.connect_to = fake.client_options().connect_to;
  auto built_in = auth::client(options);
  ASSERT_TRUE(built_in);
  Cabinet cabinet(common::Secret::from("access-1"), auth::service_origin() + "/sb07/", *built_in, 42);
  EXPECT_EQ(message(fetch(cabinet)), "Нет ответа от API Tarvik");
  // The connection fails during the TLS handshake, so no HTTP request, and with it no token,
  // reaches the server.
  EXPECT_TRUE(fake.requests().empty());
  // The same server is reached with its CA as the root.
  EXPECT_TRUE(fetch(cabinet_of(fake)));
}

// The certificates of a PEM text, each without its line breaks.
std::multiset<std::string> certificates_in(std::string_view text) {
  const std::string_view begin = "-----BEGIN CERTIFICATE-----";
  const std::string_view end = "-----END CERTIFICATE-----";
  // A multiset, so a certificate listed twice counts twice when two sources are compared.
  std::multiset<std::string> out;
  for (auto at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at)) {
    const auto stop = text.find(end, at);
    // A begin marker without its end marker stops the scan; the incomplete certificate is not
    // counted.
    if (stop == std::string_view::npos) break;
    std::string cert;
    // The length runs from the begin marker through the end marker: its position plus its size,
    // minus the start.
    for (char c : text.substr(at, stop + end.size() - at)) {
      // Line breaks are dropped so that the same certificate compares equal with LF or CRLF
      // endings or another line width.
      if (c != '\n' && c != '\r') cert += c;
    }
    out.insert(std::move(cert));
    // Continues from the end marker, which lies past the current begin marker, so the loop always
    // moves forward.
    at = stop;
  }
  return out;
}

std::multiset<std::string> certificates_in_folder(const std::filesystem::path& folder) {
  std::multiset<std::string> out;
  std::error_code error;
  // With the error code overload a missing folder yields no entries instead of throwing, and the
  // result is an empty set.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".crt") continue;
    // Merging into a multiset moves all elements over, equal ones included, so the counts stay
    // right.
    out.merge(certificates_in(testing_support::read_file(entry.path())));
  }
  return out;
}

// The table is the public root set and nothing else: a CA added to the
// machine's own store (a company proxy) is not trusted through it.
TEST(ServiceClient, BuiltInTableHoldsOnlyThePublicRootSet) {
  const auto table = certificates_in(auth::detail::web_roots_pem);
  // Needed because an empty table would equal an empty or missing folder, and the comparison below
  // would then prove nothing.
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table, certificates_in_folder(TARVIK_CA_FOLDER));
  // The usual place for locally added CAs on Debian-like systems. On a machine without the folder
  // the loop has nothing to check.
  for (const std::string& local : certificates_in_folder("/usr/local/share/ca-certificates")) {
    EXPECT_EQ(table.count(local), 0u) << "a locally added CA is in the table";
  }
}

TEST(ServiceClient, ServerOfferingOnlyTls11IsRefused) {
  // The server offers exactly TLS 1.1, so there is no common version with a client that asks for
  // more.
  TarvikService old_tls({.min_tls = TLS1_1_VERSION, .max_tls = TLS1_1_VERSION});
  EXPECT_EQ(message(fetch(cabinet_of(old_tls))), "Нет ответа от API Tarvik");
  EXPECT_TRUE(old_tls.requests().empty());
  // The counterpart: the same lower bound but TLS 1.2 allowed as well. Its success shows that the
  // refusal above comes from the version and not from the rest of the setup.
  TarvikService tls12({.min_tls = TLS1_1_VERSION, .max_tls = TLS1_2_VERSION});
  EXPECT_TRUE(fetch(cabinet_of(tls12)));
}

// The client names its own key exchange groups, X25519 first and then P-256,
// whatever the machine's OpenSSL configuration puts first: a server that
// takes them in its own order (P-384 first) still gets the client's choice.
// A server that takes fewer gets one of those the client offers (X448 is not
// among them): over TLS 1.2 the client's first, over TLS 1.3 its own first.
TEST(ServiceClient, KeyExchangeGroupIsTheClientsOwnChoice) {
  struct Case {
    const char* server_groups;
    int max_tls;
    const char* negotiated;
  };
  const Case cases[] = {
      {"P-384:X25519:P-256", 0, "x25519"},
      {"P-384:X25519:P-256", TLS1_2_VERSION, "x25519"},
      {"P-384:P-521:P-256", TLS1_2_VERSION, "secp256r1"},
      {"X448:P-521", 0, "secp521r1"},
      {"P-384", 0, "secp384r1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server_groups) + (c.max_tls != 0 ? " TLS 1.2" : ""));
    TarvikService fake({.max_tls = c.max_tls, .tls_groups = c.server_groups});
    ASSERT_TRUE(fetch(cabinet_of(fake)));
    const auto logged = fake.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].tls_group, c.negotiated);
  }
}

// Checks the URL without sending anything. Paths are relative to the cabinet root, and the empty
// path is the root itself. A leading slash, dot segments, a query, a fragment, a colon, a
// backslash and any percent sign are refused, so a path cannot leave the root or be decoded into
// something else later. A doubled slash inside is passed on unchanged.
TEST(ServiceClient, ApiPathsJoinTheRootOrAreRefused) {
  TarvikService fake;
  const Cabinet cabinet = cabinet_of(fake);
  const std::string root = auth::service_origin() + "/sb07/";
  struct Case {
    std::string path;
    std::string expected;  // URL, or the message
  };
  const std::vector<Case> cases = {
      {"api/order/", root + "api/order/"},
      {"api/order/find", root + "api/order/find"},
      {"", root},
      {"api//x", root + "api//x"},
      {"/api/order", "Недопустимый путь API"},
      {"api/../x", "Недопустимый путь API"},
      {"./api", "Недопустимый путь API"},
      {"api/..", "Недопустимый путь API"},
      {"api?x=1", "Недопустимый путь API"},
      {"api#x", "Недопустимый путь API"},
      {"api:x", "Недопустимый путь API"},
      {"api%2e", "Недопустимый путь API"},
      {"api%", "Недопустимый путь API"},
      {"api\\x", "Недопустимый путь API"},
  };
  for (const Case& c : cases) {
    auto request = cabinet.request("GET", c.path);
    // On success the URL is compared, otherwise the message; the expected column holds whichever
    // applies.
    EXPECT_EQ(request ? request->url() : request.error().message, c.expected) << c.path;
  }
}

TEST(ServiceClient, SupportPathsHangUnderTheOriginOrAreRefused) {
  TarvikService fake;
  const Cabinet cabinet = cabinet_of(fake);
  // Support paths start at the origin, not under the "/sb07/" root of the cabinet.
  const std::string base = auth::service_origin() + "/api/crm/api/v1/customer/";
  // Stricter than the API paths: empty segments are refused, so "chat//list", "chat/" and the
  // empty path fail here, and so do an underscore and a dot inside a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chat/list", base + "chat/list"},
      {"chat/12-ab/messages", base + "chat/12-ab/messages"},
      {"message", base + "message"},
      {"chat//list", "Недопустимый путь чата поддержки"},
      {"chat/", "Недопустимый путь чата поддержки"},
      {"/chat", "Недопустимый путь чата поддержки"},
      {"", "Недопустимый путь чата поддержки"},
      {"chat/a_b", "Недопустимый путь чата поддержки"},
      {"chat/a.b", "Недопустимый путь чата поддержки"},
      {"chat?x", "Недопустимый путь чата поддержки"},
  };
  for (const auto& [path, expected] : cases) {
    auto request = cabinet.support_request("GET", path);
    EXPECT_EQ(request ? request->url() : request.error().message, expected) << path;
  }
}

TEST(ServiceClient, TokenWithAControlCharacterIsRefusedBeforeSending) {
  TarvikService fake;
  // A line break in the token could otherwise add a header of its own. The NUL case has an
  // explicit length of 8 (six letters, NUL, "1"), since a plain literal would end at the NUL; the
  // literal is split so that "\0" and "1" are not read as one octal escape.
  for (const std::string& token : std::vector<std::string>{"access\n1", "access\r1", std::string("access\0" "1", 8), "a\x7f"}) {
    // Building the cabinet accepts the token; the check happens when a request is made from it.
    auto request = cabinet_of(fake, token).request("GET", "api/knowledge/getApplicationData");
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message, "Некорректная сессия Tarvik");
  }
  EXPECT_TRUE(fake.requests().empty());

  // Tabs and bytes above 127 go out unchanged.
  for (const std::string token : {"access\t1", "токен"}) {
    // The fake has to expect the same token, or it would not accept the request.
    fake.account.access_token = token;
    EXPECT_TRUE(fetch(cabinet_of(fake, token)));
    EXPECT_EQ(fake.requests().back().header("authorization"), "JWT " + token);
  }
}

TEST(ServiceClient, QueryAndJsonBodyReachTheServer) {
  TarvikService fake;
  fake.script("PUT", "/sb07/api/wms/stock", ScriptedAnswer::json(200, {{"ok", true}}));
  auto request = cabinet_of(fake).request("PUT", "api/wms/stock");
  ASSERT_TRUE(request);
  // The value holds a space and an ampersand. Unescaped, the ampersand would end the parameter
  // after "AW-1 2".
  request->query("externalId", "AW-1 2&3").json(std::string_view(R"({"items":[]})"));
  auto value = auth::fetch_json<Value>(std::move(*request), soon());
  ASSERT_TRUE(value) << value.error().message;
  auto logged = fake.requests("PUT", "/sb07/api/wms/stock");
  ASSERT_EQ(logged.size(), 1u);
  // The JSON text arrives byte for byte as given, and json() has also set the content type.
  EXPECT_EQ(logged[0].body, R"({"items":[]})");
  EXPECT_EQ(logged[0].header("content-type"), "application/json");
  ASSERT_EQ(logged[0].query.count("externalId"), 1u);
  EXPECT_EQ(logged[0].query.find("externalId")->second, "AW-1 2&3");
}

// One request of `method` to the application data path, with a body unless GET.
common::Result<Value> call(const Cabinet& cabinet, const std::string& method) {
  auto request = cabinet.request(method, "api/knowledge/getApplicationData");
  if (!request) return std::unexpected(request.error());
  // The body makes PUT and POST realistic, and a GET stays without one.
  if (method != "GET") request->json(std::string_view("{}"));
  return auth::fetch_json<Value>(std::move(*request), soon());
}

// The service acts on a request and then closes the kept connection before any
// byte of its answer. libcurl sends the request again on a new connection; a
// POST, which may have created something, must reach the service only once.
TEST(ServiceClient, RequestOnAKeptConnectionThatDiesIsRepeatedOnlyWhenHarmless) {
  struct Case {
    std::string method;
    std::string outcome;
    std::size_t received;
  };
  // GET and PUT can be repeated without a second effect, so they arrive twice and succeed. A POST
  // arrives once and its failure is reported to the caller.
  for (const Case& c : {Case{"GET", "(success)", 2}, Case{"PUT", "(success)", 2},
                        Case{"POST", "Нет ответа от API Tarvik", 1}}) {
    SCOPED_TRACE(c.method);
    // A new fake for each method, so that no connection or script is left from the previous one.
    TarvikService fake;
    const Cabinet cabinet = cabinet_of(fake);
    ASSERT_TRUE(fetch(cabinet));  // leaves a kept connection
    // The first answer drops the connection, the second is there for a repeat. For the POST the
    // second one must stay unused.
    fake.script(c.method, app_path,
                {ScriptedAnswer{.vanish = true}, ScriptedAnswer::json(200, Value::object())});
    // Taken after the warm-up request, so the difference counts only the call under test: for GET
    // the log grows from 1 to 3, for POST from 1 to 2.
    const auto before = fake.requests().size();
    EXPECT_EQ(message(call(cabinet, c.method)), c.outcome);
    EXPECT_EQ(fake.requests().size() - before, c.received);
  }
}

// Connections are kept between requests, also across the reused handles; a
// POST takes a connection of its own and leaves the kept one to the others.
TEST(ServiceClient, RequestsShareAKeptConnectionAndAPostOpensItsOwn) {
  TarvikService fake;
  fake.script("POST", app_path, ScriptedAnswer::json(200, Value::object()));
  fake.script("PUT", app_path, ScriptedAnswer::json(200, Value::object()));
  const Cabinet cabinet = cabinet_of(fake);
  for (const char* method : {"GET", "GET", "PUT", "POST", "GET", "POST"}) {
    ASSERT_TRUE(call(cabinet, method)) << method;
  }
  const auto logged = fake.requests();
  ASSERT_EQ(logged.size(), 6u);
  std::vector<int> ports;
  for (const auto& request : logged) ports.push_back(request.peer_port);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
  EXPECT_EQ(std::set<int>({ports[0], ports[3], ports[5]}).size(), 3u);
  EXPECT_TRUE(ports[4] == ports[0] || ports[4] == ports[3]);
  std::vector<std::uint64_t> connections;
  for (const auto& request : logged) connections.push_back(request.connection);
  EXPECT_EQ(connections[0], 1u);
  EXPECT_EQ(connections[1], 1u);
  EXPECT_EQ(connections[2], 1u);
  EXPECT_EQ(connections[3], 2u);
  EXPECT_TRUE(connections[4] == 1u || connections[4] == 2u);
  EXPECT_EQ(connections[5], 3u);
}

// A connection keeps its number while the port of a closed one is taken
// again: each connection the server closed counts anew.
TEST(ServiceClient, EveryConnectionTheServerClosedCountsAnew) {
  TarvikService::Options options;
  options.requests_per_connection = 2;
  TarvikService fake(options);
  const Cabinet cabinet = cabinet_of(fake);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(call(cabinet, "GET")) << i;
  std::vector<std::uint64_t> connections;
  for (const auto& request : fake.requests()) connections.push_back(request.connection);
  EXPECT_EQ(connections, (std::vector<std::uint64_t>{1, 1, 2, 2, 3, 3}));
}

}  // namespace
