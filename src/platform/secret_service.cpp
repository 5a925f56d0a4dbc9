// SecretStore over the freedesktop Secret Service through libsecret. Items
// carry the attributes "service" and "account", like generic passwords.

#include <libsecret/secret.h>

#include "platform/secret_store.hpp"

namespace platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "ru.tarvik.ambrova.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error != nullptr) g_error_free(error);
  }
};

class SecretServiceStore final : public SecretStore {
 public:
  bool reachable() override {
    GErrorOwner failure;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure.error);
    if (service == nullptr) return false;
    g_object_unref(service);
    return true;
  }

  std::expected<common::Secret, SecretError> read(std::string_view service,
                                                  std::string_view account) override {
    const std::string s(service);
    const std::string a(account);
    GErrorOwner failure;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &failure.error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (failure.error != nullptr) return std::unexpected(SecretError::failed);
    if (value == nullptr) return std::unexpected(SecretError::not_found);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    auto secret = common::Secret::from(std::string_view(bytes, length));
    secret_value_unref(value);  // libsecret keeps the value in wiped, non-swapped memory
    return secret;
  }

  std::expected<void, SecretError> write(std::string_view service, std::string_view account,
                                         const common::Secret& value) override {
    const std::string s(service);
    const std::string a(account);
    const std::string label = s + " " + a;
    SecretValue* secret = secret_value_new(value.c_str(), static_cast<gssize>(value.size()),
                                           "application/octet-stream");
    GErrorOwner failure;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &failure.error,
        "service", s.c_str(), "account", a.c_str(), nullptr);
    secret_value_unref(secret);
    if (!stored || failure.error != nullptr) return std::unexpected(SecretError::failed);
    return {};
  }

  std::expected<void, SecretError> remove(std::string_view service,
                                          std::string_view account) override {
    const std::string s(service);
    const std::string a(account);
    GErrorOwner failure;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &failure.error,
                                                        "service", s.c_str(), "account",
                                                        a.c_str(), nullptr);
    if (failure.error != nullptr) return std::unexpected(SecretError::failed);
    if (!removed) return std::unexpected(SecretError::not_found);
    return {};
  }
};

}  // namespace

std::expected<SecretEntry, SecretError> SecretEntry::make(SecretStore& store, std::string service,
                                                          std::string account) {
  if (!store.reachable()) return std::unexpected(SecretError::unavailable);
  return SecretEntry(store, std::move(service), std::move(account));
}

std::unique_ptr<SecretStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace platform
