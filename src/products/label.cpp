// The short text of a service product stored with a link and shown in the
// products tab.

#include <array>

#include "common/text.hpp"
#include "products/code.hpp"

namespace products {

namespace {

constexpr std::size_t label_limit = 120;
constexpr std::string_view separator = " · ";

// The title: the product's name when it is not blank, else its model's name
// when there is one (blank or not), else the fixed word.
std::string_view title(const RemoteProduct& product) {
  if (product.name && !common::is_blank(*product.name)) return *product.name;
  if (product.view && product.view->model && product.view->model->name) {
    return *product.view->model->name;
  }
  return "Товар";
}

// Bytes of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// U+0000..U+001F and U+007F..U+009F, by their UTF-8 bytes.
bool control(std::string_view character) {
  const auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return first < 0x20 || first == 0x7F;
  const auto second = static_cast<unsigned char>(character[1]);
  return character.size() == 2 && first == 0xC2 && second >= 0x80 && second <= 0x9F;
}

}  // namespace

std::string RemoteProduct::label() const {
  const std::optional<std::string_view> none;
  const std::optional<std::string_view> colour =
      view && view->color ? std::optional<std::string_view>(*view->color) : none;
  const std::optional<std::string_view> measure =
      size ? std::optional<std::string_view>(*size) : none;
  const std::array<std::optional<std::string_view>, 4> parts{title(*this), product_code(*this),
                                                             colour, measure};
  std::string joined;
  for (const auto& part : parts) {
    if (!part) continue;
    const std::string_view trimmed = common::trim_white_space(*part);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += separator;
    joined += trimmed;
  }
  std::string out;
  for (std::size_t at = 0; at < joined.size();) {
    const std::size_t length =
        std::min(sequence_length(static_cast<unsigned char>(joined[at])), joined.size() - at);
    if (at + length > label_limit) break;
    const std::string_view character(joined.data() + at, length);
    if (!control(character)) out += character;
    at += length;
  }
  return out;
}

}  // namespace products
