#pragma once
// A Yandex ID page that is never shown: it only says when it was released.

#include <memory>

#include "desktop/yandex_window.hpp"

namespace fakes {

class FakeYandexWindow final : public desktop::YandexWindow {
 public:
  explicit FakeYandexWindow(std::shared_ptr<int> closed) : closed_(std::move(closed)) {}
  ~FakeYandexWindow() override { ++*closed_; }
  FakeYandexWindow(const FakeYandexWindow&) = delete;
  FakeYandexWindow& operator=(const FakeYandexWindow&) = delete;

 private:
  std::shared_ptr<int> closed_;
};

}  // namespace fakes
