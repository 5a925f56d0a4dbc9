// The navigation rules of the sign-in page: which pages may load, and what
// the service's redirect page brings.

#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "build_values.hpp"
#include "yandex/yandex.hpp"

namespace {

using yandex::Navigation;

// The state that every check expects, in the shape of a real one: 64 lowercase hex digits.
const std::string state(64, 'a');
// Same length and different only in the last character, so a comparison that stops early would
// wrongly accept it.
const std::string earlier_state = std::string(63, 'a') + "b";
// The three texts tell the failures apart: this one is for a redirect whose form is wrong (a
// repeated key, a fragment, too long), the next for a state that does not match, the last for a
// reported error or an unusable code.
const std::string malformed = "Некорректный ответ Яндекса";
const std::string wrong_state = "Проверка безопасности входа через Яндекс не пройдена";
const std::string not_confirmed = "Яндекс не подтвердил вход";

enum class Kind { Code, Error, Allow, Deny };

// One row of a table: a URL and what the check must make of it.
struct Case {
  std::string url;
  Kind kind;
  // Empty by default, so Allow and Deny rows can leave it out; describe does not read it for them.
  std::string text{};  // the code or the message
};

// The query goes in as written, so escapes in the rows reach the check undecoded.
std::string redirect(const std::string& query) {
  return auth::service_origin() + "/application/?" + query;
}

// The redirect of exactly `size` bytes, with a good code and state.
std::string redirect_of_size(std::size_t size) {
  // The filler sits under a key that the check ignores, so only the length changes. `size` must
  // not be below the length of the base, or the unsigned subtraction wraps round to a huge count.
  const std::string base = redirect("code=c&state=" + state + "&pad=");
  return base + std::string(size - base.size(), 'p');
}

// Must spell each result exactly as the overload for Case does, because check compares the two
// strings. Whatever is not a code, an error or Allow reads as "Deny".
std::string describe(const Navigation& navigation) {
  if (const auto* code = std::get_if<yandex::navigation::Code>(&navigation)) {
    return "Code " + std::string(code->code.view());
  }
  if (const auto* error = std::get_if<yandex::navigation::Error>(&navigation)) {
    return "Error " + error->message;
  }
  return std::holds_alternative<yandex::navigation::Allow>(navigation) ? "Allow" : "Deny";
}

std::string describe(const Case& c) {
  // Without a default branch, compilers can warn when a new Kind is not handled. The empty return
  // below is reached only by a value outside the enum.
  switch (c.kind) {
    case Kind::Code: return "Code " + c.text;
    case Kind::Error: return "Error " + c.text;
    case Kind::Allow: return "Allow";
    case Kind::Deny: return "Deny";
  }
  return {};
}

void check(const std::vector<Case>& cases) {
  // A failed row does not stop the loop, and its URL is printed, so one run shows every wrong row.
  for (const Case& c : cases) {
    EXPECT_EQ(describe(yandex::check_navigation(c.url, state)), describe(c)) << c.url;
  }
}

TEST(CheckNavigation, TheRedirectPageGivesTheCodeOnlyWithTheStateOfThisOpening) {
  // The longest code that is accepted; the row with one more "z", 513 characters, is refused.
  const std::string code_512(512, 'z');
  // Values are decoded before they are judged: a%2Bb%7E becomes "a+b~", while a bare + becomes a
  // space, so "a+b" fails just like "a%20b". Keys are decoded too, which makes c%6Fde a second
  // "code". The state is judged before the code: with neither present, the answer is the state
  // error. An error key counts even when its value is empty and a code stands beside it. Unknown
  // keys such as cid and empty pairs between && are skipped.
  check({
      {redirect("code=abc-123&state=" + state), Kind::Code, "abc-123"},
      {redirect("state=" + state + "&cid=9&code=a%2Bb%7E"), Kind::Code, "a+b~"},
      {redirect("code=" + code_512 + "&state=" + state), Kind::Code, code_512},
      {redirect("&&code=x&&state=" + state + "&"), Kind::Code, "x"},
      {"HTTPS://" + std::string(build_values::service_host) + "/application/?code=x&state=" + state,
       Kind::Code, "x"},
      // error reported
      {redirect("error=access_denied&state=" + state), Kind::Error, not_confirmed},
      {redirect("code=x&error=&state=" + state), Kind::Error, not_confirmed},
      // state missing, from an earlier opening, or another spelling of it
      {redirect("code=x"), Kind::Error, wrong_state},
      {redirect("code=x&state=" + earlier_state), Kind::Error, wrong_state},
      {redirect("code=x&state=" + std::string(64, 'A')), Kind::Error, wrong_state},
      {redirect("code=x&state="), Kind::Error, wrong_state},
      {redirect("code=x&state=" + state + "+"), Kind::Error, wrong_state},
      // codes that cannot be used
      {redirect("code=" + code_512 + "z&state=" + state), Kind::Error, not_confirmed},
      {redirect("code=a+b&state=" + state), Kind::Error, not_confirmed},
      {redirect("code=a%20b&state=" + state), Kind::Error, not_confirmed},
      {redirect("code=a%7Fb&state=" + state), Kind::Error, not_confirmed},
      {redirect("code=%C3%A9&state=" + state), Kind::Error, not_confirmed},
      {redirect("code=&state=" + state), Kind::Error, not_confirmed},
      {redirect("state=" + state), Kind::Error, not_confirmed},
      {auth::service_origin() + "/application/", Kind::Error, wrong_state},
      // a key given twice, also when spelled with escapes
      {redirect("code=x&code=x&state=" + state), Kind::Error, malformed},
      {redirect("code=x&c%6Fde=y&state=" + state), Kind::Error, malformed},
      {redirect("code=x&state=" + state + "&state=" + state), Kind::Error, malformed},
      {redirect("error=a&error=b&state=" + state), Kind::Error, malformed},
      // a fragment, an empty one included
      {redirect("code=x&state=" + state) + "#top", Kind::Error, malformed},
      {redirect("code=x&state=" + state) + "#", Kind::Error, malformed},
      // the length limit
      {redirect_of_size(4096), Kind::Code, "c"},
      {redirect_of_size(4097), Kind::Error, malformed},
  });
}

TEST(CheckNavigation, OnlyTheSixSignInHostsMayLoad) {
  std::vector<Case> cases;
  // Takes the hosts from the build values, so each configured host is tried, with a path and a
  // query that must not matter.
  for (std::string_view host : build_values::yandex_page_hosts) {
    cases.push_back({"https://" + std::string(host) + "/auth?retpath=x", Kind::Allow});
  }
  // A host added to or removed from the list fails here, so the set cannot change unnoticed.
  ASSERT_EQ(cases.size(), 6u);
  check(cases);
  // The host must match as a whole, apart from letter case, so even a trailing dot is refused.
  // User info and ports are refused by being present at all: an empty ":@" counts, and so does the
  // default port 443. These rules come before the redirect is read, so the service's own page with
  // a port gives Deny and not an error or a code. In the last row the explicit length keeps the
  // NUL byte inside the string; without it the text would end there and be an allowed address.
  check({
      {"https://PASSPORT.Yandex.RU/", Kind::Allow},
      {"https://oauth.yandex.ru/authorize?response_type=code", Kind::Allow},
      // suffix and prefix matches, subdomains
      {"https://notid.yandex.ru/", Kind::Deny},
      {"https://evil.passport.yandex.ru/", Kind::Deny},
      {"https://passport.yandex.ru.evil.example/", Kind::Deny},
      {"https://yandex.ru/", Kind::Deny},
      {"https://passport.yandex.ru./", Kind::Deny},
      // IDN look-alikes (a Cyrillic "а"), as text and as punycode
      {"https://passport.y\u0430ndex.ru/", Kind::Deny},
      {"https://passport.xn--yndex-4ve.ru/", Kind::Deny},
      // user info
      {"https://user@passport.yandex.ru/", Kind::Deny},
      {"https://user:pw@passport.yandex.ru/", Kind::Deny},
      {"https://:@passport.yandex.ru/", Kind::Deny},
      {"https://passport.yandex.ru@evil.example/", Kind::Deny},
      {"https://user@" + std::string(build_values::service_host) + "/application/?code=x&state=" + state,
       Kind::Deny},
      // a port written out, the scheme's own included
      {"https://passport.yandex.ru:443/", Kind::Deny},
      {"https://passport.yandex.ru:0443/", Kind::Deny},
      {"https://passport.yandex.ru:8443/", Kind::Deny},
      {auth::service_origin() + ":443/application/?code=x&state=" + state, Kind::Deny},
      // plain http and other schemes
      {"http://passport.yandex.ru/", Kind::Deny},
      {"http://" + std::string(build_values::service_host) + "/application/?code=x&state=" + state,
       Kind::Deny},
      {"wss://passport.yandex.ru/", Kind::Deny},
      {"data:text/html,<p>x</p>", Kind::Deny},
      {"javascript:alert(1)", Kind::Deny},
      {"file:///etc/passwd", Kind::Deny},
      // what does not parse
      {"", Kind::Deny},
      {"passport.yandex.ru/", Kind::Deny},
      {"https://passport.yandex.ru/a b", Kind::Deny},
      {std::string("https://passport.yandex.ru/\0.evil.example", 40), Kind::Deny},
  });
}

TEST(CheckNavigation, OtherPagesOfTheServiceHostAreDenied) {
  const std::string origin = auth::service_origin();
  // A good code and state, so a refusal can come only from the path.
  const std::string query = "?code=x&state=" + state;
  // The path is compared exactly as written: case counts, %61 is not read as "a", and a missing or
  // doubled slash makes another page. The answer is Deny and not an error, so such a page is
  // blocked without ending the sign-in.
  check({
      {origin + "/", Kind::Deny},
      {origin + "/application" + query, Kind::Deny},
      {origin + "/application/lostpass" + query, Kind::Deny},
      {origin + "/application/x/" + query, Kind::Deny},
      {origin + "/Application/" + query, Kind::Deny},
      {origin + "/applic%61tion/" + query, Kind::Deny},
      {origin + "//application/" + query, Kind::Deny},
  });
}

}  // namespace
