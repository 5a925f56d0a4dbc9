#pragma once
// Strict JSON reading shared by every record: exactly one value with only
// white space around it, no byte-order mark, no key repeated within one
// object, integers only as JSON integers inside the field's range, exact
// types, nesting at most `max_depth` deep. Each record decides whether unknown keys are refused or skipped.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace common::json {

using Value = nlohmann::json;           // keys kept in byte order
using Ordered = nlohmann::ordered_json; // keys kept in insertion order

// Arrays and objects nested deeper than this refuse the text.
inline constexpr std::size_t max_depth = 256;

// The value of the text, or nothing when it is not exactly one strict JSON
// value. `last_wins_member`, when not empty, names a member of the top-level
// object whose object value may give a key more than once: the later entry wins.
std::optional<Value> parse_strict(std::string_view text, std::string_view last_wins_member = {});

// Typed reads of one value; false when the type or range is wrong.
bool read(const Value& value, bool& out);
bool read(const Value& value, std::string& out);
bool read(const Value& value, std::optional<std::string>& out);  // string or null
bool read(const Value& value, double& out);  // any JSON number

template <std::integral T>
  requires(!std::same_as<T, bool>)
bool read(const Value& value, T& out) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return false;
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return false;
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    }
    out = static_cast<T>(v);
    return true;
  }
  return false;
}

// How a record type is read from a JSON value: every record type specialises
// it with `static std::optional<T> read(const Value& value)`, nothing when the
// value is not a record of the type. A type may also name, as `static
// constexpr std::string_view last_wins_member`, the member of its top-level
// object whose keys may repeat (see parse_strict).
template <class T>
struct Record;

// The value as it is.
template <>
struct Record<Value> {
  static std::optional<Value> read(const Value& value) { return value; }
};

// One JSON string.
template <>
struct Record<std::string> {
  static std::optional<std::string> read(const Value& value);
};

// Every element of an array read as a T; nothing when the value is not an
// array or one element is not a T.
template <class T>
std::optional<std::vector<T>> read_list(const Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<T> items;
  items.reserve(value.size());
  for (const Value& element : value) {
    auto item = Record<T>::read(element);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

// A list of records is read as read_list reads it.
template <class T>
struct Record<std::vector<T>> {
  static std::optional<std::vector<T>> read(const Value& value) { return read_list<T>(value); }
};

// The record's `last_wins_member`, or none.
template <class T>
constexpr std::string_view last_wins_member() {
  if constexpr (requires { Record<T>::last_wins_member; }) {
    return Record<T>::last_wins_member;
  } else {
    return {};
  }
}

// The record of the text, or nothing when the text is not strict JSON or not
// such a record.
template <class T>
std::optional<T> read_text(std::string_view text) {
  auto value = parse_strict(text, last_wins_member<T>());
  if (!value) return std::nullopt;
  return Record<T>::read(*value);
}

enum class UnknownKeys { refuse, skip };

// Reads the members of one object. Every failed check leaves ok() false, so a
// record reader can read all its fields and test once at the end.
class ObjectReader {
 public:
  ObjectReader(const Value& value, std::span<const std::string_view> keys, UnknownKeys unknown);
  ObjectReader(const Value& value, std::initializer_list<std::string_view> keys,
               UnknownKeys unknown)
      : ObjectReader(value, std::span<const std::string_view>(keys.begin(), keys.size()), unknown) {}

  [[nodiscard]] bool ok() const { return ok_; }
  void refuse() { ok_ = false; }

  // The member's value, or null when absent (and then ok() turns false).
  const Value* required(std::string_view key);
  // The member's value, or null when absent.
  const Value* optional(std::string_view key) const;

  template <class T>
  void required(std::string_view key, T& out) {
    const Value* v = required(key);
    if (v != nullptr && !read(*v, out)) ok_ = false;
  }
  // A missing key keeps `out` as it is.
  template <class T>
  void optional(std::string_view key, T& out) {
    const Value* v = optional(key);
    if (v != nullptr && !read(*v, out)) ok_ = false;
  }
  // A missing key or a null leaves `out` empty; any other value must read as
  // a T (through its Record where T is a record type), or ok() turns false.
  template <class T>
  void nullable(std::string_view key, std::optional<T>& out) {
    const Value* v = optional(key);
    if (v == nullptr || v->is_null()) return;
    T value{};
    if (read_value(*v, value)) out = std::move(value); else ok_ = false;
  }
  // A value with a default (a plain value, a record or a list of records): a
  // missing key or a null keeps `out`.
  template <class T>
  void nullable(std::string_view key, T& out) {
    const Value* v = optional(key);
    if (v != nullptr && !v->is_null() && !read_value(*v, out)) ok_ = false;
  }

 private:
  // The value read as a plain value where a typed read exists, else through
  // the type's Record; false when it is not one.
  template <class T>
  static bool read_value(const Value& v, T& out) {
    if constexpr (requires { read(v, out); }) {
      return read(v, out);
    } else if (auto value = Record<T>::read(v)) {
      out = std::move(*value);
      return true;
    } else {
      return false;
    }
  }

  const Value* object_ = nullptr;
  bool ok_ = true;
};

// Writes two-space indented text in one pass, byte for byte what dump_pretty
// gives for the same value, without building the value first: for large
// records whose tree costs more than their text. The caller keeps keys unique
// and calls open and close in pairs.
class PrettyWriter {
 public:
  // Takes a piece of the text; false when it could not (the later pieces are then dropped).
  using Sink = std::function<bool(std::string_view piece)>;

  PrettyWriter() = default;
  // Hands the text on to `sink` in pieces of about `piece` bytes as it is
  // written, so that a long text is never held whole.
  PrettyWriter(Sink sink, std::size_t piece) : sink_(std::move(sink)), piece_(piece) {
    // A piece is handed on once a value ends past its size: room for that
    // value too, so that the buffer is made once and not grown.
    out_.reserve(piece + piece / 8);
  }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member's key; its value follows.
  void key(std::string_view key);
  void string(std::string_view text);
  void boolean(bool value);
  void null();
  // A value given as the text this writer would give it at this depth, put in
  // as it is: for a part of a record kept from an earlier write.
  void raw(std::string_view pretty);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void integer(T value) {
    before_value();
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, written.ptr);
  }

  // Room for a text of about this many bytes, so that a long one is not
  // moved again and again while it grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  // The text, or nothing when a string or key was not valid UTF-8.
  std::optional<std::string> finish() &&;
  // With a sink: hands on the rest; false when a string or key was not
  // valid UTF-8 or the sink refused a piece.
  [[nodiscard]] bool finish_into_sink() &&;

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void separate();
  void new_line(bool comma);
  void quoted(std::string_view text);
  void hand_on();

  Sink sink_;
  std::size_t piece_ = 0;
  bool sunk_ = true;  // the sink took every piece
  std::string out_;
  std::vector<bool> empty_;  // per open object or array: no member written yet
  bool after_key_ = false;
  bool valid_ = true;
};

// Compact text with keys in the value's own order and UTF-8 written as it is;
// nothing when a text is not valid UTF-8.
std::optional<std::string> dump_compact(const Value& value);
std::optional<std::string> dump_compact(const Ordered& value);
// Two-space indented text without a final line break.
std::optional<std::string> dump_pretty(const Ordered& value);

}  // namespace common::json
