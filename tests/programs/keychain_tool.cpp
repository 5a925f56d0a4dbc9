// Writes or reads one keychain entry of the connector's service in the
// session's Secret Service: "keychain_tool write ACCOUNT VALUE" or
// "keychain_tool read ACCOUNT" (prints the value or "not_found").

#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/secret_store.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view command = argv[1];
  auto store = platform::make_secret_service_store();
  auto entry = platform::SecretEntry::make(*store, std::string(config::secret_service), argv[2]);
  if (!entry) {
    std::printf("unavailable\n");
    return 1;
  }
  if (command == "write" && argc == 4) return entry->write(common::Secret::from(argv[3])) ? 0 : 1;
  if (command != "read") return 2;
  auto value = entry->read();
  if (value) {
    std::printf("%s\n", std::string(value->view()).c_str());
  } else {
    std::printf("%s\n", value.error() == platform::SecretError::not_found ? "not_found" : "failed");
  }
  return 0;
}
