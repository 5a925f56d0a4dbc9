// Exercises the Secret Service store of the session it runs in and prints
// one line per step, so a test can run it under its own D-Bus session.

#include <cstdio>
#include <string_view>

#include "config/config.hpp"
#include "platform/secret_store.hpp"

namespace {

const char* name(platform::SecretError error) {
  switch (error) {
    case platform::SecretError::unavailable: return "unavailable";
    case platform::SecretError::not_found: return "not_found";
    case platform::SecretError::failed: return "failed";
  }
  return "?";
}

}  // namespace

int main() {
  auto store = platform::make_secret_service_store();
  auto entry = config::Settings::password_entry(*store);
  if (!entry) {
    std::printf("entry: %s\n", entry.error().message.c_str());
    return 0;
  }
  std::printf("entry: ok\n");
  auto written = entry->write(common::Secret::from("пароль-1"));
  std::printf("write: %s\n", written ? "ok" : name(written.error()));
  auto read = entry->read();
  std::printf("read: %s\n", read ? std::string(read->view()).c_str() : name(read.error()));
  auto replaced = entry->write(common::Secret::from("p2"));
  auto reread = entry->read();
  std::printf("replace: %s %s\n", replaced ? "ok" : name(replaced.error()),
              reread ? std::string(reread->view()).c_str() : name(reread.error()));
  auto removed = entry->remove();
  std::printf("remove: %s\n", removed ? "ok" : name(removed.error()));
  auto again = entry->remove();
  std::printf("remove again: %s\n", again ? "ok" : name(again.error()));
  auto gone = entry->read();
  std::printf("read after remove: %s\n", gone ? "present" : name(gone.error()));
  return 0;
}
