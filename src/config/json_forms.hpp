#pragma once
// JSON forms shared by the settings and the links file (private to config).

#include <optional>
#include <set>

#include "config/config.hpp"

namespace config::detail {

std::optional<Mapping> read_mapping(const common::json::Value& value);
std::optional<std::set<std::int32_t>> read_id_set(const common::json::Value& value);
void write_mapping(const Mapping& mapping, common::json::PrettyWriter& out);
void write_id_set(const std::set<std::int32_t>& ids, common::json::PrettyWriter& out);

}  // namespace config::detail
