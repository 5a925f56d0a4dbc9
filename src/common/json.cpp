#include "common/json.hpp"

#include <set>

namespace common::json {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Tracks the keys of every open object while the parser runs.
class RepeatedKeyCheck {
 public:
  bool operator()(int, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        open_.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case Value::parse_event_t::key:
        if (!open_.empty() && !open_.back().insert(parsed.get<std::string>()).second) {
          repeated_ = true;
        }
        break;
      default:
        break;
    }
    return true;
  }
  [[nodiscard]] bool repeated() const { return repeated_; }

 private:
  std::vector<std::set<std::string>> open_;
  bool repeated_ = false;
};

template <class J>
std::optional<std::string> dump(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Value> parse_strict(std::string_view text) {
  if (text.starts_with(byte_order_mark)) return std::nullopt;
  RepeatedKeyCheck check;
  Value::parser_callback_t callback = [&check](int depth, Value::parse_event_t event,
                                               Value& parsed) {
    return check(depth, event, parsed);
  };
  Value value = Value::parse(text.begin(), text.end(), callback, false, false);
  if (value.is_discarded() || check.repeated()) return std::nullopt;
  return value;
}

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

bool read(const Value& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

ObjectReader::ObjectReader(const Value& value, std::initializer_list<std::string_view> keys,
                           UnknownKeys unknown) {
  if (!value.is_object()) {
    ok_ = false;
    return;
  }
  object_ = &value;
  if (unknown == UnknownKeys::skip) return;
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (std::string_view k : keys) known = known || k == key;
    if (!known) ok_ = false;
  }
}

const Value* ObjectReader::optional(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

const Value* ObjectReader::required(std::string_view key) {
  const Value* v = optional(key);
  if (v == nullptr) ok_ = false;
  return v;
}

std::optional<std::string> dump_compact(const Value& value) { return dump(value, -1); }
std::optional<std::string> dump_compact(const Ordered& value) { return dump(value, -1); }
std::optional<std::string> dump_pretty(const Ordered& value) { return dump(value, 2); }

}  // namespace common::json
