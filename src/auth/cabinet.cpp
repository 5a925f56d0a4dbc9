// The signed-in cabinet's request builders and the check of the cabinet address.

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "auth/curl_url.hpp"
#include "auth/session.hpp"
#include "build_values.hpp"

namespace auth {

namespace {

// The part as text; nothing when it is absent or the URL cannot give it.
std::optional<std::string> part(const Url& url, CURLUPart which) {
  // curl allocates the text and the caller must free it, so it is copied into a string first.
  // Callers also use an empty result as the test that a part is absent.
  char* text = nullptr;
  if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

// The URL parsed (or a reference resolved against the URL already held).
bool set_url(const Url& url, const std::string& text) {
  // The handle is tested here too, so a failed curl_url() ends as an ordinary refusal in the
  // callers.
  return url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

// Compares whole pieces between slashes: "a/../b" is caught at its second piece, while "a..b"
// passes. For the last piece `end` is npos, and the oversized length makes substr take the rest.
bool has_dot_piece(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('/', start);
    const std::string_view piece = text.substr(start, end - start);
    if (piece == "." || piece == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Keeps the resolved URL below the cabinet root. With a root path of "/sb12/", a leading "/" would
// replace that path, a ":" could start another scheme, and "?" or "#" would open a query or
// fragment. An empty path passes and means the root itself.
bool api_path_allowed(std::string_view path) {
  if (path.starts_with('/')) return false;
  if (path.find_first_of("#%:?\\") != std::string_view::npos) return false;
  return !has_dot_piece(path);
}

bool support_path_allowed(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view piece = path.substr(start, end - start);
    // Refuses leading, trailing and doubled slashes: "chats/12" passes, but "chats/" leaves an
    // empty last piece.
    if (piece.empty()) return false;
    const bool plain = std::all_of(piece.begin(), piece.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!plain) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// "/" or "/sbNN" with an optional "/" (NN two digits, not "00"): the root path, else nothing.
std::optional<std::string> cabinet_path(std::string_view path) {
  // "/sb07/" loses its slash, has the five characters wanted and comes back as "/sb07/"; "/sb7"
  // and "/sb07//" fail on length. The size test must come first, since it guards the reads of
  // path[3] and path[4].
  if (path == "/") return std::string("/");
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.size() != 5 || !path.starts_with("/sb") || !digit(path[3]) || !digit(path[4])) {
    return std::nullopt;
  }
  if (path.substr(3) == "00") return std::nullopt;
  return std::string(path) + "/";
}

}  // namespace

common::Secret jwt_authorization(const common::Secret& access_token) {
  const std::string_view scheme = "JWT ";
  common::Secret value(scheme.size() + access_token.size());
  value.append(scheme);
  value.append(access_token.view());
  return value;
}

common::Result<Request> authorized_request(const Cabinet& cabinet, std::string method,
                                           std::string url) {
  auto value = jwt_authorization(cabinet.access_token());
  // Request::authorization would only mark such a value unsendable, and send would then report a
  // missing answer. Checking here names the session as the cause.
  for (char c : value.view()) {
    // Where char is signed, bytes from 128 up would be negative and wrongly count as control bytes
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127) return common::fail("Некорректная сессия Tarvik");
  }
  Request request = cabinet.client().request(std::move(method), std::move(url));
  request.authorization(std::move(value));
  return request;
}

common::Result<Request> Cabinet::request(std::string method, std::string_view path) const {
  if (!api_path_allowed(path)) return common::fail("Недопустимый путь API");
  Url url(curl_url());
  std::optional<std::string> text;
  // The root ends with "/", so resolving the reference appends it; an empty one is the root.
  if (set_url(url, root_) && (path.empty() || set_url(url, std::string(path)))) {
    text = part(url, CURLUPART_URL);
  }
  if (!text) return common::fail("Некорректный адрес операции Tarvik");
  return authorized_request(*this, std::move(method), std::move(*text));
}

common::Result<Request> Cabinet::support_request(std::string method,
                                                 std::string_view path) const {
  if (!support_path_allowed(path)) return common::fail("Недопустимый путь чата поддержки");
  Url url(curl_url());
  std::optional<std::string> text;
  // Built on the service origin, not on root_, so a "/sbNN" part of the cabinet address does not
  // appear in support URLs.
  if (set_url(url, service_origin() + "/api/crm/api/v1/customer/" + std::string(path))) {
    text = part(url, CURLUPART_URL);
  }
  if (!text) return common::fail("Некорректный адрес чата поддержки");
  return authorized_request(*this, std::move(method), std::move(*text));
}

common::Result<std::string> cabinet_root(std::string_view text) {
  auto refused = [] { return common::fail("Tarvik вернул недопустимый адрес кабинета"); };
  // Must look at the raw text: curl resolves dot pieces while parsing, so "/x/../sb12" would later
  // read as a plain "/sb12".
  if (text.find_first_of("%\\") != std::string_view::npos || has_dot_piece(text)) return refused();
  Url url(curl_url());
  if (!set_url(url, std::string(text))) return refused();
  auto scheme = part(url, CURLUPART_SCHEME);
  auto host = part(url, CURLUPART_HOST);
  auto path = part(url, CURLUPART_PATH);
  if (!scheme || !host || !path) return refused();
  // Any port written out is refused, the scheme's own included.
  if (part(url, CURLUPART_PORT)) return refused();
  // An "http" address is accepted but raised to https; other schemes are refused below.
  if (*scheme == "http") scheme = "https";
  if (*scheme != "https" || ascii_lower(*host) != ascii_lower(std::string(build_values::service_host))) {
    return refused();
  }
  for (CURLUPart absent : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                           CURLUPART_FRAGMENT}) {
    if (part(url, absent)) return refused();
  }
  auto root_path = cabinet_path(*path);
  if (!root_path) return refused();
  // Only the checked path is carried over; scheme and host come from the build's own origin. So
  // "http" with the service host in capitals and "/sb12" gives the https origin followed by
  // "/sb12/".
  return service_origin() + *root_path;
}

}  // namespace auth
