// Which unlinked goods match one service product for certain.
//
// Every product is put in the index sets of its code (lower-cased) and of
// each of its barcodes; a good's candidate sets are those of its own code and
// barcodes, and its match is the one product in all of them. The
// intersection walks the smallest set and asks each member whether it lies
// in the others through the member's own short list of sets, so that a code
// or barcode shared by thousands of products costs the size of the smallest
// set per good and never a comparison of two large lists; goods with the
// same large sets share one walk.

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "common/text.hpp"
#include "products/code.hpp"

namespace products {

// ASCII text takes the short way to the same result.
std::string lower_case(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

namespace {

using Position = std::uint32_t;
using SetId = std::uint32_t;
using SetIds = std::vector<SetId>;

// Sets smaller than this are walked again for every good; larger ones once
// for each combination of sets.
constexpr std::size_t remembered_walk = 32;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextIndex = std::unordered_map<std::string, SetId, TextHash, std::equal_to<>>;

struct IdsHash {
  std::size_t operator()(const SetIds& ids) const {
    std::size_t hash = ids.size();
    for (SetId id : ids) hash = hash * 1'000'003u ^ id;
    return hash;
  }
};

// The product sets of codes and barcodes, and for each product the sets it lies in.
class Indexes {
 public:
  explicit Indexes(const std::vector<RemoteProduct>& products) : sets_of_(products.size()) {
    for (Position at = 0; at < products.size(); ++at) {
      const RemoteProduct& product = products[at];
      if (auto code = product_code(product)) {
        const std::string key = lower_case(common::trim_white_space(*code));
        if (!key.empty()) add(codes_, key, at);
      }
      if (!product.barcodes) continue;
      for (const Barcode& barcode : *product.barcodes) {
        const std::string_view key = common::trim_white_space(barcode.barcode);
        if (!key.empty()) add(barcodes_, key, at);
      }
    }
    for (SetIds& sets : sets_of_) std::sort(sets.begin(), sets.end());
  }

  // The good's candidate sets, each once, in ascending id order.
  void candidates(const ambrova::Good& good, SetIds& out) const {
    out.clear();
    const std::string code = lower_case(common::trim_white_space(good.code));
    if (!code.empty()) find(codes_, code, out);
    for (const std::string& barcode : good.barcodes) {
      const std::string_view key = common::trim_white_space(barcode);
      if (!key.empty()) find(barcodes_, key, out);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  // The one product that lies in every set, or nothing when none or several do.
  std::optional<Position> common_member(const SetIds& sets) {
    if (sets.empty()) return std::nullopt;
    const SetId smallest = *std::min_element(sets.begin(), sets.end(), [this](SetId a, SetId b) {
      return members_[a].size() < members_[b].size();
    });
    if (members_[smallest].size() < remembered_walk) return walk(sets, smallest);
    auto known = walked_.find(sets);
    if (known != walked_.end()) return known->second;
    const auto found = walk(sets, smallest);
    walked_.emplace(sets, found);
    return found;
  }

 private:
  void add(TextIndex& index, std::string_view key, Position at) {
    auto it = index.find(key);
    if (it == index.end()) {
      it = index.emplace(std::string(key), static_cast<SetId>(members_.size())).first;
      members_.emplace_back();
    }
    std::vector<Position>& members = members_[it->second];
    // Positions arrive in rising order: a barcode given twice by one product
    // lands next to itself.
    if (!members.empty() && members.back() == at) return;
    members.push_back(at);
    sets_of_[at].push_back(it->second);
  }

  static void find(const TextIndex& index, std::string_view key, SetIds& out) {
    if (auto it = index.find(key); it != index.end()) out.push_back(it->second);
  }

  // Walks the smallest set and stops at the second member found in all sets.
  std::optional<Position> walk(const SetIds& sets, SetId smallest) const {
    std::optional<Position> found;
    for (Position at : members_[smallest]) {
      const SetIds& own = sets_of_[at];
      const bool everywhere = std::all_of(sets.begin(), sets.end(), [&own](SetId set) {
        return std::binary_search(own.begin(), own.end(), set);
      });
      if (!everywhere) continue;
      if (found) return std::nullopt;
      found = at;
    }
    return found;
  }

  TextIndex codes_;
  TextIndex barcodes_;
  std::vector<std::vector<Position>> members_;  // per set, rising positions
  std::vector<SetIds> sets_of_;                 // per product, rising set ids
  std::unordered_map<SetIds, std::optional<Position>, IdsHash> walked_;
};

std::uint64_t sku_of(const RemoteProduct& product) { return product.sku_id.value_or(0); }

}  // namespace

config::Mapping matching_links(const config::Settings& settings,
                               const std::vector<ambrova::Good>& goods,
                               const std::vector<RemoteProduct>& products) {
  Indexes indexes(products);
  std::unordered_map<std::uint64_t, std::uint32_t> claims;
  claims.reserve(settings.mapping.size() + goods.size() / 4);
  for (const auto& [good_id, product] : settings.mapping) ++claims[product.sku_id];
  std::vector<std::pair<std::int32_t, Position>> recorded;
  SetIds sets;
  for (const ambrova::Good& good : goods) {
    if (settings.mapping.contains(good.id)) continue;
    indexes.candidates(good, sets);
    const std::optional<Position> match = indexes.common_member(sets);
    if (!match) continue;
    ++claims[sku_of(products[*match])];
    if (settings.auto_link_excluded.contains(good.id)) continue;
    recorded.emplace_back(good.id, *match);
  }
  std::sort(recorded.begin(), recorded.end());
  config::Mapping links;
  for (const auto& [good_id, at] : recorded) {
    const RemoteProduct& product = products[at];
    if (claims[sku_of(product)] != 1) continue;
    links.emplace_hint(links.end(), good_id, config::Product{product.id, sku_of(product), product.label()});
  }
  return links;
}

}  // namespace products
