#pragma once
// The one product string: the HTTP user agent, the SQL Server application
// name, the journal's agent and the first line of the diagnostics export.

#include <string_view>

namespace common {

inline constexpr std::string_view product_string = "Tarvik.Connector/0.0.2";
inline constexpr std::string_view product_version = "0.0.2";
inline constexpr std::string_view window_title = "Tarvik.Connector";

}  // namespace common
