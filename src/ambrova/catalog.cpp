// The goods catalog: keyset pages of 2,000 on a connection of its own.

#include "ambrova/ambrova.hpp"
#include "common/text.hpp"

namespace ambrova {

namespace {

constexpr std::string_view catalog_page =
    "SELECT TOP (@P2) ID, Name, Code, BarCode1, BarCode2, BarCode3 FROM dbo.Goods\n"
    "                 WHERE ID>@P1 AND ISNULL(Deleted,0)=0 ORDER BY ID";

// The columns of a page, each found by name once for all its rows.
struct GoodFields {
  SqlField id{"ID"};
  SqlField name{"Name"};
  SqlField code{"Code"};
  BarcodeFields barcodes;
};

common::Result<Good> good_of(const SqlRow& row, const GoodFields& fields) {
  auto id = required_i32(row, fields.id);
  if (!id) return std::unexpected(id.error());
  auto name = optional_text(row, fields.name);
  if (!name) return std::unexpected(name.error());
  auto code = optional_text(row, fields.code);
  if (!code) return std::unexpected(code.error());
  auto codes = barcodes(row, fields.barcodes);
  if (!codes) return std::unexpected(codes.error());
  drop_empty(*codes);
  return Good{*id, std::move(*name), std::move(*code), std::move(*codes)};
}

// Appends one page's goods; the last ID moves on with every row. The goods
// copy their texts: moving them out of the rows measured slower, as the
// rows' memory (made on the driver's helper thread) is then no longer
// reused from one page to the next.
common::Status append_page(const SqlRows& rows, std::vector<Good>& goods,
                           std::int32_t& last_id) {
  const GoodFields fields;
  for (const auto& row : rows) {
    auto good = good_of(row, fields);
    if (!good) return std::unexpected(good.error());
    last_id = good->id;
    goods.push_back(std::move(*good));
  }
  return {};
}

common::Result<std::vector<Good>> read_pages(SqlClient& client, const common::Deadline& deadline) {
  std::vector<Good> goods;
  std::int32_t last_id = 0;
  for (;;) {
    auto rows = run_query(client, catalog_page, {last_id, catalog_page_size}, deadline);
    if (!rows) return std::unexpected(rows.error());
    if (goods.size() + rows->size() > catalog_limit) {
      return common::fail("В каталоге Ambrova больше 100 000 товаров");
    }
    if (auto page = append_page(*rows, goods, last_id); !page) return std::unexpected(page.error());
    if (rows->size() < static_cast<std::size_t>(catalog_page_size)) return goods;
  }
}

}  // namespace

common::Result<std::vector<Good>> read_catalog(const config::Settings& settings,
                                               platform::SecretStore& store, HelperThreads& helpers,
                                               const common::Deadline& deadline) {
  if (auto server = settings.validate_sql_server(); !server) return std::unexpected(server.error());
  if (common::is_blank(settings.sql_db)) return common::fail("Укажите имя базы данных");
  auto password = config::Settings::stored_password(store);
  if (!password) return std::unexpected(password.error());
  auto client = connect(settings, *password, helpers, deadline);
  password->clear();
  if (!client) return std::unexpected(client.error());
  return read_pages(*client, deadline);
}

}  // namespace ambrova
