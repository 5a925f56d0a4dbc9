// The files of the reserve documents: written through a flushed temporary
// file and a rename that never replaces, renamed aside once the order ends.

#include <cerrno>

#include <algorithm>

#include "exchange/reserves.hpp"
#include "platform/files.hpp"

namespace exchange {

namespace {

std::unexpected<common::Error> not_placed() {
  return common::fail("Документ резерва уже создан или не может быть сохранён");
}

}  // namespace

std::filesystem::path order_folder(const std::filesystem::path& data_dir,
                                   const config::Settings& settings, std::uint64_t order_id) {
  return order_folder(data_dir, settings.scope(), order_id);
}

std::filesystem::path order_folder(const std::filesystem::path& data_dir, const std::string& scope,
                                   std::uint64_t order_id) {
  // Only the decimal text of the parsed number reaches the path, and only a
  // scope of hexadecimal digits (the record refuses any other).
  return data_dir / reserve_root / scope / std::to_string(order_id);
}

bool is_temp_name(std::string_view name) {
  return name.size() == 10 && name.starts_with(".tmp") &&
         std::ranges::all_of(name.substr(4), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

bool has_document(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / document_name, ec) ||
         std::filesystem::exists(folder / inactive_document_name, ec);
}

common::Result<platform::TempFile> prepare_document(const std::filesystem::path& folder,
                                                    std::string_view text) {
  // What a stop left before an earlier try was recorded: never importable,
  // and never to be placed.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temp_name(it->path().filename().string())) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  auto temp = platform::create_temp_file(folder);
  if (!temp) return common::fail("Не удалось подготовить документ резерва");
  if (!platform::write_all(temp->fd(), text) || !platform::full_flush(temp->fd())) {
    return common::fail("Не удалось записать документ резерва");
  }
  return std::move(*temp);
}

Placed place_document(platform::TempFile& document, const std::filesystem::path& folder) {
  auto renamed = document.commit_new(folder / document_name);
  if (renamed) return Placed::placed;
  return renamed.error() == EEXIST ? Placed::taken : Placed::failed;
}

common::Result<bool> place_recorded(const std::filesystem::path& folder, const std::string& name) {
  const auto temp = folder / name;
  auto renamed = platform::rename_no_replace(temp, folder / document_name);
  if (renamed) return true;
  if (renamed.error() == ENOENT) return false;
  if (renamed.error() != EEXIST) return not_placed();
  std::error_code ec;
  std::filesystem::remove(temp, ec);
  return false;
}

common::Status write_document(const std::filesystem::path& folder, std::string_view text) {
  auto document = prepare_document(folder, text);
  if (!document) return std::unexpected(document.error());
  if (place_document(*document, folder) != Placed::placed) return not_placed();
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
