#include "common/json.hpp"

#include <cstdint>
#include <cstring>
#include <set>

#include "common/secret.hpp"
#include "common/text.hpp"

namespace common::json {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Builds the value like the library's own reader, refuses a key that an open
// object already holds (except in the one member named to take the later
// entry) and refuses nesting deeper than `max_depth`, so that no later walk
// over the value recurses without bound.
class StrictReader final : public nlohmann::json_sax<Value> {
 public:
  // Keeps a reference to the result and a view of the member name, so both must outlive the parse.
  StrictReader(Value& result, std::string_view last_wins_member)
      : dom_(result, false), last_wins_member_(last_wins_member) {}

  bool null() override { return dom_.null(); }
  bool boolean(bool v) override { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
  // The reader's own buffer is wiped once the text is in the value, so a
  // token or password read from a file or an answer leaves no stray copy there.
  bool string(string_t& v) override {
    const bool kept = dom_.string(v);
    wipe_bytes(v.data(), v.size());
    return kept;
  }
  bool binary(binary_t& v) override { return dom_.binary(v); }
  bool start_object(std::size_t n) override {
    // Runs before the builder is told, so a container beyond the depth limit is never created.
    if (!open(true)) return false;
    return dom_.start_object(n);
  }
  bool key(string_t& k) override {
    if (open_.empty() || !open_.back().object) return false;
    Open& object = open_.back();
    // Keys are compared within one object only: {"a":{"a":1}} passes and {"a":1,"a":2} does not.
    // Where the later entry wins, the builder overwrites the earlier value.
    if (!object.keys.insert(k).second && !object.later_wins) return false;
    // Holds the latest key of the outermost object, which open() needs to tell whose value is
    // starting.
    if (open_.size() == 1) top_key_ = k;
    return dom_.key(k);
  }
  bool end_object() override {
    if (!open_.empty()) open_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) override {
    if (!open(false)) return false;
    return dom_.start_array(n);
  }
  bool end_array() override {
    if (!open_.empty()) open_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // The position and message are dropped; callers learn only that the text was refused.
    return false;
  }

 private:
  // One entry for each object or array not yet closed, so the stack's size is the current nesting
  // depth.
  struct Open {
    bool object = false;
    bool later_wins = false;
    // Stays empty for an array.
    std::set<std::string> keys;
  };

  bool open(bool object) {
    if (open_.size() >= max_depth) return false;
    // With the member m named, the inner object of {"m":{"a":1,"a":2}} opens at depth one under
    // key m, so a ends up as 2. A second m beside the first is still refused, and so are repeats
    // in objects nested deeper. An empty name turns the exception off.
    const bool later_wins = object && !last_wins_member_.empty() && open_.size() == 1 &&
                            open_.back().object && top_key_ == last_wins_member_;
    open_.push_back(Open{object, later_wins, {}});
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  std::string_view last_wins_member_;
  std::string top_key_;
  std::vector<Open> open_;
};

// An indent of -1 writes everything on one line. The strict handler makes the library throw on
// text that is not UTF-8, and the catch turns that into nothing.
template <class J>
std::optional<std::string> dump(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Value> parse_strict(std::string_view text, std::string_view last_wins_member) {
  // The library's reader would skip a leading mark, so it has to be refused here.
  if (text.starts_with(byte_order_mark)) return std::nullopt;
  // The library's reader takes a zero byte for the end of the input and would
  // accept whatever follows it; a zero byte is never valid JSON anyway.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Value value;
  StrictReader reader(value, last_wins_member);
  // The last argument demands that the input ends after the value, so "1 2" fails. A partly built
  // value is dropped on failure.
  if (!Value::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                        true)) {
    return std::nullopt;
  }
  return value;
}

// No conversion takes place: the number 1 or the string "true" is refused. Like the overloads
// below, it leaves the output unchanged on failure.
bool read(const Value& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

bool read(const Value& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

std::optional<std::string> Record<std::string>::read(const Value& value) {
  std::string text;
  // The qualified name is needed because the member read hides the free functions.
  if (!json::read(value, text)) return std::nullopt;
  return text;
}

bool read(const Value& value, double& out) {
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}

bool read(const Value& value, std::optional<std::string>& out) {
  // An explicit null is valid and clears the output, while a number or an object is an error.
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

ObjectReader::ObjectReader(const Value& value, std::span<const std::string_view> keys,
                           UnknownKeys unknown) {
  // Returns before object_ is set; the lookups answer with a null pointer when it is null.
  if (!value.is_object()) {
    ok_ = false;
    return;
  }
  object_ = &value;
  if (unknown == UnknownKeys::skip) return;
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (std::string_view k : keys) known = known || k == key;
    // An unknown key only marks the reader as failed. The members can still be looked up, so the
    // failure shows only in the flag.
    if (!known) ok_ = false;
  }
}

const Value* ObjectReader::optional(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto it = object_->find(key);
  // The pointer leads into the caller's value and lasts no longer than that. A member holding JSON
  // null is found; only an absent one gives a null pointer.
  return it == object_->end() ? nullptr : &*it;
}

const Value* ObjectReader::required(std::string_view key) {
  const Value* v = optional(key);
  // The failure sticks, so a caller can fetch several members and check once at the end.
  if (v == nullptr) ok_ = false;
  return v;
}

void PrettyWriter::hand_on() {
  if (!sink_ || out_.size() < piece_) return;
  if (sunk_) sunk_ = sink_(out_);
  out_.clear();
}

namespace {

// A line break and room for the indents the writer writes in one append.
constexpr std::string_view margin =
    ",\n                                                                ";

}  // namespace

// A line break and the indent of the open objects and arrays, after a comma
// when `comma`: one append for the usual depths.
void PrettyWriter::new_line(bool comma) {
  const std::size_t indent = 2 * empty_.size();
  const std::string_view head = comma ? margin : margin.substr(1);
  if (indent + 2 <= margin.size()) {
    out_.append(head.substr(0, indent + (comma ? 2 : 1)));
  } else {
    out_.append(head.substr(0, comma ? 2 : 1));
    out_.append(indent, ' ');
  }
}

void PrettyWriter::separate() {
  hand_on();
  if (!empty_.empty()) {
    new_line(!empty_.back());
    empty_.back() = false;
  }
}

void PrettyWriter::before_value() {
  // The key has already written the separator, so its value follows on the same line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  separate();
}

void PrettyWriter::key(std::string_view key) {
  separate();
  quoted(key);
  out_ += ": ";
  after_key_ = true;
}

void PrettyWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  empty_.push_back(true);
}

void PrettyWriter::close(char bracket) {
  const bool empty = empty_.back();
  empty_.pop_back();
  if (!empty) new_line(false);
  out_ += bracket;
}

void PrettyWriter::string(std::string_view text) {
  before_value();
  quoted(text);
}

void PrettyWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void PrettyWriter::null() {
  before_value();
  out_ += "null";
}

// The text goes in unescaped, unchecked and with its line breaks as they are, so it must already
// be JSON indented for this depth.
void PrettyWriter::raw(std::string_view pretty) {
  before_value();
  out_ += pretty;
}

namespace {

// How many of the leading bytes are written as they are, counted eight at a
// time where it can: a word is passed over when none of its bytes is below
// 0x20, a quote or a backslash.
std::size_t plain_run(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t high_bits = 0x8080808080808080;
  const auto has_zero_byte = [](std::uint64_t w) { return ((w - ones) & ~w & high_bits) != 0; };
  const auto has_byte_below_0x20 = [](std::uint64_t w) { return ((w - 0x20 * ones) & ~w & high_bits) != 0; };
  std::size_t n = 0;
  for (std::uint64_t word = 0; n + sizeof word <= text.size(); n += sizeof word) {
    std::memcpy(&word, text.data() + n, sizeof word);
    if (has_byte_below_0x20(word) || has_zero_byte(word ^ ('"' * ones)) ||
        has_zero_byte(word ^ ('\\' * ones))) {
      break;
    }
  }
  for (; n < text.size(); ++n) {
    const auto c = static_cast<unsigned char>(text[n]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return n;
}

// How many of the leading bytes are printable ASCII other than a quote or a
// backslash: written as they are, and UTF-8 by themselves. Sixteen bytes are
// looked at per step.
std::size_t plain_ascii_run(std::string_view text) {
  using Block = unsigned char __attribute__((vector_size(16)));
  std::size_t n = 0;
  for (; n + sizeof(Block) <= text.size(); n += sizeof(Block)) {
    Block block;
    std::memcpy(&block, text.data() + n, sizeof block);
    const auto special = (block < 0x20) | (block >= 0x80) | (block == '"') | (block == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &special, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
  }
  for (; n < text.size(); ++n) {
    const auto c = static_cast<unsigned char>(text[n]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return n;
}

}  // namespace

// The library's escapes: the two-character ones where they exist, other
// control characters as \u00xx, everything else (UTF-8 included) as it is.
// Most texts (keys, codes, names in Latin letters) need none of it and are
// looked at once.
void PrettyWriter::quoted(std::string_view text) {
  out_ += '"';
  if (plain_ascii_run(text) == text.size()) {
    out_.append(text);
    out_ += '"';
    return;
  }
  if (!is_utf8(text)) valid_ = false;
  std::size_t plain = 0;
  for (std::size_t i = plain_run(text); i < text.size(); i += 1 + plain_run(text.substr(i + 1))) {
    const auto c = static_cast<unsigned char>(text[i]);
    out_.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 0xF];
      }
    }
  }
  out_.append(text.substr(plain));
  out_ += '"';
}

// Callable only on a writer that is given up, because the text is moved out of it.
std::optional<std::string> PrettyWriter::finish() && {
  if (!valid_) return std::nullopt;
  return std::move(out_);
}

bool PrettyWriter::finish_into_sink() && {
  if (sunk_ && !out_.empty()) sunk_ = sink_(out_);
  out_.clear();
  return valid_ && sunk_;
}

std::optional<std::string> dump_compact(const Value& value) { return dump(value, -1); }
std::optional<std::string> dump_compact(const Ordered& value) { return dump(value, -1); }
std::optional<std::string> dump_pretty(const Ordered& value) { return dump(value, 2); }

}  // namespace common::json
