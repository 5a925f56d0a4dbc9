/*
 * Keeps secrets in a map under a mutex and answers through the secret store interface. Each of
 * read, write and remove first checks the switches and only then touches the map, so a failure
 * that was switched on leaves the stored items as they were. get and put go round the switches and
 * let a test look at or prepare the contents.
 */
#pragma once
// An in-memory keychain for tests, with switches that make it fail.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace fakes {

class MemorySecretStore final : public platform::SecretStore {
 public:
  // Checked before the other switches: with this and fail_reads both set, read reports unavailable
  // and not failed.
  bool unreachable = false;
  bool fail_reads = false;
  bool fail_writes = false;
  bool fail_removes = false;

  bool reachable() override { return !unreachable; }

  std::expected<common::Secret, platform::SecretError> read(std::string_view service,
                                                            std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (unreachable) return std::unexpected(platform::SecretError::unavailable);
    if (fail_reads) return std::unexpected(platform::SecretError::failed);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::unexpected(platform::SecretError::not_found);
    return common::Secret::from(it->second);
  }

  std::expected<void, platform::SecretError> write(std::string_view service,
                                                   std::string_view account,
                                                   const common::Secret& value) override {
    std::lock_guard lock(mutex_);
    if (unreachable) return std::unexpected(platform::SecretError::unavailable);
    if (fail_writes) return std::unexpected(platform::SecretError::failed);
    // An existing value under the same key is overwritten.
    items_[key(service, account)] = std::string(value.view());
    return {};
  }

  std::expected<void, platform::SecretError> remove(std::string_view service,
                                                    std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (unreachable) return std::unexpected(platform::SecretError::unavailable);
    if (fail_removes) return std::unexpected(platform::SecretError::failed);
    // erase returns how many entries it removed, so 0 means there was nothing under this key,
    // which is an error here and not a silent success.
    if (items_.erase(key(service, account)) == 0) {
      return std::unexpected(platform::SecretError::not_found);
    }
    return {};
  }

  // Test access to what is stored (nothing when absent).
  std::optional<std::string> get(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  // Works even while the store is set as unreachable or failing, so the contents can be set up in
  // any order with the switches.
  void put(std::string_view service, std::string_view account, std::string value) {
    std::lock_guard lock(mutex_);
    items_[key(service, account)] = std::move(value);
  }

 private:
  // The two names stay separate parts of the key; joined into one string, "ab" with "c" and "a"
  // with "bc" would collide.
  static std::pair<std::string, std::string> key(std::string_view s, std::string_view a) {
    return {std::string(s), std::string(a)};
  }

  // Mutable so that the const get can lock it.
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace fakes
