#pragma once
// A web page placed as a child of the main window, over the window's own
// drawing. Its website data lives in memory only, so no cookie, storage or
// cache outlives the page. Every navigation is put to the owner's handler,
// and requests for new windows and downloads go to handlers that may refuse.
// The program's host is WebKitGTK; tests use a fake.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A rectangle of the window's drawing area in logical points.
struct Bounds {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Bounds&) const = default;
};

// How the test build's pages reach the tests' own servers: every request
// through an HTTP proxy on loopback, and one certificate accepted for the
// named hosts. The shipped program never sets one.
struct PageNetwork {
  std::string proxy_url;  // "http://127.0.0.1:PORT"
  std::string certificate_pem;
  std::vector<std::string> certificate_hosts;
};

enum class NavigationDecision { allow, cancel };

struct WebViewHandlers {
  // Every navigation of the page, the first one included, with its URL.
  std::function<NavigationDecision(std::string_view url)> navigation;
  // A request for a new window; true would open one.
  std::function<bool()> new_window;
  // A download about to start; true would let it run.
  std::function<bool()> download;
};

// One open page; dropping it closes the page and releases its data.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void set_bounds(Bounds bounds) = 0;
  virtual void focus() = 0;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Creates the page at the bounds and starts loading the first URL;
  // nothing when the page cannot be made.
  virtual std::unique_ptr<WebView> create(Bounds bounds, const std::string& first_url,
                                          WebViewHandlers handlers) = 0;
};

}  // namespace platform
