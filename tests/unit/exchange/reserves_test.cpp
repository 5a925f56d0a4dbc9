// The reserves stage end to end: the exchange run against the fake SQL Server
// (codes of goods, object, partner and user) and the fake service's orders.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>

#include "exchange/exchange.hpp"
#include "fakes/order_store.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/exchange_fixture.hpp"

namespace {

using common::json::Value;
using testing_support::count_temp_files;
using testing_support::read_file;
using testing_support::write_file;

// An order that is no longer active has its Operations.xml kept under this name in the same
// folder, with the same bytes, so the document survives without staying under the name that is
// imported.
constexpr const char* inactive_name = "Не импортировать.xml";

// `product` is the service's product id, not the id of a good in the SQL tables. Here 101, 102 and
// 103 come out with the codes of goods 1, 2 and 3, and 999 has no good linked to it.
Value line(std::uint64_t product, std::int64_t quantity, double price) {
  return {{"productId", product}, {"quantity", quantity}, {"price", price}};
}

// Organization 5, warehouse 9 and type FBS match the filters of the listing, so an order made here
// is listed and its status and service decide what happens to it. A test that needs another value
// overwrites or erases the key afterwards.
Value fbs_order(std::uint64_t id, const char* status, Value lines = Value::array({line(101, 2, 199.5)})) {
  return {{"id", id},           {"type", "FBS"},      {"status", status}, {"organizationId", 5},
          {"warehouseId", 9},   {"service", "OZON"},  {"products", std::move(lines)},
          {"externalOrderId", "OZ-" + std::to_string(id)}};
}

// The three texts go in unchanged, so the caller passes them as they must stand in the file: the
// price with two decimals (199.5 as "199.50") and the code already escaped for XML.
std::string item(const char* quantity, const char* price, const char* code) {
  return std::string("<OperationItem><Qtty>") + quantity + "</Qtty><PriceOut>" + price +
         "</PriceOut><Good_Code>" + code + "</Good_Code></OperationItem>";
}

// The document of order `id` with the date it carries, checked for its form.
std::string document(std::uint64_t id, const std::string& written, const std::string& items) {
  // The run stamps the document with its own clock, so the date can't be known beforehand. It is
  // cut out of the written text, checked for its form and put back into the expected text.
  const auto from = written.find("<Date>");
  const auto to = written.find("</Date>");
  // The short markers returned here and below can't equal a real document, so the caller's
  // comparison fails and shows the reason.
  if (from == std::string::npos || to == std::string::npos) return "(no date)";
  // 6 is the length of "<Date>", so the cut begins right after the opening tag.
  const std::string date = written.substr(from + 6, to - from - 6);
  if (!std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) return "(bad date)";
  const std::string acct = std::to_string(id);
  // The same date fills Date and UserRealTime, so a document where the two differ fails the
  // comparison. Partner 77, object 1 and user 3 are the codes held in the fake tables, not the ids
  // 4, 7 and 5 that the settings and tables use as keys; the user's code fills both Operator_Code
  // and User_Code.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Operations><Operation><OperType>15</OperType><Acct>" +
         acct + "</Acct><Date>" + date + "</Date><Note>TARVIK-FBS-" + acct + "</Note><UserRealTime>" + date +
         "</UserRealTime><Partner_Code>77</Partner_Code><Object_Code>1</Object_Code><Operator_Code>3"
         "</Operator_Code><User_Code>3</User_Code><VATIncluded>True</VATIncluded><OperationItems>" +
         items + "</OperationItems></Operation></Operations>\n";
}

// Fixture for the reserve stage: its constructor prepares settings and tables that pass every
// check, and each test then adds orders, calls run() and looks at the folders and at the requests
// the fake service logged. The stores attach to the service and server of the base class, which is
// built before them.
class Reserves : public exchange_test::ExchangeTest {
 protected:
  // The codes differ from their ids on purpose of the check: a document that carried partner id 4
  // in place of code "77" would not match document().
  Reserves() {
    settings_ = connection();
    // Sales are switched off so that a run's requests and counts belong to the reserves.
    settings_.export_sales = false;
    settings_.import_marketplace = true;
    settings_.reserve_partner_id = 4;
    settings_.reserve_user_id = 5;
    tables_.edit([](auto& d) {
      d.objects[7] = {"1", false};
      d.partners[4] = {"77", false};
      d.users[5] = {"3", false};
      // The documents carry this code as "A-7", so the spaces around a code must be trimmed before
      // it is written.
      d.goods[1] = {" A-7 ", false};
      // Covers the escaping: the four XML characters become entities, the tab stays, and the
      // control character \x01, which XML 1.0 does not allow, is dropped. The expected form is in
      // the first test.
      d.goods[2] = {"B&<'\"\x01\t8", false};
      d.goods[3] = {"Сыр", false};
      d.goods[4] = {"A-7", true};  // deleted: shares no code
    });
  }

  // The settings are read at each call, so a test can change settings_ between two runs and the
  // next run works with the new values.
  common::Result<exchange::Summary> run() {
    return exchange::run_with_limit(cabinet(), settings_, data_dir(), keychain_, helpers_, {});
  }
  // The path follows the current scope. After a test changes source_code the same id gives another
  // folder, so a path in the earlier scope has to be taken before the change.
  [[nodiscard]] std::filesystem::path folder(std::uint64_t id) const {
    return data_dir() / "reserve-review" / settings_.scope() / std::to_string(id);
  }
  // Counts the requests for a single order by its id. The listing shares the path prefix and is
  // left out by name. The count runs over the whole test, not one run, so a later run that reads
  // nothing leaves it as it was.
  [[nodiscard]] std::size_t rereads() const {
    std::size_t count = 0;
    for (const auto& r : service_.requests()) {
      if (r.method == "GET" && r.path.starts_with("/sb07/api/order/") && r.path != "/sb07/api/order/find") ++count;
    }
    return count;
  }
  // One entry for each page asked for, summed over all runs of the test.
  [[nodiscard]] std::vector<fakes::LoggedRequest> listings() const {
    return service_.requests("GET", "/sb07/api/order/find");
  }

  // Declared after nothing that they depend on in this class: service_ and server_ are base
  // members and exist by the time these three are built.
  fakes::OrderStore orders_{service_};
  fakes::StockStore stock_{service_};
  fakes::StockTables tables_{*server_};
  config::Settings settings_;
};

TEST_F(Reserves, EachActiveOrderIsWrittenExactlyOnce) {
  orders_.add(fbs_order(4021, "CREATED"));
  // Two lines in one document test their order and the number forms: 10'000 must come out as 10000
  // without a separator, 12 as 12.00 and 0.5 as 0.50.
  orders_.add(fbs_order(4022, "PACKING", Value::array({line(102, 1, 12), line(103, 10'000, 0.5)})));
  // A price of zero is valid and is written as 0.00, unlike a quantity of zero, which a later test
  // expects to be refused.
  orders_.add(fbs_order(4023, "COLLECTING", Value::array({line(101, 1, 0)})));
  // A null value removes the key instead of storing a JSON null, so the order looks as if the
  // service had left the field out.
  auto ignored = [&](std::uint64_t id, const char* key, Value value) {
    Value order = fbs_order(id, "CREATED");
    if (value.is_null()) order.erase(key); else order[key] = std::move(value);
    orders_.add(std::move(order));
  };
  ignored(4030, "service", "OTHER");
  ignored(4031, "service", "NONE");
  ignored(4032, "service", nullptr);
  // A retail order falls outside the FBS type that the listing asks for.
  orders_.add({{"id", 4033}, {"type", "RETAIL"}, {"status", "CREATED"}, {"organizationId", 5}, {"warehouseId", 9}});

  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 3u);
  EXPECT_EQ(summary->pending, 3u);
  // One re-read for each order that gets a document; the four ignored orders cost none.
  EXPECT_EQ(rereads(), 3u);

  const auto first = read_file(folder(4021) / "Operations.xml");
  EXPECT_EQ(first, document(4021, first, item("2", "199.50", "A-7")));
  const auto second = read_file(folder(4022) / "Operations.xml");
  EXPECT_EQ(second, document(4022, second,
                             item("1", "12.00", "B&amp;&lt;&apos;&quot;\t8") + item("10000", "0.50", "Сыр")));
  const auto third = read_file(folder(4023) / "Operations.xml");
  EXPECT_EQ(third, document(4023, third, item("1", "0.00", "A-7")));
  // Not even an empty folder may appear for an ignored order, because a folder alone can later
  // count as a sign that the order was written.
  for (std::uint64_t id : {4030, 4031, 4032, 4033}) EXPECT_FALSE(std::filesystem::exists(folder(id))) << id;
  for (std::uint64_t id : {4021, 4022, 4023}) EXPECT_EQ(count_temp_files(folder(id)), 0) << id;

  const auto listed = listings();
  // The orders fit on one page of 100, so a second listing request would be a needless one.
  ASSERT_EQ(listed.size(), 1u);
  const auto& query = listed.front().query;
  // These parameters have fixed values; modifiedDate depends on the clock and is checked on its
  // own below.
  const std::multimap<std::string, std::string> fixed = {
      {"type", "FBS"}, {"organizationId", "5"}, {"warehouseId", "9"}, {"page", "1"}, {"limit", "100"}};
  for (const auto& [key, value] : fixed) {
    // The query is a multimap, so a parameter sent twice would show up here as a count of 2.
    EXPECT_EQ(query.count(key), 1u) << key;
    EXPECT_EQ(query.find(key)->second, value) << key;
  }
  ASSERT_EQ(query.count("modifiedDate"), 1u);
  const auto since = query.find("modifiedDate")->second;
  EXPECT_TRUE(since.ends_with("+00:00")) << since;
  const auto parsed = common::parse_rfc3339(since);
  ASSERT_TRUE(parsed) << since;
  // The listing reaches back seven days. The minute of tolerance covers the time between the
  // request and this check.
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - std::chrono::days(7) - *parsed),
            std::chrono::minutes(1));
  // The six parameters in their order, form-encoded ("+" of the offset as %2B, either case).
  const std::regex order(
      "^/sb07/api/order/find\\?type=FBS&organizationId=5&warehouseId=9&modifiedDate=[^&]*%2B00%3A00"
      "&page=1&limit=100$",
      std::regex::icase);
  // The target is the raw text of the request, so this sees the order and the encoding of the
  // parameters, which the parsed query above can't show.
  EXPECT_TRUE(std::regex_match(listed.front().target, order)) << listed.front().target;

  // The second run only looks: no re-read, nothing written.
  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 0u);
  // pending counts the active orders, not the new documents, so it stays at 3 while documents
  // falls to 0.
  EXPECT_EQ(summary->pending, 3u);
  EXPECT_EQ(rereads(), 3u);
  EXPECT_EQ(read_file(folder(4021) / "Operations.xml"), first);
  EXPECT_EQ(read_file(folder(4022) / "Operations.xml"), second);
  EXPECT_EQ(read_file(folder(4023) / "Operations.xml"), third);
}

// With a umask of zero the system takes no permission bits away, so the modes found are those the
// code itself asked for. Under a usual umask a mode that is too wide could go unnoticed.
TEST_F(Reserves, UnderUmaskZeroItsFoldersAndDocumentsAreOwnerOnly) {
  orders_.add(fbs_order(4021, "CREATED"));
  // The mask belongs to the whole process, so it is put back right after the run, before an
  // assertion can leave the test.
  const mode_t old_mask = ::umask(0);
  auto summary = run();
  ::umask(old_mask);
  ASSERT_TRUE(summary) << summary.error().message;
  // lstat looks at the path itself and not at the target of a link. A missing path gives 0, which
  // matches none of the rows.
  const auto mode_of = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  // Each level below the data folder is checked, since an open parent folder would reveal the ids
  // of the orders.
  const std::pair<std::filesystem::path, unsigned> rows[] = {
      {data_dir() / "reserve-review", 0700},
      {data_dir() / "reserve-review" / settings_.scope(), 0700},
      {folder(4021), 0700},
      {folder(4021) / "Operations.xml", 0600},
  };
  for (const auto& [path, mode] : rows) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(mode_of(path), mode);
  }
}

TEST_F(Reserves, AnEndedOrderHasItsDocumentSetAside) {
  orders_.add(fbs_order(4021, "CREATED"));
  // This order is already over when it is first seen, so it gets no document and no folder.
  orders_.add(fbs_order(4024, "DELIVERED"));
  ASSERT_TRUE(run());
  const auto written = read_file(folder(4021) / "Operations.xml");
  EXPECT_FALSE(std::filesystem::exists(folder(4024)));

  Value cancelled = fbs_order(4021, "CANCELLED");
  ASSERT_TRUE(orders_.replace(cancelled));
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->pending, 0u);
  // Setting a document aside is not counted as writing one.
  EXPECT_EQ(summary->documents, 0u);
  EXPECT_FALSE(std::filesystem::exists(folder(4021) / "Operations.xml"));
  EXPECT_EQ(read_file(folder(4021) / inactive_name), written);

  // Active again: the set-aside document still counts as written.
  ASSERT_TRUE(orders_.replace(fbs_order(4021, "PACKING")));
  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  // The order is pending again although no Operations.xml lies in its folder: pending follows the
  // order's status and not the files.
  EXPECT_EQ(summary->pending, 1u);
  EXPECT_EQ(summary->documents, 0u);
  // The single re-read is that of the first run; neither the cancellation nor the return to an
  // active status asks for the order again.
  EXPECT_EQ(rereads(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder(4021) / "Operations.xml"));

  // Without a status the order is not active either.
  Value no_status = fbs_order(4021, "");
  no_status.erase("status");
  ASSERT_TRUE(orders_.replace(no_status));
  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->pending, 0u);
  EXPECT_EQ(read_file(folder(4021) / inactive_name), written);
}

// The file has to appear in the gap between the check for an existing document and the saving of
// the new one. The hook on the single-order request runs within that gap, so the final step itself
// must refuse to replace a file.
TEST_F(Reserves, ADocumentThatAppearsMeanwhileIsNeverReplaced) {
  orders_.add(fbs_order(4020, "CREATED"));
  orders_.add(fbs_order(4021, "CREATED"));
  // The import utility's copy lands while the connector re-reads the order.
  orders_.on_get([this](Value order) {
    // Limited to one order, so that 4020 shows that the conflict does not keep another document
    // from being written.
    if (order["id"] == 4021) {
      std::filesystem::create_directories(folder(4021));
      write_file(folder(4021) / "Operations.xml", "the utility's copy");
    }
    return order;
  });
  auto summary = run();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "Документ резерва уже создан или не может быть сохранён");
  EXPECT_EQ(read_file(folder(4021) / "Operations.xml"), "the utility's copy");
  // The failed save must also remove its own temporary file.
  EXPECT_EQ(count_temp_files(folder(4021)), 0);
  EXPECT_TRUE(std::filesystem::exists(folder(4020) / "Operations.xml"));
}

// An order is listed first and then read again before its document is written. If a field that
// decided its choice differs in the second answer, the run fails with a message and leaves the
// order for the next run.
TEST_F(Reserves, AnOrderThatChangedSinceItWasListedWaits) {
  struct Case {
    const char* key;
    Value value;  // null: the re-read order lacks the key
  };
  // Each row changes one field. "fbs" differs from the listed type by case alone, so the
  // comparison is exact, and id 4022 stands for an answer about another order.
  const Case cases[] = {
      {"status", "PACKING"}, {"type", "fbs"},          {"warehouseId", 10}, {"organizationId", 6},
      {"service", "WB"},     {"service", nullptr},     {"id", 4022},
  };
  orders_.add(fbs_order(4021, "CREATED"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    // The hook holds a reference to the row, which lives in the array `cases` and so outlasts the
    // run.
    orders_.on_get([&c](Value order) {
      if (c.value.is_null()) order.erase(c.key); else order[c.key] = c.value;
      return order;
    });
    auto summary = run();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, "Заказ маркетплейса изменился. Повторим при следующем обмене");
    // A refused order must not be recorded as written either: after these seven failures the last
    // run still writes it.
    EXPECT_FALSE(std::filesystem::exists(folder(4021) / "Operations.xml"));
  }
  // Lines and prices are taken from the re-read order.
  orders_.on_get([](Value order) {
    // The listing says 2 of product 101, the re-read says 4 of product 103 at 7.25. The document
    // must follow the second answer, since products are not among the fields that have to stay the
    // same.
    order["products"] = Value::array({line(103, 4, 7.25)});
    return order;
  });
  ASSERT_TRUE(run());
  const auto written = read_file(folder(4021) / "Operations.xml");
  EXPECT_EQ(written, document(4021, written, item("4", "7.25", "Сыр")));
}

TEST_F(Reserves, AWrittenOrderIsNeverWrittenAgainAfterItsFileOrScope) {
  orders_.add(fbs_order(4021, "CREATED"));
  orders_.add(fbs_order(4022, "PACKING"));
  ASSERT_TRUE(run());
  // This is the base for the counts below: the next run must add nothing to it.
  ASSERT_EQ(rereads(), 2u);

  // The import utility deletes one document and moves the other away with its folder.
  std::filesystem::remove(folder(4021) / "Operations.xml");
  std::filesystem::remove_all(folder(4022));
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->pending, 2u);
  EXPECT_EQ(summary->documents, 0u);
  EXPECT_EQ(rereads(), 2u);
  EXPECT_FALSE(std::filesystem::exists(folder(4021) / "Operations.xml"));
  EXPECT_FALSE(std::filesystem::exists(folder(4022)));

  // Another scope of the same cabinet (a new folder): only the new order is written.
  settings_.source_code = "SHOP2";
  // Of the three active orders two were written under the first scope, so pending is 3, documents
  // is 1 and the re-reads go from 2 to 3.
  orders_.add(fbs_order(4023, "COLLECTING"));
  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->pending, 3u);
  EXPECT_EQ(summary->documents, 1u);
  EXPECT_EQ(rereads(), 3u);
  EXPECT_FALSE(std::filesystem::exists(folder(4021)));
  EXPECT_FALSE(std::filesystem::exists(folder(4022)));
  EXPECT_TRUE(std::filesystem::exists(folder(4023) / "Operations.xml"));
  // The record is named by the cabinet and not by the scope, which is how a run under SHOP2 knows
  // what was written before the change.
  EXPECT_TRUE(std::filesystem::exists(
      data_dir() / ("reserve-record-" + std::to_string(settings_.cabinet_id) + ".json")));
}

TEST_F(Reserves, ADocumentMissingFromTheRecordIsRecognisedAndRecorded) {
  // As after a crash between the document and the record: the file alone.
  orders_.add(fbs_order(4021, "CREATED"));
  std::filesystem::create_directories(folder(4021));
  // The text is no valid document, and the run still accepts it: the presence of the file counts,
  // not what it says.
  write_file(folder(4021) / "Operations.xml", "written before the crash");
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 0u);
  EXPECT_EQ(rereads(), 0u);

  // With the file gone, only the record made by the run before can tell that the order was
  // written. A run that recognised the file but did not record it would write the order again
  // here.
  std::filesystem::remove(folder(4021) / "Operations.xml");
  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 0u);
  EXPECT_EQ(rereads(), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder(4021) / "Operations.xml"));
}

TEST_F(Reserves, AnOlderRecordIsReadAndNothingIsForgottenByItsAge) {
  const auto record = data_dir() / ("reserve-record-" + std::to_string(settings_.cabinet_id) + ".json");
  // 400 days is far beyond the seven days of the listing, so a record that dropped old entries
  // would lose these two.
  const auto long_ago = common::rfc3339_utc(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::days(400));
  // The form before the record kept folders: orders without their scope.
  write_file(record, R"({"orders": {"4021": ")" + long_ago + R"(", "4090": ")" + long_ago + R"("}})");
  orders_.add(fbs_order(4021, "CREATED"));
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 0u);  // still listed: still written
  // Loaded through the program's own type, which shows that the run has saved the record in a form
  // that type can read.
  auto kept = config::load_json<exchange::ReserveRecord>(record);
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(kept->orders.size(), 2u);
  // 4090 is not among the service's orders, and its entry still has to stay.
  EXPECT_TRUE(kept->has(4090));
  // A listed order has its time moved to the present, so `seen` tells when the order was last met
  // and not when it was written.
  EXPECT_LT(std::chrono::system_clock::now() - kept->orders.at(4021).seen, std::chrono::minutes(1));

  // "40x" is not an order number. The whole file is refused instead of the one entry being
  // skipped, because a skipped entry could lead to a second document.
  write_file(record, "{\"orders\": {\"40x\": \"" + long_ago + "\"}}");
  summary = run();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "Повреждён файл настроек или состояния обмена: " + record.filename().string());
}

TEST_F(Reserves, ACancelledOrderIsSetAsideInTheFolderItWasWrittenTo) {
  orders_.add(fbs_order(4021, "CREATED"));
  orders_.add(fbs_order(4022, "CREATED"));
  ASSERT_TRUE(run());
  // Taken before source_code changes; afterwards folder(4021) names a place in the new scope.
  const auto first_folder = folder(4021);
  const auto written = read_file(first_folder / "Operations.xml");
  // Another scope with the organization and warehouse kept.
  settings_.source_code = "SHOP2";
  ASSERT_TRUE(orders_.replace(fbs_order(4021, "CANCELLED")));
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 0u);
  EXPECT_FALSE(std::filesystem::exists(first_folder / "Operations.xml"));
  EXPECT_EQ(read_file(first_folder / inactive_name), written);
  // Nothing may be created in the new scope, neither for the cancelled order nor for 4022, which
  // is still active but was written under the first scope.
  EXPECT_FALSE(std::filesystem::exists(folder(4021)));
  EXPECT_FALSE(std::filesystem::exists(folder(4022)));
}

// RLIMIT_FSIZE for the test's own process while it lives: a write past
// `bytes` fails (EFBIG, its signal ignored) as on a disk that is full.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, including the test's own file writes, so the object
  // should live no longer than the run it is meant for.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
    // error that the code under test can handle.
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, because a process without
    // privileges could not raise it again in the destructor.
    const rlimit limit{bytes, before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // A copy would restore the limit and the handler a second time, perhaps while the first object
  // is still in use.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // The limit goes back first and the signal handler second, so there is no moment when the low
  // limit meets the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit before_{};
  void (*signal_)(int) = nullptr;
};

TEST_F(Reserves, ARecordThatCannotBeSavedLeavesNoDocumentToImport) {
  // A record of many orders, larger than what the disk still takes.
  std::string orders;
  // Each entry after the first takes 32 bytes, so 400 of them make 12,798 bytes, well past the
  // limit of 4096 set below, while the short document of one order fits under it. So the record is
  // what fails to be saved.
  for (int n = 0; n < 400; ++n) orders += (n ? ", \"" : "\"") + std::to_string(9'000 + n) + "\": \"2025-01-01T00:00:00Z\"";
  const auto record = data_dir() / ("reserve-record-" + std::to_string(settings_.cabinet_id) + ".json");
  write_file(record, "{\"orders\": {" + orders + "}}");
  const auto before = read_file(record);
  orders_.add(fbs_order(4021, "CREATED"));
  {
    // The inner block ends the limit before the files are checked and the next run starts.
    FileSizeLimit full(4096);
    auto summary = run();
    ASSERT_FALSE(summary);
  }
  // A document without its record must not stay: once the utility had taken it, nothing would show
  // that the order was written, and it could be written twice.
  EXPECT_FALSE(std::filesystem::exists(folder(4021) / "Operations.xml"));
  EXPECT_EQ(count_temp_files(folder(4021)), 0);
  // The old record must be intact byte for byte, so a failed save may not cut it short.
  EXPECT_EQ(read_file(record), before);

  // The import utility takes what there is; then the disk has room.
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 1u);
  std::filesystem::remove(folder(4021) / "Operations.xml");
  // A new scope together with the removed file leaves the record as the sign that 4021 was
  // written, which proves that the second run did save it.
  settings_.source_code = "SHOP2";
  summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 0u);
  EXPECT_EQ(rereads(), 2u);  // the run on the full disk, and the one that wrote
}

TEST_F(Reserves, ALostRecordIsRebuiltFromTheOrderFolders) {
  orders_.add(fbs_order(4021, "CREATED"));
  orders_.add(fbs_order(4022, "CREATED"));
  ASSERT_TRUE(run());
  // Kept as a copy, since scope() gives another value once source_code has changed.
  const auto first_scope = settings_.scope();
  // The import utility takes one file and leaves its folder; the record is lost.
  std::filesystem::remove(folder(4021) / "Operations.xml");
  std::filesystem::remove(data_dir() / ("reserve-record-" + std::to_string(settings_.cabinet_id) + ".json"));
  settings_.source_code = "SHOP2";
  orders_.add(fbs_order(4023, "CREATED"));
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->documents, 1u);  // only the new order
  EXPECT_TRUE(std::filesystem::exists(folder(4023) / "Operations.xml"));
  EXPECT_FALSE(std::filesystem::exists(folder(4021)));
  auto rebuilt = config::load_json<exchange::ReserveRecord>(
      data_dir() / ("reserve-record-" + std::to_string(settings_.cabinet_id) + ".json"));
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  // The folder of 4021 was empty and still counted: the rebuilt entry names the scope in which the
  // folder was found, not the current one.
  EXPECT_EQ(rebuilt->orders.at(4021).scope, first_scope);
  EXPECT_EQ(rebuilt->orders.at(4023).scope, settings_.scope());
}

TEST_F(Reserves, ABadOrderHoldsUpNoOther) {
  orders_.add(fbs_order(4023, "CREATED"));
  ASSERT_TRUE(run());
  // Kept to show below that the document of 4023 is set aside in the same run that fails for other
  // orders.
  const auto cancelled = read_file(folder(4023) / "Operations.xml");

  orders_.add(fbs_order(4020, "CREATED"));
  // One line has a linked product and the other has none. The order is refused as a whole, so no
  // document with part of its lines appears.
  orders_.add(fbs_order(4021, "CREATED", Value::array({line(101, 1, 5), line(999, 1, 5)})));
  orders_.add(fbs_order(4022, "PACKING"));
  ASSERT_TRUE(orders_.replace(fbs_order(4023, "CANCELLED")));
  // The second bad order, with a quantity of zero. It comes after 4021, and the message of the run
  // is that of the first failure.
  orders_.add(fbs_order(4024, "CREATED", Value::array({line(101, 0, 5)})));
  orders_.add(fbs_order(4025, "COLLECTING"));
  auto summary = run();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "Заказ 4021: нет сопоставления товара Tarvik ID 999");
  for (std::uint64_t id : {4020, 4022, 4025}) EXPECT_TRUE(std::filesystem::exists(folder(id) / "Operations.xml")) << id;
  for (std::uint64_t id : {4021, 4024}) EXPECT_FALSE(std::filesystem::exists(folder(id))) << id;
  EXPECT_FALSE(std::filesystem::exists(folder(4023) / "Operations.xml"));
  EXPECT_EQ(read_file(folder(4023) / inactive_name), cancelled);

  // The bad orders are tried again; the written ones are not.
  const auto before = rereads();
  summary = run();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "Заказ 4021: нет сопоставления товара Tarvik ID 999");
  // The two are 4021 and 4024; 4020, 4022 and 4025 are in the record and are not read again.
  EXPECT_EQ(rereads(), before + 2);
}

TEST_F(Reserves, TwentyFiveFullPagesAreTooMany) {
  // 103 orders: two pages.
  for (std::uint64_t id = 1; id <= 103; ++id) orders_.add(fbs_order(id, id == 1 ? "CREATED" : "DELIVERED"));
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(listings().size(), 2u);
  EXPECT_EQ(summary->pending, 1u);

  // 2,600 orders: page 25 is still full; every order on it was handled.
  for (std::uint64_t id = 104; id <= 2'600; ++id) {
    // 25 pages of 100 end at order 2,500, so the two active orders lie on either side of the
    // limit: the last one on page 25 and the first one on page 26.
    orders_.add(fbs_order(id, id == 2'500 || id == 2'501 ? "CREATED" : "DELIVERED"));
  }
  summary = run();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "Слишком много FBS-заказов за период проверки");
  const auto pages = listings();
  // Two pages from the first run and 25 from this one; page 26 is not asked for, although it
  // exists.
  ASSERT_EQ(pages.size(), 2u + 25u);
  EXPECT_EQ(pages.back().query.find("page")->second, "25");
  EXPECT_TRUE(std::filesystem::exists(folder(2'500) / "Operations.xml"));
  EXPECT_FALSE(std::filesystem::exists(folder(2'501)));
}

TEST_F(Reserves, InputsAreCheckedBeforeAnyOrderIsRead) {
  const char* codes = "Для резерва каждому товару нужен уникальный непустой код Ambrova";
  struct Case {
    const char* name;
    std::function<void(fakes::StockTables::Data&)> change;
    const char* message;
  };
  // The order added below holds product 101 alone, that is good 1, while the rows about codes
  // spoil good 2 or give good 9 the code of good 3. So the codes are checked beyond the goods that
  // an order names.
  const Case cases[] = {
      {"deleted good", [](auto& d) { d.goods[2].deleted = true; }, codes},
      {"blank code", [](auto& d) { d.goods[2].code = "   "; }, codes},
      {"no code", [](auto& d) { d.goods[2].code = std::nullopt; }, codes},
      {"shared code", [](auto& d) { d.goods[9] = {"Сыр", false}; }, codes},
      {"no partner", [](auto& d) { d.partners.clear(); }, "Объект, контрагент или сотрудник резерва отсутствует в Ambrova"},
      {"user code NULL", [](auto& d) { d.users[5].code = std::nullopt; },
       "Поле UserCode в базе Ambrova не заполнено или несовместимо"},
      {"blank user code", [](auto& d) { d.users[5].code = " "; },
       "Для подготовки резерва нужны товары и непустые коды объекта, контрагента и сотрудника"},
  };
  orders_.add(fbs_order(4021, "CREATED"));
  // A copy of the valid tables. Each case starts from it again, so the fault of one row does not
  // carry over to the next.
  const auto saved = tables_.data();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tables_.edit([&](auto& d) {
      d = saved;
      c.change(d);
    });
    const auto listed = listings().size();
    auto summary = run();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, c.message);
    // For this row the test leaves open whether the orders were listed and still demands that no
    // folder is made. The name is wrapped in a string_view because == on two char pointers
    // compares addresses.
    if (std::string_view(c.name) != "blank user code") {
      EXPECT_EQ(listings().size(), listed);
    }
    EXPECT_FALSE(std::filesystem::exists(folder(4021)));
  }
}

TEST_F(Reserves, WithStockOnTheUploadIsPaused) {
  // Together with import_marketplace, which the fixture sets, this is the combination that pauses
  // the upload.
  settings_.export_stock = true;
  // Gives the tables a stock row, so that there would be something to upload.
  tables_.edit([](auto& d) { d.store = {{7, 1, 5.0}}; });
  orders_.add(fbs_order(4021, "CREATED"));
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().message;
  // The pause is reported in the summary of a successful run and does not stop the reserves: the
  // document is still written.
  EXPECT_EQ(summary->paused, "Выгрузка остатков приостановлена в режиме проверки импортируемых резервов");
  EXPECT_EQ(summary->stock, 0u);
  EXPECT_EQ(summary->documents, 1u);
  EXPECT_TRUE(stock_.bodies().empty());
  // The stock is not even read from the database, which an empty list of uploads alone would not
  // show.
  for (const auto& call : server_->calls()) EXPECT_NE(call.statement, fakes::StockTables::store_statement());
}

}  // namespace
