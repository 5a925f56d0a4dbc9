// Exercises the Secret Service store of the session it runs in and prints
// one line per step, so a test can run it under its own D-Bus session.
// "secret_service_probe stop MS" raises the store's stop signal after MS
// milliseconds and "secret_service_probe limit MS" gives each call that limit;
// both then only try to make the entry and to read the item.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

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

// The entry's message and the outcome of a read, with a store given up early.
int bounded(std::string_view how, std::chrono::milliseconds after) {
  std::stop_source stop;
  std::jthread stopper;
  auto store = how == "stop" ? platform::make_secret_service_store(stop.get_token())
                             : platform::make_secret_service_store({}, after);
  if (how == "stop") {
    stopper = std::jthread([&stop, after] {
      std::this_thread::sleep_for(after);
      stop.request_stop();
    });
  }
  auto entry = config::Settings::password_entry(*store);
  std::printf("entry: %s\n", entry ? "ok" : entry.error().message.c_str());
  auto read = store->read(config::secret_service, config::sql_password_account);
  std::printf("read: %s\n", read ? "present" : name(read.error()));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3) return bounded(argv[1], std::chrono::milliseconds(std::atoi(argv[2])));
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
