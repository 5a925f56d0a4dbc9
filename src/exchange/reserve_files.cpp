// The files of the reserve documents: written through a flushed temporary
// file and a rename that never replaces, renamed aside once the order ends.

#include "exchange/reserves.hpp"
#include "platform/files.hpp"

namespace exchange {

std::filesystem::path order_folder(const std::filesystem::path& data_dir,
                                   const config::Settings& settings, std::uint64_t order_id) {
  // Only the decimal text of the parsed number reaches the path.
  return data_dir / reserve_root / settings.scope() / std::to_string(order_id);
}

bool has_document(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / document_name, ec) ||
         std::filesystem::exists(folder / inactive_document_name, ec);
}

common::Status write_document(const std::filesystem::path& folder, std::string_view text) {
  auto temp = platform::create_temp_file(folder);
  if (!temp) return common::fail("Не удалось подготовить документ резерва");
  if (!platform::write_all(temp->fd(), text) || !platform::full_flush(temp->fd())) {
    return common::fail("Не удалось записать документ резерва");
  }
  if (!temp->commit_new(folder / document_name)) {
    return common::fail("Документ резерва уже создан или не может быть сохранён");
  }
  return {};
}

common::Status mark_inactive(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto document = folder / document_name;
  if (!std::filesystem::exists(document, ec)) return {};
  if (!platform::rename_over(document, folder / inactive_document_name)) {
    return common::fail("Не удалось пометить неактуальный документ резерва");
  }
  return {};
}

}  // namespace exchange
