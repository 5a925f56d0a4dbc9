#pragma once
// Opening a web address with the user's default handler.

#include <string>

#include "common/result.hpp"

namespace platform {

// Starts the default handler of the address's scheme and does not wait for
// it; "Не удалось открыть адрес" when no handler could be started.
common::Status open_url(const std::string& url);

}  // namespace platform
