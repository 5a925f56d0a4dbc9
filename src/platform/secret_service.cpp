// SecretStore over the freedesktop Secret Service through libsecret. Items
// carry the attributes "service" and "account", like generic passwords.
//
// Every call runs libsecret's asynchronous form on a main context of the
// store's own and waits for it there, so that it can be given up: when the
// store's stop signal is raised or the call's time limit passes, its
// cancellable is triggered and the call ends with a failure. A Secret Service
// that never answers, or an unlock prompt nobody answers, then costs at most
// the limit, and nothing once the worker is told to stop.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/glib_owner.hpp"
#include "platform/secret_store.hpp"

namespace platform {

namespace {

constexpr const char* secret_service_name = "org.freedesktop.secrets";

// What a call may still take after its cancellable was triggered before it is
// left behind; libsecret and GDBus end a cancelled call at once.
constexpr std::chrono::milliseconds cancel_grace{500};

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

using VariantOwner = GOwner<GVariant, g_variant_unref>;
// libsecret keeps a value in wiped, non-swapped memory.
using ValueOwner = GOwner<SecretValue, secret_value_unref>;

// The finished result of one asynchronous call, kept until its callback ran.
// Shared by the waiting call and the callback, so that a call left behind
// after its grace time never writes into a finished frame.
struct Pending {
  ObjectOwner<GAsyncResult> result;

  static void finished(GObject*, GAsyncResult* result, gpointer self) {
    auto* owner = static_cast<std::shared_ptr<Pending>*>(self);
    (*owner)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    delete owner;
  }
};

gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }

gboolean cancel_now(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore(std::stop_token stop, std::chrono::milliseconds limit)
      : context_(g_main_context_new()), limit_(limit), stop_(std::move(stop)) {}
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  bool reachable() override {
    auto done = run([](GCancellable* cancel, GAsyncReadyCallback callback, gpointer data) {
      secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancel, callback, data);
    });
    if (!done) return false;
    g_autoptr(GError) failure = nullptr;
    const ObjectOwner<SecretService> service(
        secret_service_get_finish(done->result.get(), &failure));
    return service != nullptr;
  }

  bool absent() override {
    auto connected = run([](GCancellable* cancel, GAsyncReadyCallback callback, gpointer data) {
      g_bus_get(G_BUS_TYPE_SESSION, cancel, callback, data);
    });
    if (!connected) return false;
    g_autoptr(GError) failure = nullptr;
    const ObjectOwner<GDBusConnection> bus(g_bus_get_finish(connected->result.get(), &failure));
    if (bus == nullptr) {
      // No session bus: no address, or nothing listening at it. A call given
      // up for the stop signal or the limit has no answer and proves nothing.
      return !g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    }
    const auto owned =
        bus_answer(bus.get(), "NameHasOwner", g_variant_new("(s)", secret_service_name));
    if (!owned) return false;
    gboolean has_owner = FALSE;
    g_variant_get(owned->get(), "(b)", &has_owner);
    if (has_owner) return false;
    // A name the bus starts on demand is a Secret Service too.
    const auto names = bus_answer(bus.get(), "ListActivatableNames", nullptr);
    if (!names) return false;
    g_autoptr(GVariantIter) iter = nullptr;
    const gchar* name = nullptr;
    bool activatable = false;
    g_variant_get(names->get(), "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
      activatable = activatable || g_strcmp0(name, secret_service_name) == 0;
    }
    return !activatable;
  }

  std::expected<common::Secret, SecretError> read(std::string_view service,
                                                  std::string_view account) override {
    const std::string s(service);
    const std::string a(account);
    auto done = run([&](GCancellable* cancel, GAsyncReadyCallback callback, gpointer data) {
      secret_password_lookup(schema(), cancel, callback, data, "service", s.c_str(), "account",
                             a.c_str(), nullptr);
    });
    if (!done) return std::unexpected(SecretError::failed);
    g_autoptr(GError) failure = nullptr;
    const ValueOwner value(secret_password_lookup_binary_finish(done->result.get(), &failure));
    if (failure != nullptr) return std::unexpected(SecretError::failed);
    if (!value) return std::unexpected(SecretError::not_found);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return common::Secret::from(std::string_view(bytes, length));
  }

  std::expected<void, SecretError> write(std::string_view service, std::string_view account,
                                         const common::Secret& value) override {
    const std::string s(service);
    const std::string a(account);
    const std::string label = s + " " + a;
    const ValueOwner secret(secret_value_new(value.c_str(), static_cast<gssize>(value.size()),
                                             "application/octet-stream"));
    auto done = run([&](GCancellable* cancel, GAsyncReadyCallback callback, gpointer data) {
      secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.get(), cancel, callback, data, "service", s.c_str(),
                                   "account", a.c_str(), nullptr);
    });
    if (!done) return std::unexpected(SecretError::failed);
    g_autoptr(GError) failure = nullptr;
    const gboolean stored = secret_password_store_finish(done->result.get(), &failure);
    if (!stored || failure != nullptr) return std::unexpected(SecretError::failed);
    return {};
  }

  std::expected<void, SecretError> remove(std::string_view service,
                                          std::string_view account) override {
    const std::string s(service);
    const std::string a(account);
    auto done = run([&](GCancellable* cancel, GAsyncReadyCallback callback, gpointer data) {
      secret_password_clear(schema(), cancel, callback, data, "service", s.c_str(), "account",
                            a.c_str(), nullptr);
    });
    if (!done) return std::unexpected(SecretError::failed);
    g_autoptr(GError) failure = nullptr;
    const gboolean removed = secret_password_clear_finish(done->result.get(), &failure);
    if (failure != nullptr) return std::unexpected(SecretError::failed);
    if (!removed) return std::unexpected(SecretError::not_found);
    return {};
  }

 private:
  // The answer of a method of the bus itself, or nothing.
  std::optional<VariantOwner> bus_answer(GDBusConnection* bus, const char* method,
                                         GVariant* parameters) {
    auto done = run([&](GCancellable* cancel, GAsyncReadyCallback callback, gpointer data) {
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", method, parameters, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, cancel, callback, data);
    });
    if (!done) return std::nullopt;
    g_autoptr(GError) failure = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(bus, done->result.get(), &failure);
    if (answer == nullptr) return std::nullopt;
    return VariantOwner(answer);
  }

  // Starts one asynchronous call on the store's context and waits for it;
  // nothing when it was left behind after its grace time.
  template <class Start>
  std::shared_ptr<Pending> run(const Start& start) {
    std::lock_guard hold(calling_);  // the context runs one call at a time
    const ObjectOwner<GCancellable> cancel(g_cancellable_new());
    if (stop_.stop_requested()) g_cancellable_cancel(cancel.get());
    std::stop_callback on_stop(stop_, [c = cancel.get()] { g_cancellable_cancel(c); });
    // The sources come after `cancel`, so they leave the context before the
    // cancellable that the timer triggers is dropped.
    const SourceOwner timer(g_timeout_source_new(static_cast<guint>(limit_.count())));
    g_source_set_callback(timer.get(), &cancel_now, cancel.get(), nullptr);
    g_source_attach(timer.get(), context_.get());
    // Wakes the loop every 50 ms, so that a stop raised on another thread is seen.
    const SourceOwner tick(g_timeout_source_new(50));
    g_source_set_callback(tick.get(), &keep_ticking, nullptr, nullptr);
    g_source_attach(tick.get(), context_.get());

    auto pending = std::make_shared<Pending>();
    g_main_context_push_thread_default(context_.get());
    start(cancel.get(), &Pending::finished, new std::shared_ptr<Pending>(pending));
    std::optional<std::chrono::steady_clock::time_point> given_up;
    while (!pending->result) {
      if (g_cancellable_is_cancelled(cancel.get()) && !given_up) {
        given_up = std::chrono::steady_clock::now() + cancel_grace;
      }
      if (given_up && std::chrono::steady_clock::now() >= *given_up) break;
      g_main_context_iteration(context_.get(), TRUE);
    }
    g_main_context_pop_thread_default(context_.get());
    if (!pending->result) return nullptr;
    return pending;
  }

  GOwner<GMainContext, g_main_context_unref> context_;
  std::chrono::milliseconds limit_;
  std::stop_token stop_;
  std::mutex calling_;
};

}  // namespace

std::expected<SecretEntry, SecretError> SecretEntry::make(SecretStore& store, std::string service,
                                                          std::string account) {
  if (!store.reachable()) return std::unexpected(SecretError::unavailable);
  return SecretEntry(store, std::move(service), std::move(account));
}

std::unique_ptr<SecretStore> make_secret_service_store(std::stop_token stop,
                                                       std::chrono::milliseconds limit) {
  return std::make_unique<SecretServiceStore>(std::move(stop), limit);
}

}  // namespace platform
