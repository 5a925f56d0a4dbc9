// The shared HTTPS client over libcurl. Each request runs an easy handle in a
// multi handle of its own, so that the head of an answer can be judged before
// its body is read: the body's first piece pauses the transfer until the
// caller asks for the body, or the transfer is dropped with the answer. The
// pairs of handles are kept by the client and reused by the next request.

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "auth/client.hpp"
#include "auth/curl_url.hpp"
#include "common/product.hpp"
#include "common/tls_groups.hpp"
#include "build_values.hpp"

namespace auth {

namespace detail {
extern const std::string_view web_roots_pem;
}

namespace {

constexpr std::string_view no_answer_text = "Нет ответа от API Tarvik";

std::unexpected<common::Error> no_answer() { return common::fail(std::string(no_answer_text)); }

// Header values may not hold control bytes other than tab: they would end the header.
bool header_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

void free_headers(curl_slist* list) {
  // Header lines may carry the access token: wipe them before curl frees them.
  for (curl_slist* node = list; node != nullptr; node = node->next) {
    common::wipe_bytes(node->data, std::strlen(node->data));
  }
  curl_slist_free_all(list);
}

}  // namespace

// ---- Shared client state -------------------------------------------------

// An easy handle and the multi handle that runs it.
struct TransferHandles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  curl_slist* connect_to = nullptr;
  // The trusted roots, parsed once when the client is built and never changed
  // afterwards; every connection's TLS context takes a reference to it.
  X509_STORE* roots = nullptr;
  std::chrono::milliseconds connect_limit;
  std::chrono::milliseconds request_limit;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Handles of ended transfers, ready for the next request of any thread.
  mutable std::mutex idle_lock;
  mutable std::vector<TransferHandles> idle;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    for (const TransferHandles& handles : idle) {
      curl_easy_cleanup(handles.easy);  // before the share it is attached to
      curl_multi_cleanup(handles.multi);
    }
    if (share != nullptr) curl_share_cleanup(share);
    curl_slist_free_all(connect_to);
    X509_STORE_free(roots);
    curl_global_cleanup();
  }

  // A pair of handles in their default state, or nothing when curl has no memory.
  std::optional<TransferHandles> take() const {
    {
      std::lock_guard hold(idle_lock);
      if (!idle.empty()) {
        const TransferHandles handles = idle.back();
        idle.pop_back();
        return handles;
      }
    }
    TransferHandles handles{curl_easy_init(), curl_multi_init()};
    if (handles.easy != nullptr && handles.multi != nullptr) return handles;
    if (handles.easy != nullptr) curl_easy_cleanup(handles.easy);
    if (handles.multi != nullptr) curl_multi_cleanup(handles.multi);
    return std::nullopt;
  }

  // Takes back the handles of an ended transfer (its easy handle out of its multi).
  void give_back(TransferHandles handles) const {
    curl_easy_reset(handles.easy);  // forgets every option, the request's buffers among them
    std::lock_guard hold(idle_lock);
    idle.push_back(handles);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<const Shared*>(self)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<const Shared*>(self)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

namespace {

bool setup_share(HttpClient::Shared& shared) {
  shared.share = curl_share_init();
  if (shared.share == nullptr) return false;
  bool ok = curl_share_setopt(shared.share, CURLSHOPT_LOCKFUNC, &HttpClient::Shared::lock) ==
                CURLSHE_OK &&
            curl_share_setopt(shared.share, CURLSHOPT_UNLOCKFUNC, &HttpClient::Shared::unlock) ==
                CURLSHE_OK &&
            curl_share_setopt(shared.share, CURLSHOPT_USERDATA, &shared) == CURLSHE_OK;
  for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION,
                              CURL_LOCK_DATA_CONNECT}) {
    ok = ok && curl_share_setopt(shared.share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  return ok;
}

// The certificates of a PEM text in a new store, with the flags libcurl gives
// the store it builds itself; nothing when the text holds no certificate.
X509_STORE* parse_roots(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) return nullptr;
  X509_STORE* store = X509_STORE_new();
  int added = 0;
  bool ok = store != nullptr;
  for (int i = 0; ok && i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 == nullptr) continue;
    ok = X509_STORE_add_cert(store, info->x509) == 1;
    ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ok = ok && added > 0 &&
       X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

// Gives a new connection's TLS context the client's roots in place of the
// empty store libcurl made for it (no CA file, folder or blob is set).
// libcurl's own memory, wiped when it is freed: its buffers hold request
// bodies (a sign-in body holds the password) and answers (tokens).
void wiped_free(void* block) {
  if (block == nullptr) return;
  OPENSSL_cleanse(block, malloc_usable_size(block));
  std::free(block);
}

void* wiped_realloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  const std::size_t held = malloc_usable_size(block);
  if (size <= held && size != 0) return block;
  void* moved = size == 0 ? nullptr : std::malloc(size);
  if (moved == nullptr && size != 0) return nullptr;
  if (moved != nullptr) std::memcpy(moved, block, held);
  wiped_free(block);
  return moved;
}

char* wiped_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* plain_malloc(std::size_t size) { return std::malloc(size); }
void* plain_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

// Also names the key exchange groups of the connection.
CURLcode use_roots(CURL*, void* ssl_ctx, void* roots) {
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set1_groups_list(context, common::tls_groups) != 1) return CURLE_SSL_CONNECT_ERROR;
  SSL_CTX_set1_cert_store(context, static_cast<X509_STORE*>(roots));
  return CURLE_OK;
}

}  // namespace

common::Result<HttpClient> client() { return client(ClientOptions{}); }

common::Result<HttpClient> client(ClientOptions options) {
  auto fail = [] { return common::fail("Не удалось настроить HTTP-клиент Tarvik"); };
  if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, plain_malloc, wiped_free, wiped_realloc, wiped_strdup,
                           plain_calloc) != CURLE_OK) {
    return fail();
  }
  auto shared = std::make_shared<HttpClient::Shared>();  // owns the global init from here
  shared->roots = parse_roots(options.roots_pem ? *options.roots_pem : detail::web_roots_pem);
  if (shared->roots == nullptr) return fail();
  for (const std::string& mapping : options.connect_to) {
    curl_slist* next = curl_slist_append(shared->connect_to, mapping.c_str());
    if (next == nullptr) return fail();
    shared->connect_to = next;
  }
  shared->connect_limit = options.connect_limit;
  shared->request_limit = options.request_limit;
  if (!setup_share(*shared)) return fail();
  return HttpClient(std::move(shared));
}

std::string service_origin() { return "https://" + std::string(build_values::service_host); }

Request HttpClient::request(std::string method, std::string url) const {
  return Request(shared_, std::move(method), std::move(url));
}

// ---- One transfer --------------------------------------------------------

struct Answer::Transfer {
  std::shared_ptr<const HttpClient::Shared> client;
  common::Deadline deadline;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool added = false;
  curl_slist* headers = nullptr;
  std::optional<common::Secret> body;
  std::optional<Form> form;  // freed after the handle forgot it

  bool head_done = false;
  const PieceSink* sink = nullptr;
  bool sink_stopped = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  Transfer(std::shared_ptr<const HttpClient::Shared> c, common::Deadline d)
      : client(std::move(c)), deadline(std::move(d)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) client->give_back({easy, multi});
    free_headers(headers);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) t->head_done = true;  // informational heads are skipped
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->head_done = true;
    if (t->sink == nullptr) return CURL_WRITEFUNC_PAUSE;  // the caller has not asked yet
    if (!(*t->sink)(std::string_view(data, size * count))) {
      t->sink_stopped = true;
      return 0;
    }
    return size * count;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->deadline.expired() ? 1 : 0;
  }

  void collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
  }

  // Runs the transfer until the condition holds or it ends.
  template <class Until>
  void pump(Until until) {
    while (!done && !until()) {
      if (deadline.expired()) {
        done = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        return;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        return;
      }
      collect();
      if (done || until()) return;
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }
};

namespace {

template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// The transfer loop itself ends a transfer when the caller's deadline passes;
// curl's own timer, which can fire a little early, only backs it up, so it
// is given a few milliseconds more than what is left.
constexpr std::chrono::milliseconds deadline_slack{5};

long limit_ms(std::chrono::milliseconds own, std::chrono::milliseconds left) {
  return static_cast<long>(std::max<std::int64_t>(1, std::min(own, left + deadline_slack).count()));
}

// Methods whose request may reach the service twice without harm.
bool repeatable(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS";
}

bool configure(Answer::Transfer& t, const std::string& method, const std::string& url) {
  const HttpClient::Shared& c = *t.client;
  CURL* e = t.easy;
  const auto left = t.deadline.remaining();
  bool ok = set(e, CURLOPT_URL, url.c_str()) &&
            set(e, CURLOPT_PROTOCOLS_STR, "https") &&
            set(e, CURLOPT_USERAGENT, common::product_string.data()) &&
            set(e, CURLOPT_SHARE, c.share) &&
            set(e, CURLOPT_NOSIGNAL, 1L) &&
            set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
            set(e, CURLOPT_SSLVERSION,
                static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)) &&
            // Only the table: the system's CA file and folder add nothing.
            set(e, CURLOPT_CAINFO, static_cast<const char*>(nullptr)) &&
            set(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) &&
            set(e, CURLOPT_SSL_CTX_FUNCTION, &use_roots) &&
            set(e, CURLOPT_SSL_CTX_DATA, c.roots) &&
            // libcurl sends a request again when a kept connection dies before
            // any byte of the answer, although the service may have acted on
            // it; on a connection of its own a request is never sent again.
            set(e, CURLOPT_FRESH_CONNECT, repeatable(method) ? 0L : 1L) &&
            set(e, CURLOPT_CONNECTTIMEOUT_MS, limit_ms(c.connect_limit, left)) &&
            set(e, CURLOPT_TIMEOUT_MS, limit_ms(c.request_limit, left)) &&
            set(e, CURLOPT_NOPROGRESS, 0L) &&
            set(e, CURLOPT_XFERINFOFUNCTION, &Answer::Transfer::on_progress) &&
            set(e, CURLOPT_XFERINFODATA, &t) &&
            set(e, CURLOPT_HEADERFUNCTION, &Answer::Transfer::on_header) &&
            set(e, CURLOPT_HEADERDATA, &t) &&
            set(e, CURLOPT_WRITEFUNCTION, &Answer::Transfer::on_body) &&
            set(e, CURLOPT_WRITEDATA, &t) &&
            set(e, CURLOPT_HTTPHEADER, t.headers);
  if (c.connect_to != nullptr) ok = ok && set(e, CURLOPT_CONNECT_TO, c.connect_to);
  if (method == "GET") return ok;
  if (t.form) return ok && method == "POST" && set(e, CURLOPT_MIMEPOST, t.form->mime());
  if (method == "POST") {
    ok = ok && set(e, CURLOPT_POST, 1L);
  } else {
    ok = ok && set(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const char* data = t.body ? t.body->c_str() : "";
  const auto size = static_cast<curl_off_t>(t.body ? t.body->size() : 0);
  return ok && set(e, CURLOPT_POSTFIELDSIZE_LARGE, size) && set(e, CURLOPT_POSTFIELDS, data);
}

}  // namespace

// ---- Request -------------------------------------------------------------

Request::Request(std::shared_ptr<const HttpClient::Shared> client, std::string method,
                 std::string url)
    : client_(std::move(client)), method_(std::move(method)), url_(std::move(url)) {}
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;
Request::~Request() = default;

Request& Request::header(std::string_view name, std::string_view value) {
  if (!header_safe(name) || !header_safe(value)) unsendable_ = true;
  headers_.push_back(std::string(name) + ": " + std::string(value));
  return *this;
}

Request& Request::authorization(common::Secret value) {
  if (!header_safe(value.view())) unsendable_ = true;
  authorization_ = std::move(value);
  return *this;
}

Request& Request::query(std::string_view key, std::string_view value) {
  const Url u(curl_url());
  const std::string pair = std::string(key) + "=" + std::string(value);
  char* text = nullptr;
  const bool ok = u && curl_url_set(u.get(), CURLUPART_URL, url_.c_str(), 0) == CURLUE_OK &&
                  curl_url_set(u.get(), CURLUPART_QUERY, pair.c_str(),
                               CURLU_APPENDQUERY | CURLU_URLENCODE) == CURLUE_OK &&
                  curl_url_get(u.get(), CURLUPART_URL, &text, 0) == CURLUE_OK;
  if (ok) {
    url_ = text;
  } else {
    unsendable_ = true;
  }
  curl_free(text);
  return *this;
}

Request& Request::json(common::Secret body) {
  body_ = std::move(body);
  return header("Content-Type", "application/json");
}

Request& Request::json(std::string_view body) { return json(common::Secret::from(body, body.size())); }

Request& Request::form(Form body) {
  form_ = std::move(body);
  return *this;
}

common::Result<Answer> Request::send(const common::Deadline& deadline) && {
  if (unsendable_ || client_ == nullptr || deadline.expired()) return no_answer();
  auto t = std::make_unique<Answer::Transfer>(client_, deadline);
  t->body = std::move(body_);
  t->form = std::move(form_);
  for (const std::string& line : headers_) {
    curl_slist* next = curl_slist_append(t->headers, line.c_str());
    if (next == nullptr) return no_answer();
    t->headers = next;
  }
  if (authorization_) {
    const std::string_view name = "Authorization: ";
    auto line = common::Secret(name.size() + authorization_->size());
    line.append(name);
    line.append(authorization_->view());
    curl_slist* next = curl_slist_append(t->headers, line.c_str());
    if (next == nullptr) return no_answer();
    t->headers = next;
  }
  const auto handles = client_->take();
  if (!handles) return no_answer();
  t->easy = handles->easy;
  t->multi = handles->multi;
  if (!configure(*t, method_, url_)) return no_answer();
  if (curl_multi_add_handle(t->multi, t->easy) != CURLM_OK) return no_answer();
  t->added = true;
  Answer::Transfer& running = *t;
  running.pump([&running] { return running.head_done; });
  if (!running.head_done) return no_answer();
  return Answer(std::move(t));
}

// ---- Answer --------------------------------------------------------------

Answer::Answer(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Answer::Answer(Answer&&) noexcept = default;
Answer& Answer::operator=(Answer&&) noexcept = default;
Answer::~Answer() = default;

long Answer::status() const {
  long status = 0;
  curl_easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Answer::BodyEnd Answer::read(const PieceSink& sink) {
  Transfer& t = *transfer_;
  t.sink = &sink;
  if (!t.done && curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK) {
    t.sink = nullptr;
    return t.sink_stopped ? BodyEnd::stopped : BodyEnd::broken;
  }
  t.pump([] { return false; });
  t.sink = nullptr;
  if (t.sink_stopped) return BodyEnd::stopped;
  return t.result == CURLE_OK ? BodyEnd::complete : BodyEnd::broken;
}

}  // namespace auth
