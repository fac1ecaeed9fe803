// Per-user secret storage: a backend interface (Secret Service in the
// application, in-memory in unit tests) and, above it, the portable entry rules
// that every caller relies on (target name, attribute limits, error kinds and
// their texts).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pw::platform {

// A backend's failure; `what()` is the platform's reason text and never holds a secret.
struct CredentialBackendError : std::runtime_error {
  enum class Kind { Failure, Inaccessible };
  CredentialBackendError(Kind k, const std::string& reason) : std::runtime_error(reason), kind(k) {}
  Kind kind;
};

// Secrets addressed by service and user name. Every call blocks the calling thread.
// A missing entry is a result (nullopt / false), not an error.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> get(const std::string& service, const std::string& user) = 0;
  // Replaces an existing secret of the same entry.
  virtual void set(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // False when there was nothing to remove.
  virtual bool remove(const std::string& service, const std::string& user) = 0;
};

// The desktop's Secret Service through libsecret: items of the schema that the
// application names (its items are found under that name for good), each found by
// its target name alone.
std::shared_ptr<CredentialStore> make_secret_service_store(std::string schema_name);

// A map in memory, for tests. Faults make the chosen operations fail.
class InMemoryCredentialStore : public CredentialStore {
 public:
  struct Faults {
    bool reads = false;
    bool writes = false;
    bool removes = false;
  };
  std::optional<std::string> get(const std::string& service, const std::string& user) override;
  void set(const std::string& service, const std::string& user, const std::string& secret) override;
  bool remove(const std::string& service, const std::string& user) override;

  void set_faults(Faults f);
  // Entries by target name ("user.service").
  std::map<std::string, std::string> snapshot() const;

 private:
  mutable std::mutex mu_;
  Faults faults_;
  std::map<std::string, std::string> secrets_;
};

// The process-wide backend, which the application chooses at start; until then
// every operation fails as inaccessible storage.
void set_credential_store(std::shared_ptr<CredentialStore> store);
std::shared_ptr<CredentialStore> credential_store();

class CredentialError : public std::exception {
 public:
  enum class Kind {
    SecureStorageFailure,
    SecureStorageInaccessible,
    NoMatchingEntry,
    UndecodableSecret,
    AttributeTooLong,
    AttributeInvalid,
  };
  static CredentialError from_backend(const CredentialBackendError& e);
  static CredentialError no_matching_entry();
  static CredentialError undecodable_secret();
  static CredentialError too_long(const std::string& attribute, std::size_t limit);
  static CredentialError invalid(const std::string& attribute, const std::string& reason);

  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  CredentialError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// UTF-16 code units of a UTF-8 text, or nullopt when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

// One entry, addressed by service and user name; its target name is
// "<user>.<service>" and finds it. Stable interface, also used by the sign-in gate:
//   CredentialEntry(service, user)   checks the attribute limits; throws CredentialError
//   set_password(secret)             writes or replaces; throws CredentialError
//   get_password()                   the secret; NoMatchingEntry when there is none
//   delete_credential()              removes it; NoMatchingEntry when there is none
// All three use the process-wide backend at the time of the call.
class CredentialEntry {
 public:
  static constexpr std::size_t kUserLimit = 513;
  static constexpr std::size_t kTargetLimit = 32767;
  static constexpr std::size_t kSecretBytesLimit = 2560;

  CredentialEntry(std::string service, std::string user);

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }
  const std::string& target() const { return target_; }

  void set_password(const std::string& secret) const;
  std::string get_password() const;
  void delete_credential() const;

 private:
  void check_limits() const;
  std::string service_;
  std::string user_;
  std::string target_;
};

}  // namespace pw::platform
