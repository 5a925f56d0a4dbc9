#pragma once
// The owner of a libcurl URL handle, for the modules that parse and build
// service and sign-in addresses.

#include <memory>

#include <curl/curl.h>

namespace auth {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

}  // namespace auth
