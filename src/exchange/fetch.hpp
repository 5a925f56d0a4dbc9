#pragma once
// Sends a cabinet request built by auth::Cabinet::request and reads its record
// (private to the exchange stages).

#include "auth/auth.hpp"

namespace exchange::detail {

template <class T>
common::Result<T> fetch(common::Result<auth::Request> request, const common::Deadline& deadline) {
  if (!request) return std::unexpected(request.error());
  return auth::fetch_json<T>(std::move(*request), deadline);
}

}  // namespace exchange::detail
