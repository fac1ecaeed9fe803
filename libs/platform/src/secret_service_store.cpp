/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. Items are
 * stored with target, service and user attributes, but lookup and removal pass the target only.
 * libsecret's errors become CredentialBackendError, while a missing item is reported as a plain
 * result.
 */
#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

namespace pw::platform {

namespace {

// The schema keeps the name pointer without copying the text, so the caller's string must outlive
// it. The null name ends the attribute list. SECRET_SCHEMA_NONE makes searches match the schema
// name as well.
SecretSchema schema_named(const char* name) {
  return {
    name,
    SECRET_SCHEMA_NONE,
    {
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
  };
}

// No bus, no Secret Service on it, or a locked collection: the storage is there
// in principle but cannot be reached now.
bool is_inaccessible(const GError* e) {
  return e->domain == G_IO_ERROR || g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
         g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
}

// Takes ownership of the error: kind and message are copied out before it is freed.
[[noreturn]] void throw_error(GError* e) {
  const auto kind =
      is_inaccessible(e) ? CredentialBackendError::Kind::Inaccessible : CredentialBackendError::Kind::Failure;
  std::string reason = e->message ? e->message : "unknown error";
  g_error_free(e);
  throw CredentialBackendError(kind, reason);
}

std::string target_of(const std::string& service, const std::string& user) { return user + "." + service; }

class SecretServiceStore : public CredentialStore {
 public:
  // schema_ points into schema_name_, so the name must be declared first and never change
  // afterwards.
  explicit SecretServiceStore(std::string schema_name)
      : schema_name_(std::move(schema_name)), schema_(schema_named(schema_name_.c_str())) {}

  std::optional<std::string> get(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    const auto target = target_of(service, user);
    SecretValue* value =
        secret_password_lookup_binary_sync(&schema_, nullptr, &error, "target", target.c_str(), nullptr);
    if (error) throw_error(error);
    // Null without an error means that no item matched.
    if (!value) return std::nullopt;
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    // Built with the explicit length, so zero bytes inside the secret survive; the copy must be
    // made before the value is released.
    std::string secret(bytes, len);
    secret_value_unref(value);
    return secret;
  }

  void set(const std::string& service, const std::string& user, const std::string& secret) override {
    GError* error = nullptr;
    const auto target = target_of(service, user);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The target doubles as the item's label. An item with the same attributes is updated instead
    // of duplicated.
    secret_password_store_binary_sync(&schema_, SECRET_COLLECTION_DEFAULT, target.c_str(), value, nullptr, &error,
                                      "target", target.c_str(), "service", service.c_str(), "user", user.c_str(),
                                      nullptr);
    // Released before the error test, because throw_error does not return.
    secret_value_unref(value);
    if (error) throw_error(error);
  }

  bool remove(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    const auto target = target_of(service, user);
    // FALSE with no error set means that nothing matched, which becomes the false result.
    const gboolean removed = secret_password_clear_sync(&schema_, nullptr, &error, "target", target.c_str(), nullptr);
    if (error) throw_error(error);
    return removed;
  }

 private:
  const std::string schema_name_;
  const SecretSchema schema_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::string schema_name) {
  return std::make_shared<SecretServiceStore>(std::move(schema_name));
}

}  // namespace pw::platform
