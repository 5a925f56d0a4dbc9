// The default handler of a web address through GIO.

#include "platform/open_url.hpp"

#include <gio/gio.h>

namespace platform {

common::Status open_url(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  const gboolean started = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (started == FALSE) return common::fail("Не удалось открыть адрес");
  return {};
}

}  // namespace platform
