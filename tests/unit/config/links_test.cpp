/*
 * Follows product links as the user moves between catalogs. take_catalog_links receives the
 * incoming settings, the current ones and a folder: on a change of catalog it parks the current
 * links in a file named for the old catalog and fills the incoming settings from the new catalog's
 * file, if there is one. Within the same catalog the current links win and the disk isn't touched.
 * The remaining tests cover the form of these files and what happens when one can't be read.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/test_support.hpp"

namespace {

using config::Settings;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Two results with different organizations belong to different catalogs, since the other fields
// are equal.
Settings catalog(std::uint64_t organization) {
  Settings s;
  s.sql_host = "sql.local";
  s.sql_db = "Shop";
  s.cabinet_id = 10;
  s.organization_id = organization;
  return s;
}

TEST(ProductLinksFile, SwitchingAwayAndBackRestoresTheLinks) {
  TempDir dir;
  Settings a = catalog(1);
  a.mapping = {{5, {50, 51, "Товар"}}};
  a.auto_link_excluded = {6};
  a.auto_link_products = true;

  Settings to_b = catalog(2);
  ASSERT_TRUE(config::take_catalog_links(to_b, a, dir.path()));
  // Nothing has been stored for the second catalog yet, so it starts with no links, no exclusions
  // and automatic linking off.
  EXPECT_TRUE(to_b.mapping.empty());
  EXPECT_TRUE(to_b.auto_link_excluded.empty());
  EXPECT_FALSE(to_b.auto_link_products);
  EXPECT_TRUE(std::filesystem::exists(config::links_path(dir.path(), a)));

  to_b.mapping = {{7, {70, 71, std::nullopt}}};
  // These settings carry no links of their own, so whatever compares equal to a below must have
  // come from the parked file.
  Settings back_to_a = catalog(1);
  ASSERT_TRUE(config::take_catalog_links(back_to_a, to_b, dir.path()));
  EXPECT_EQ(back_to_a.product_links(), a.product_links());
  // The switch back must also have parked the second catalog's links, or they would be lost.
  auto parked_b = config::load_json<config::ProductLinks>(config::links_path(dir.path(), to_b));
  ASSERT_TRUE(parked_b);
  EXPECT_EQ(parked_b->mapping, to_b.mapping);
}

TEST(ProductLinksFile, SameCatalogKeepsCurrentLinksAndTouchesNoFile) {
  TempDir dir;
  Settings current = catalog(1);
  current.mapping = {{5, {50, 51, {}}}};
  Settings incoming = current;
  incoming.mapping.clear();  // whatever the window sent
  // None of these three fields identifies a catalog, so changing them must not start a switch.
  incoming.warehouse_id = 9;
  incoming.source_code = "NEW";
  incoming.sql_user = "other";
  ASSERT_TRUE(config::take_catalog_links(incoming, current, dir.path()));
  EXPECT_EQ(incoming.mapping, current.mapping);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ProductLinksFile, NeverConfiguredWritesNoFile) {
  TempDir dir;
  Settings never;  // cabinet and organization 0
  // There are links to lose, yet with cabinet and organization at 0 there is no catalog to park
  // them under.
  never.mapping = {{5, {50, 51, {}}}};
  Settings incoming = catalog(1);
  ASSERT_TRUE(config::take_catalog_links(incoming, never, dir.path()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ProductLinksFile, FileFormAndReadingRules) {
  TempDir dir;
  config::ProductLinks links{{{-1, {1, 2, {}}}, {3, {4, 5, "x"}}}, {9, 8}, true};
  ASSERT_TRUE(config::save_json(dir / "l.json", links));
  // The exclusions 9 and 8 come out sorted, and the entry without a label has no "label" key at
  // all.
  EXPECT_EQ(read_file(dir / "l.json"),
            "{\n  \"mapping\": {\n    \"-1\": {\n      \"product_id\": 1,\n      \"sku_id\": 2\n    },\n"
            "    \"3\": {\n      \"product_id\": 4,\n      \"sku_id\": 5,\n      \"label\": \"x\"\n    }\n  },\n"
            "  \"excluded\": [\n    8,\n    9\n  ],\n  \"auto\": true\n}");

  // Unlike the settings file, a links file may hold unknown keys.
  write_file(dir / "extra.json", R"({"mapping":{},"excluded":[],"auto":false,"note":[1]})");
  EXPECT_TRUE(config::load_json<config::ProductLinks>(dir / "extra.json"));
  // In turn: a missing key, a repeated key, a good ID with a leading zero, and a boolean where an
  // integer belongs.
  const char* refused[] = {
      R"({"mapping":{},"excluded":[]})",
      R"({"mapping":{},"excluded":[],"auto":false,"auto":true})",
      R"({"mapping":{"01":{"product_id":1,"sku_id":2}},"excluded":[],"auto":false})",
      R"({"mapping":{},"excluded":[true],"auto":false})",
  };
  for (const char* text : refused) {
    write_file(dir / "bad.json", text);
    auto read = config::load_json<config::ProductLinks>(dir / "bad.json");
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, "Повреждён файл настроек или состояния обмена");
  }
}

TEST(ProductLinksFile, UnreadableNewCatalogChangesNothing) {
  TempDir dir;
  Settings current = catalog(1);
  current.mapping = {{5, {50, 51, {}}}};
  Settings incoming = catalog(2);
  incoming.mapping = {{6, {60, 61, {}}}};
  write_file(config::links_path(dir.path(), incoming), "{");
  // Taken before the call so that the comparison below covers every field: a failed switch must
  // leave even the links that were sent, not a half-updated mix.
  const Settings sent = incoming;
  auto result = config::take_catalog_links(incoming, current, dir.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Повреждён файл настроек или состояния обмена");
  EXPECT_EQ(incoming, sent);
}

}  // namespace
