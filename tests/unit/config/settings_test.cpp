/*
 * Covers the settings file from defaults to refusal: the exact bytes written, a round trip of all
 * values, the variations a reader tolerates and the texts it rejects. save_json and load_json deal
 * with form and types only, while save_settings also checks the links, writes the file and then
 * updates the current settings in memory. The last test depends on that order, because a failure
 * at either of the first two steps must leave the in-memory settings as they were.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/test_support.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(SettingsFile, DefaultsAreWrittenExactly) {
  TempDir dir;
  ASSERT_TRUE(config::save_json(dir / "settings.json", config::Settings{}));
  // A byte-for-byte comparison fixes the order of keys, the indentation of two spaces and the
  // absence of a final newline. A new field has to be added here in its place.
  EXPECT_EQ(read_file(dir / "settings.json"),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"source\": \"ambrova\",\n"
            "  \"sql_host\": \"localhost\",\n"
            "  \"sql_port\": 1433,\n"
            "  \"sql_db\": \"\",\n"
            "  \"sql_ca_file\": \"\",\n"
            "  \"sql_utc_offset_minutes\": 180,\n"
            "  \"sql_user\": \"\",\n"
            "  \"source_code\": \"\",\n"
            "  \"source_object\": 0,\n"
            "  \"currency_id\": 0,\n"
            "  \"cabinet_id\": 0,\n"
            "  \"organization_id\": 0,\n"
            "  \"warehouse_id\": 0,\n"
            "  \"export_sales\": true,\n"
            "  \"export_stock\": false,\n"
            "  \"import_marketplace\": false,\n"
            "  \"reserve_partner_id\": 0,\n"
            "  \"reserve_user_id\": 0,\n"
            "  \"mapping\": {},\n"
            "  \"auto_link_products\": false,\n"
            "  \"auto_link_excluded\": []\n"
            "}");
}

// Gives the fields it sets values that differ from the defaults, so one that is lost in saving or
// loading can't go unnoticed. Several sit at a limit: cabinet_id is the largest unsigned 64-bit
// value, which a signed or floating-point step would damage, and one excluded ID is the largest
// signed 32-bit value. The three labels cover text, no label and an empty label.
config::Settings every_field_set() {
  config::Settings s;
  s.enabled = true;
  s.sql_host = "sql.shop.local";
  s.sql_port = 50000;
  s.sql_db = "Склад";
  s.sql_ca_file = "/etc/ca.pem";
  s.sql_utc_offset_minutes = -720;
  s.sql_user = "reader";
  s.source_code = "SHOP-1";
  s.source_object = 7;
  s.currency_id = 2;
  s.cabinet_id = 18'446'744'073'709'551'615u;
  s.organization_id = 5;
  s.warehouse_id = 6;
  s.export_sales = false;
  s.export_stock = true;
  s.import_marketplace = true;
  s.reserve_partner_id = -3;
  s.reserve_user_id = 4;
  s.mapping = {{12, {1, 2, "Чай"}}, {-5, {3, 4, std::nullopt}}, {7, {5, 6, ""}}};
  s.auto_link_products = true;
  s.auto_link_excluded = {9, -1, 2'147'483'647};
  return s;
}

TEST(SettingsFile, RoundTripKeepsEveryFieldAndOrdersMappingNumerically) {
  TempDir dir;
  const auto settings = every_field_set();
  ASSERT_TRUE(config::save_json(dir / "settings.json", settings));
  const auto text = read_file(dir / "settings.json");
  // Good IDs are ordered as numbers: -5, 7, 12. Sorted as text, "12" would come before "7". The
  // empty label is written out, while the missing one leaves no key, so the two stay distinct when
  // read back.
  EXPECT_NE(text.find("  \"mapping\": {\n"
                      "    \"-5\": {\n      \"product_id\": 3,\n      \"sku_id\": 4\n    },\n"
                      "    \"7\": {\n      \"product_id\": 5,\n      \"sku_id\": 6,\n      \"label\": \"\"\n    },\n"
                      "    \"12\": {\n      \"product_id\": 1,\n      \"sku_id\": 2,\n      \"label\": \"Чай\"\n    }\n"
                      "  },\n"),
            std::string::npos)
      << text;
  // The exclusions were given as 9, -1, 2147483647 and come out in ascending order.
  EXPECT_NE(text.find("\"auto_link_excluded\": [\n    -1,\n    9,\n    2147483647\n  ]"), std::string::npos);
  auto back = config::load_json<config::Settings>(dir / "settings.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, settings);
}

TEST(SettingsFile, AcceptedVariations) {
  TempDir dir;
  // A null label reads the same as an absent one, a repeated exclusion collapses into one, and
  // 65535 is the highest port that fits. Keys may be left out, unlike in a links file.
  write_file(dir / "s.json",
             R"({"mapping":{"-5":{"product_id":1,"sku_id":2,"label":null},"3":{"product_id":3,"sku_id":4}},)"
             R"("auto_link_excluded":[4,4,1],"sql_port":65535})");
  auto s = config::load_json<config::Settings>(dir / "s.json");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mapping.at(-5).label, std::nullopt);
  EXPECT_EQ(s->mapping.at(3).label, std::nullopt);
  EXPECT_EQ(s->auto_link_excluded, (std::set<std::int32_t>{1, 4}));
  EXPECT_EQ(s->sql_port, 65535);
  EXPECT_EQ(s->sql_host, "localhost");  // a missing key keeps its default
  EXPECT_TRUE(s->export_sales);
}

TEST(SettingsFile, ARepeatedGoodIdTakesTheLaterEntry) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // Both kinds of file hold a mapping and must treat repeated IDs alike. Lambdas without captures
  // convert to the plain function pointer, so each row can bring its own loader.
  const struct {
    const char* form;
    config::Settings (*read)(const std::filesystem::path&);
  } files[] = {
      {R"({"mapping":%s,"auto_link_products":true})",
       [](const std::filesystem::path& p) { return config::load_json<config::Settings>(p).value(); }},
      {R"({"mapping":%s,"excluded":[],"auto":true})",
       [](const std::filesystem::path& p) {
         config::Settings s;
         // Wrapping the mapping in Settings gives both loaders the same return type.
         s.mapping = config::load_json<config::ProductLinks>(p).value().mapping;
         return s;
       }},
  };
  const std::string mapping =
      R"({"7":{"product_id":1,"sku_id":2},"8":{"product_id":5,"sku_id":6},)"
      R"("7":{"product_id":3,"sku_id":4,"label":"later"}})";
  for (const auto& file : files) {
    std::string text = file.form;
    // The placeholder is replaced by hand and not by a formatting call; 2 is the length of "%s".
    text.replace(text.find("%s"), 2, mapping);
    write_file(path, text);
    const auto s = file.read(path);
    // The later entry for 7 replaces the earlier one whole: product 3, SKU 4 and its label, with
    // nothing merged from product 1 and SKU 2. Entry 8, which stands between them, is unaffected.
    EXPECT_EQ(s.mapping, (config::Mapping{{7, {3, 4, "later"}}, {8, {5, 6, std::nullopt}}})) << text;
  }
  // Any other repeated key still refuses the file.
  for (const char* text : {R"({"mapping":{},"mapping":{}})",
                           R"({"mapping":{"7":{"product_id":1,"sku_id":2,"product_id":1}}})",
                           R"({"auto_link_products":true,"auto_link_products":true})"}) {
    write_file(path, text);
    EXPECT_FALSE(config::load_json<config::Settings>(path)) << text;
  }
}

TEST(SettingsFile, RefusedFilesKeepTheirBytes) {
  // The rows go from unknown and repeated keys through wrong types and ranges to good IDs that
  // aren't plain decimal integers: "07", " 7", "+7" and "-0" would otherwise be second spellings
  // of the same number. The last rows are texts that aren't exactly one JSON object. Numbers must
  // be written as integers, so 1433.0 is refused although its value would fit.
  const char* refused[] = {
      R"({"x":1})",
      R"({"enabled":true,"enabled":false})",
      R"({"enabled":1})",
      R"({"sql_host":5})",
      R"({"sql_port":70000})",
      R"({"sql_port":-1})",
      R"({"sql_port":1433.0})",
      R"({"sql_port":"1433"})",
      R"({"sql_port":null})",
      R"({"cabinet_id":-1})",
      R"({"source_object":2147483648})",
      R"({"source":"Ambrova"})",
      R"({"source":"other"})",
      R"({"mapping":{"07":{"product_id":1,"sku_id":2}}})",
      R"({"mapping":{" 7":{"product_id":1,"sku_id":2}}})",
      R"({"mapping":{"+7":{"product_id":1,"sku_id":2}}})",
      R"({"mapping":{"-0":{"product_id":1,"sku_id":2}}})",
      R"({"mapping":{"2147483648":{"product_id":1,"sku_id":2}}})",
      R"({"mapping":{"7":{"product_id":1}}})",
      R"({"mapping":{"7":{"product_id":1,"sku_id":2,"extra":1}}})",
      R"({"mapping":{"7":{"product_id":1,"sku_id":2,"sku_id":3}}})",
      R"({"mapping":{"7":{"product_id":1,"sku_id":2,"label":5}}})",
      R"({"mapping":[]})",
      R"({"auto_link_excluded":[1.5]})",
      R"({"auto_link_excluded":{}})",
      R"([])",
      "\xEF\xBB\xBF{}",
      R"({} {})",
  };
  TempDir dir;
  const auto path = dir / "settings.json";
  for (const char* text : refused) {
    write_file(path, text);
    auto s = config::load_json<config::Settings>(path);
    ASSERT_FALSE(s) << text;
    // All causes share one message, so the text is added to the output to tell which row failed.
    EXPECT_EQ(s.error().message, "Повреждён файл настроек или состояния обмена") << text;
    // Loading must not repair, replace or remove a file that it refuses.
    EXPECT_EQ(read_file(path), text);
  }
}

TEST(SettingsFile, SaveSettingsChecksLinksBeforeWriting) {
  TempDir dir;
  config::Settings current;
  config::Settings incoming = every_field_set();
  incoming.mapping.erase(-5);  // good IDs below 1 are refused as well
  // Good 12 already has product 1, so this entry clashes with it. With -5 removed above, the clash
  // is the only reason left for a refusal.
  incoming.mapping[20] = {1, 99, std::nullopt};  // product 1 is linked twice
  auto refused = config::save_settings(incoming, current, dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Укажите однозначное сопоставление ID товаров, productId и skuId");
  // A refusal must come before anything is written, and the current settings must stay at their
  // defaults.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  EXPECT_EQ(current, config::Settings{});

  // With the clash gone, the same settings pass; the file and the in-memory copy must now both
  // match them.
  incoming.mapping.erase(20);
  ASSERT_TRUE(config::save_settings(incoming, current, dir.path()));
  EXPECT_EQ(current, incoming);
  EXPECT_EQ(*config::load_json<config::Settings>(dir / "settings.json"), incoming);

  std::filesystem::remove(dir / "settings.json");
  // A file can't take the place of a directory, so this save passes the link check and fails at
  // the write. The in-memory settings must then keep the last values that were saved, with enabled
  // still true.
  std::filesystem::create_directory(dir / "settings.json");
  config::Settings next = incoming;
  next.enabled = false;
  EXPECT_FALSE(config::save_settings(next, current, dir.path()));
  EXPECT_EQ(current, incoming);
}

}  // namespace
