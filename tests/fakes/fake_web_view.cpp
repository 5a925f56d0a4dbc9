// The fake web view host and its shell.

#include "fakes/fake_web_view.hpp"

namespace fakes {

namespace {

// Shares its page with the host's list, so the record can still be read after the owner has
// destroyed the view.
class FakeView final : public platform::WebView {
 public:
  explicit FakeView(std::shared_ptr<FakePage> page) : page_(std::move(page)) {}
  ~FakeView() override { page_->closed = true; }
  void set_bounds(platform::Bounds bounds) override {
    // Repeated bounds are not recorded, so the list holds real changes only. back() is valid
    // because create() stores the first bounds before it makes the view.
    if (bounds != page_->bounds.back()) page_->bounds.push_back(bounds);
  }
  void focus() override { ++page_->focused; }

 private:
  std::shared_ptr<FakePage> page_;
};

}  // namespace

platform::NavigationDecision FakePage::navigate(std::string_view url) const {
  // A closed page cancels even though its handlers are still stored, so a late navigation does not
  // call into an owner that has let the page go.
  if (closed || !handlers.navigation) return platform::NavigationDecision::cancel;
  return handlers.navigation(url);
}

std::unique_ptr<platform::WebView> FakeWebViewHost::create(platform::Bounds bounds,
                                                           const std::string& first_url,
                                                           platform::WebViewHandlers handlers) {
  if (fail) return nullptr;
  auto page = std::make_shared<FakePage>();
  page->first_url = first_url;
  page->bounds.push_back(bounds);
  page->handlers = std::move(handlers);
  pages.push_back(page);
  return std::make_unique<FakeView>(page);
}

void RecordedRepaints::request(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_.push_back(delay);
}

std::vector<std::chrono::milliseconds> RecordedRepaints::delays() const {
  // Returns a copy made under the lock, so the caller can read it while other threads add
  // requests.
  std::lock_guard lock(mutex_);
  return delays_;
}

}  // namespace fakes
