#pragma once
// The Yandex ID sign-in page inside the window, as the window's screens see
// it: the page is open while this object lives, and releasing it closes the
// page. Opening one is the App's `open_yandex_sign_in`.

#include <functional>
#include <memory>
#include <string_view>

#include "common/result.hpp"

namespace desktop {

class YandexWindow {
 public:
  virtual ~YandexWindow() = default;
};

// Opens the page, or says why it cannot be opened.
using OpenYandex = std::function<common::Result<std::unique_ptr<YandexWindow>>()>;

// What the window says while this build has no Yandex ID page to open.
inline constexpr std::string_view yandex_unavailable =
    "Вход через Яндекс ID недоступен в этой версии";

}  // namespace desktop
