#pragma once
// The keychain of the connector: generic passwords named by service and
// account. The program uses the Secret Service (libsecret); tests use an
// in-memory store. A secret never falls back to a plain file.

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace platform {

enum class SecretError {
  unavailable,  // the store cannot be reached
  not_found,    // no item for this service and account
  failed,       // the store refused the operation
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether an entry can be made at all: the store is reachable.
  virtual bool reachable() = 0;
  // True when there certainly is no store that could hold an item: no Secret
  // Service on the session bus, or no session bus at all.
  virtual bool absent() { return false; }
  // The item's stored bytes as they are (they may not be UTF-8).
  virtual std::expected<common::Secret, SecretError> read(std::string_view service,
                                                          std::string_view account) = 0;
  // Creates or replaces the item.
  virtual std::expected<void, SecretError> write(std::string_view service, std::string_view account,
                                                 const common::Secret& value) = 0;
  // not_found when there was no item.
  virtual std::expected<void, SecretError> remove(std::string_view service,
                                                  std::string_view account) = 0;
};

// One item of a store, made only when the store is reachable.
class SecretEntry {
 public:
  static std::expected<SecretEntry, SecretError> make(SecretStore& store, std::string service,
                                                      std::string account);

  [[nodiscard]] std::expected<common::Secret, SecretError> read() const {
    return store_->read(service_, account_);
  }
  [[nodiscard]] std::expected<void, SecretError> write(const common::Secret& value) const {
    return store_->write(service_, account_, value);
  }
  [[nodiscard]] std::expected<void, SecretError> remove() const {
    return store_->remove(service_, account_);
  }
  [[nodiscard]] const std::string& service() const { return service_; }
  [[nodiscard]] const std::string& account() const { return account_; }

 private:
  SecretEntry(SecretStore& store, std::string service, std::string account)
      : store_(&store), service_(std::move(service)), account_(std::move(account)) {}

  SecretStore* store_;
  std::string service_;
  std::string account_;
};

// The longest one keychain call may take, an unlock prompt included.
inline constexpr std::chrono::milliseconds keychain_call_limit{30'000};

// The Secret Service of the user's session (D-Bus). A call ends with a failure
// once `stop` is raised or after `limit`, whatever the Secret Service does.
std::unique_ptr<SecretStore> make_secret_service_store(
    std::stop_token stop = {}, std::chrono::milliseconds limit = keychain_call_limit);

}  // namespace platform
