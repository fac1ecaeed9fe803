/*
 * Checks an entry's limits, hands its secret to whichever backend the process has chosen, and
 * turns that backend's failures into the error kinds callers see. The backend sits in one
 * mutex-guarded slot shared by the whole process. Each entry operation fetches it afresh, so a
 * store swapped in later serves existing entries too. Entry and in-memory map build the same
 * "user.service" key, so a snapshot can be searched by an entry's target.
 */
#include "platform/credential_store.hpp"

namespace pw::platform {

namespace {

std::string target_of(const std::string& service, const std::string& user) { return user + "." + service; }

std::mutex& current_mutex() {
  static std::mutex mu;
  return mu;
}

// Returns a reference to the shared slot itself, so hold current_mutex() for as long as the
// reference is used.
std::shared_ptr<CredentialStore>& current_slot() {
  static std::shared_ptr<CredentialStore> store;
  return store;
}

}  // namespace

std::optional<std::string> InMemoryCredentialStore::get(const std::string& service, const std::string& user) {
  std::lock_guard lock(mu_);
  if (faults_.reads) throw CredentialBackendError(CredentialBackendError::Kind::Failure, "read refused");
  auto it = secrets_.find(target_of(service, user));
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

// The fault test comes before the assignment, so a refused write leaves the earlier secret in
// place.
void InMemoryCredentialStore::set(const std::string& service, const std::string& user, const std::string& secret) {
  std::lock_guard lock(mu_);
  if (faults_.writes) throw CredentialBackendError(CredentialBackendError::Kind::Failure, "write refused");
  secrets_[target_of(service, user)] = secret;
}

bool InMemoryCredentialStore::remove(const std::string& service, const std::string& user) {
  std::lock_guard lock(mu_);
  if (faults_.removes) throw CredentialBackendError(CredentialBackendError::Kind::Failure, "delete refused");
  return secrets_.erase(target_of(service, user)) > 0;
}

void InMemoryCredentialStore::set_faults(Faults f) {
  std::lock_guard lock(mu_);
  faults_ = f;
}

std::map<std::string, std::string> InMemoryCredentialStore::snapshot() const {
  std::lock_guard lock(mu_);
  return secrets_;
}

// A null store is accepted: the next credential_store() call then puts the always-failing one in
// the slot.
void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(current_mutex());
  current_slot() = std::move(store);
}

namespace {

// Stands in until a store is chosen, so callers get an ordinary backend error and need no null
// check. fail() is [[noreturn]], which lets get and remove omit a return value.
class UnchosenStore : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string&, const std::string&) override { fail(); }
  void set(const std::string&, const std::string&, const std::string&) override { fail(); }
  bool remove(const std::string&, const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() {
    throw CredentialBackendError(CredentialBackendError::Kind::Inaccessible, "no credential store was chosen");
  }
};

}  // namespace

// Hands out a counted copy, so the backend's blocking call runs without the slot's lock, and a
// store replaced meanwhile lives until that call ends.
std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(current_mutex());
  auto& slot = current_slot();
  if (!slot) slot = std::make_shared<UnchosenStore>();
  return slot;
}

CredentialError CredentialError::from_backend(const CredentialBackendError& e) {
  if (e.kind == CredentialBackendError::Kind::Inaccessible)
    return {Kind::SecureStorageInaccessible, std::string("Couldn't access platform secure storage: ") + e.what()};
  return {Kind::SecureStorageFailure, std::string("Platform secure storage failure: ") + e.what()};
}

CredentialError CredentialError::no_matching_entry() {
  return {Kind::NoMatchingEntry, "No matching entry found in secure storage"};
}

CredentialError CredentialError::undecodable_secret() { return {Kind::UndecodableSecret, "Data is not UTF-8 encoded"}; }

CredentialError CredentialError::too_long(const std::string& attribute, std::size_t limit) {
  return {Kind::AttributeTooLong,
          "Attribute '" + attribute + "' is longer than platform limit of " + std::to_string(limit) + " chars"};
}

CredentialError CredentialError::invalid(const std::string& attribute, const std::string& reason) {
  return {Kind::AttributeInvalid, "Attribute " + attribute + " is invalid: " + reason};
}

// Decodes each sequence by hand to check it and count its units. For bytes C3 A9, the lead gives 3
// and the next 0x29, so cp is 3 * 64 + 0x29 = 0xE9, one unit. Empty text gives 0, not nullopt.
std::optional<std::size_t> utf16_length(std::string_view s) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return std::nullopt;
    }
    // A sequence cut off at the end is refused here, before the loop below could read past the
    // text.
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by sequence length; a smaller code point was encoded too long. C0 80 decodes to 0,
    // below the 0x80 that two bytes need, and is refused.
    static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // Code points from 0x10000 up take a surrogate pair in UTF-16, hence two units.
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

// target_ is built from the members, not the moved-from parameters, so it must stay declared after
// service_ and user_.
CredentialEntry::CredentialEntry(std::string service, std::string user)
    : service_(std::move(service)), user_(std::move(user)), target_(target_of(service_, user_)) {
  check_limits();
}

// Alias and comment are fixed by this layer and within their limits, so only
// the user and target tests can fail.
void CredentialEntry::check_limits() const {
  if (user_.size() > kUserLimit) throw CredentialError::too_long("user", kUserLimit);
  if (target_.empty()) throw CredentialError::invalid("target", "cannot be empty");
  if (target_.size() > kTargetLimit) throw CredentialError::too_long("target", kTargetLimit);
}

void CredentialEntry::set_password(const std::string& secret) const {
  check_limits();
  const auto units = utf16_length(secret);
  if (!units) throw CredentialError::undecodable_secret();
  // Two bytes per unit: 1280 units make exactly 2560 and pass, 1281 make 2562 and fail. Only the
  // measure is UTF-16; the backend receives the UTF-8 text unchanged.
  if (*units * 2 > kSecretBytesLimit) throw CredentialError::too_long("password encoded as UTF-16", kSecretBytesLimit);
  try {
    credential_store()->set(service_, user_, secret);
  } catch (const CredentialBackendError& e) {
    throw CredentialError::from_backend(e);
  }
}

std::string CredentialEntry::get_password() const {
  check_limits();
  std::optional<std::string> secret;
  try {
    secret = credential_store()->get(service_, user_);
  } catch (const CredentialBackendError& e) {
    throw CredentialError::from_backend(e);
  }
  if (!secret) throw CredentialError::no_matching_entry();
  // The backend may return bytes that set_password never checked, so they are validated again
  // before the caller gets them as text.
  if (!utf16_length(*secret)) throw CredentialError::undecodable_secret();
  return std::move(*secret);
}

void CredentialEntry::delete_credential() const {
  check_limits();
  bool removed;
  try {
    removed = credential_store()->remove(service_, user_);
  } catch (const CredentialBackendError& e) {
    throw CredentialError::from_backend(e);
  }
  if (!removed) throw CredentialError::no_matching_entry();
}

}  // namespace pw::platform
