#pragma once
// Feeds a parsed JSON value to the one-pass pretty writer the way a record
// writer does, so that its bytes can be compared with the pretty dump's.
// Numbers other than integers are written as null: records hold none.

#include <cstdint>
#include <string>

#include "common/json.hpp"

namespace testing_support {

template <class Json>
void feed(const Json& value, common::json::PrettyWriter& out) {
  if (value.is_object()) {
    out.begin_object();
    for (const auto& [key, member] : value.items()) {
      out.key(key);
      feed(member, out);
    }
    out.end_object();
  } else if (value.is_array()) {
    out.begin_array();
    for (const auto& element : value) feed(element, out);
    out.end_array();
  } else if (value.is_string()) {
    out.string(value.template get_ref<const std::string&>());
  } else if (value.is_boolean()) {
    out.boolean(value.template get<bool>());
  } else if (value.is_number_unsigned()) {
    out.integer(value.template get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out.integer(value.template get<std::int64_t>());
  } else {
    out.null();
  }
}

}  // namespace testing_support
