// The link publication against the fake service.

#include "common/sha256.hpp"
#include "products/links.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace worker_tests;

// Runs worker::publish_links against the fake service with two links in the settings. Each publish
// has to be followed by answer(), which takes the waiting events and expects exactly one; a call
// left unanswered would make the next answer() see two.
class Publish : public WorkerFixture {
 protected:
  Publish() {
    settings = connected_settings();
    // Good 10 is written before good 2 on purpose: the expected payload lists them by number, so
    // the order of writing must not matter. The label of good 10 must not show up in the payload
    // either.
    settings.mapping = {{10, {12, 22, "Кружка"}}, {2, {11, 21, std::nullopt}}};
  }

  // The number is that of the signed-in cabinet. The default 42 fits the settings, while another
  // number makes the publication refuse.
  void publish(std::uint64_t number = 42) {
    const diagnostics::Journal journal(dir.path(), 42);
    worker::publish_links(cabinet(number), settings, dir.path(), journal, channel.notifier,
                          common::Deadline::after(std::chrono::seconds(20)));
  }

  // Publishes with a payload kept between calls, as the minute cycle does.
  void publish_kept(worker::LinksPayload& payloads) {
    const diagnostics::Journal journal(dir.path(), 42);
    worker::publish_links(cabinet(), settings, dir.path(), journal, channel.notifier, payloads,
                          common::Deadline::after(std::chrono::seconds(20)));
  }

  // The one LinksPublished event of the call.
  common::Status answer() {
    auto sent = events();
    EXPECT_EQ(sent.size(), 1u);
    // EXPECT_EQ does not stop the function, so this return keeps an empty list from being indexed.
    if (sent.size() != 1) return common::fail("(no single event)");
    return std::get<desktop::event::LinksPublished>(sent[0]).result;
  }

  // The digest file is named after the catalog key, so the path follows the settings as they are
  // at the moment of the call.
  std::filesystem::path published() const {
    return dir / ("published-links-" + settings.catalog_key() + ".json");
  }
  std::vector<fakes::LoggedRequest> puts() const {
    return fake.requests("PUT", "/sb07/api/connector-links/5/" + settings.catalog_key());
  }

  config::Settings settings;
};

// The two raw strings join into one body with no space or line break between them. Goods go by
// number, 2 before 10, where sorting them as text would put "10" first. The good's id is sent as a
// string, the product and SKU as numbers.
constexpr std::string_view payload =
    R"({"links":[{"externalId":"2","productId":11,"skuId":21},)"
    R"({"externalId":"10","productId":12,"skuId":22}],"source":"ambrova"})";

TEST_F(Publish, FirstCallSendsThePayloadAndKeepsItsDigest) {
  publish();
  EXPECT_TRUE(answer());
  auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, payload);
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("authorization"), "JWT access-1");
  // The file holds a JSON string, hence the quotes around the digest, and the digest is taken over
  // the exact bytes of the body.
  EXPECT_EQ(testing_support::read_file(published()), "\"" + common::sha256_hex(payload) + "\"");
  EXPECT_EQ(journal(), std::vector<std::string>{"links-published"});

  // With the same links the digest matches: the window still gets a success, but there is no
  // second request and no second journal line.
  publish();
  EXPECT_TRUE(answer());
  EXPECT_EQ(puts().size(), 1u);
  EXPECT_EQ(journal().size(), 1u);

  // Removing a link changes the body, so it is sent again, and as the whole remaining list rather
  // than as a difference.
  settings.mapping.erase(10);
  publish();
  EXPECT_TRUE(answer());
  ASSERT_EQ(puts().size(), 2u);
  EXPECT_EQ(puts()[1].body,
            R"({"links":[{"externalId":"2","productId":11,"skuId":21}],"source":"ambrova"})");
}

// The payload kept between calls, as the worker keeps it: every change of what
// is sent builds it again, and only such a change sends it.
TEST_F(Publish, AKeptPayloadFollowsEveryChangeOfTheLinks) {
  worker::LinksPayload payloads;
  // Copied before the loop, because the cases edit settings.mapping itself and the last one
  // returns to this state.
  const config::Mapping first = settings.mapping;
  struct Case {
    const char* name;
    std::function<void(config::Mapping&)> edit;
    bool sent;
  };
  // The edits add up from case to case. The last case brings back links that were already sent at
  // the start, yet they must go out again: the comparison is with the last publication, not with
  // any earlier one.
  const std::vector<Case> cases = {
      {"nothing changed", [](config::Mapping&) {}, false},
      {"a label only", [](config::Mapping& m) { m[10].label = "Чашка"; }, false},
      {"a SKU", [](config::Mapping& m) { m[10].sku_id = 23; }, true},
      {"a product", [](config::Mapping& m) { m[2].product_id = 13; }, true},
      {"the same link under another good",
       [](config::Mapping& m) { m[3] = m[2]; m.erase(2); }, true},
      {"a link added", [](config::Mapping& m) { m[40] = {14, 24, std::nullopt}; }, true},
      {"back to the first links", [&](config::Mapping& m) { m = first; }, true},
  };
  publish_kept(payloads);
  EXPECT_TRUE(answer());
  ASSERT_EQ(puts().size(), 1u);
  for (const auto& c : cases) {
    // Counted before the call, so each case is judged by its own request only, whatever the
    // earlier cases have sent.
    const std::size_t before = puts().size();
    c.edit(settings.mapping);
    publish_kept(payloads);
    EXPECT_TRUE(answer()) << c.name;
    ASSERT_EQ(puts().size(), before + (c.sent ? 1 : 0)) << c.name;
    if (c.sent) {
      // The expected body is built afresh from the edited mapping, so a kept payload that was not
      // rebuilt would differ here.
      EXPECT_EQ(puts().back().body, *products::links_payload(settings.mapping)) << c.name;
    }
  }
}

// A kept payload spares the links check only for the very links it was built
// from, and never the limits that do not depend on the ids.
TEST_F(Publish, AKeptPayloadStillRefusesLinksThatFailTheirCheck) {
  worker::LinksPayload payloads;
  // Each case starts again from this copy, so the faults do not add up. The payload kept in
  // payloads does live on through all of them.
  const config::Settings first = settings;
  const common::Status refused =
      common::fail("Укажите однозначное сопоставление ID товаров, productId и skuId");
  struct Case {
    const char* name;
    std::function<void(config::Settings&)> edit;
    common::Status result;
  };
  // In the first case goods 2 and 10 both point to product 12 while the mapping still has two
  // entries, so comparing sizes alone would miss it. The third case leaves the links as built and
  // breaks only the limit on excluded goods. The last expects an empty Status, which is success.
  const std::vector<Case> cases = {
      {"a product linked twice, as many links as before",
       [](config::Settings& s) { s.mapping[2].product_id = 12; }, refused},
      {"a SKU of zero", [](config::Settings& s) { s.mapping[10].sku_id = 0; }, refused},
      {"the built links with too many excluded goods",
       [](config::Settings& s) {
         for (std::int32_t good = 1; good <= 100'001; ++good) s.auto_link_excluded.insert(good);
       },
       refused},
      {"the built links again", [](config::Settings&) {}, {}},
  };
  publish_kept(payloads);
  EXPECT_TRUE(answer());
  ASSERT_EQ(puts().size(), 1u);
  for (const auto& c : cases) {
    settings = first;
    c.edit(settings);
    publish_kept(payloads);
    EXPECT_EQ(answer(), c.result) << c.name;
    // The count stays at the one request from before the loop: refused links are not sent, and the
    // valid ones at the end match what is already published.
    EXPECT_EQ(puts().size(), 1u) << c.name;
  }
}

// No links is a valid state to publish, not a reason to skip the call. The second call sends
// nothing, so the empty list gets its digest kept like any other.
TEST_F(Publish, AnEmptyMappingIsSentOnceAsAnEmptyList) {
  settings.mapping.clear();
  publish();
  EXPECT_TRUE(answer());
  publish();
  EXPECT_TRUE(answer());
  auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"links":[],"source":"ambrova"})");
}

// The mapping has two links, so only an integer count of 2 confirms them. A smaller or negative
// number, the string "2", the floating 2.0, an array and an object without the count are all
// refused. With HTTP 500 the status decides, even though the count is right.
TEST_F(Publish, AnUnconfirmedCountIsRefusedAndSentAgainNextTime) {
  const std::string unconfirmed = "Tarvik не подтвердил публикацию всех связей";
  const std::vector<std::pair<ScriptedAnswer, std::string>> cases = {
      {ScriptedAnswer::json(200, {{"count", 1}}), unconfirmed},
      {ScriptedAnswer::json(200, {{"count", "2"}}), unconfirmed},
      {ScriptedAnswer::json(200, {{"count", -2}}), unconfirmed},
      {ScriptedAnswer::json(200, {{"count", 2.0}}), unconfirmed},
      {ScriptedAnswer::json(200, Value::array({2})), unconfirmed},
      {ScriptedAnswer::json(200, Value::object()), unconfirmed},
      {ScriptedAnswer::json(500, {{"count", 2}}), "API Tarvik: HTTP 500"},
  };
  const std::string path = "/sb07/api/connector-links/5/" + settings.catalog_key();
  std::size_t calls = 0;
  for (const auto& [scripted, message] : cases) {
    fake.script("PUT", path, scripted);
    publish();
    EXPECT_EQ(answer(), common::Status(common::fail(message))) << scripted.body;
    EXPECT_EQ(puts().size(), ++calls);
    // No digest is kept after a failure. That is what makes the next call send the same links
    // again instead of taking them for published.
    EXPECT_FALSE(std::filesystem::exists(published()));
  }
  fake.clear_script("PUT", path);
  publish();
  EXPECT_TRUE(answer());
  EXPECT_EQ(puts().size(), calls + 1);
  auto lines = journal();
  // Each refused case leaves one failure line of its own; equal failures in a row are not merged
  // here.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "link-publication-failed"),
            static_cast<std::ptrdiff_t>(cases.size()));
  EXPECT_EQ(lines.back(), "links-published");
}

TEST_F(Publish, SendsNothingForAnotherCabinetOrADamagedFile) {
  // Cabinet 43 is signed in while the settings belong to 42, so the links of one cabinet must not
  // reach the other.
  publish(43);
  EXPECT_EQ(answer(), common::Status(common::fail("Кабинет изменился. Связи не отправлены")));
  testing_support::write_file(published(), "{\"digest\"");
  // The damaged file is reported on the second call too: it is neither taken for an absent digest
  // nor quietly replaced by the first call.
  for (int call = 0; call < 2; ++call) {
    publish();
    EXPECT_EQ(answer(),
              common::Status(common::fail("Повреждён файл настроек или состояния обмена")));
  }
  settings.mapping[3] = {11, 23, std::nullopt};  // product 11 linked twice
  publish();
  EXPECT_FALSE(answer());
  EXPECT_TRUE(fake.requests().empty());
  // One line for the other cabinet, two for the damaged file and one for the doubly linked product
  // make four.
  EXPECT_EQ(journal(), std::vector<std::string>(4, "link-publication-failed"));
}

}  // namespace
