#include "kelmo/gui/protected_store.hpp"

#include <libsecret/secret.h>

#include <array>
#include <cstdlib>
#include <ostream>

#include <fmt/format.h>

#include "kelmo/build_settings.hpp"  // kSecretSchemaName
#include "kelmo/core/debug_text.hpp"

namespace kelmo::gui {

namespace {

constexpr std::array<std::string_view, 4> kKeys = {
    "kelmo_beta_web_token",
    "kelmo_beta_web_user",
    "kelmo_desktop_refresh_token",
    "kelmo_desktop_trusted_until",
};

const SecretSchema* kelmo_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = kSecretSchemaName.data();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

class LibsecretBackend final : public SecretBackend {
  public:
    Result<std::optional<std::string>> lookup(std::string_view key) override {
        std::string k(key);
        GError* error = nullptr;
        gchar* value =
            secret_password_lookup_sync(kelmo_schema(), nullptr, &error, "key", k.c_str(), nullptr);
        if (error) return fail(fmt::format("secret service lookup failed: {}", take_error(error)));
        if (!value) return std::optional<std::string>{};
        std::optional<std::string> out{std::string(value)};
        secret_password_free(value);
        return out;
    }
    Status store(std::string_view key, std::string_view value) override {
        std::string k(key), v(value);
        std::string label = "KELMO " + k;
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(kelmo_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 v.c_str(), nullptr, &error, "key", k.c_str(), nullptr);
        if (!ok || error) return fail(fmt::format("secret service store failed: {}", take_error(error)));
        return {};
    }
    Status clear(std::string_view key) override {
        std::string k(key);
        GError* error = nullptr;
        secret_password_clear_sync(kelmo_schema(), nullptr, &error, "key", k.c_str(), nullptr);
        if (error) return fail(fmt::format("secret service clear failed: {}", take_error(error)));
        return {};
    }
};

// Whether the service has a default collection to store into. Without one, storing would make the keyring
// ask for a password to create it: where nobody can answer (a session without a desktop) the write waits
// for ever, elsewhere it fails (the default alias naming a collection that does not exist). Read without
// asking anything; the collection may be locked, which the desktop asks to unlock as usual.
Status has_default_collection(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    if (error || !collection) {
        std::string why = error ? take_error(error) : "there is none";
        return fail(fmt::format("the keyring has no default collection ({})", why));
    }
    g_object_unref(collection);
    return {};
}

}  // namespace

Result<std::optional<std::string>> MemorySecretBackend::lookup(std::string_view key) {
    auto it = values_.find(key);
    if (it == values_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

Status MemorySecretBackend::store(std::string_view key, std::string_view value) {
    values_.insert_or_assign(std::string(key), std::string(value));
    return {};
}

Status MemorySecretBackend::clear(std::string_view key) {
    auto it = values_.find(key);
    if (it != values_.end()) values_.erase(it);
    return {};
}

Result<std::unique_ptr<SecretBackend>> open_secret_service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error || !service) return fail(fmt::format("no secret service: {}", take_error(error)));
    auto collection = has_default_collection(service);
    g_object_unref(service);
    TRY(collection);
    auto backend = std::make_unique<LibsecretBackend>();
    // A lookup proves that the service answers (and not only that the bus is there).
    auto probe = TRY_CONTEXT(backend->lookup("kelmo_desktop_trusted_until"), "no secret service");
    (void)probe;
    return std::unique_ptr<SecretBackend>(std::move(backend));
}

bool is_protected_key(std::string_view key) {
    for (auto k : kKeys)
        if (k == key) return true;
    return false;
}

Status check_protected_key(std::string_view key) {
    if (!is_protected_key(key)) return fail("unknown protected store key: " + line_text(key));
    return {};
}

ProtectedStore::ProtectedStore(std::unique_ptr<SecretBackend> persistent)
    : persistent_(std::move(persistent)) {
    if (!persistent_) persistent_ = std::make_unique<MemorySecretBackend>();
}

Result<std::optional<std::string>> ProtectedStore::get(StorePart part, std::string_view key) {
    TRY(check_protected_key(key));
    std::lock_guard lock(mutex_);
    return part == StorePart::Persistent ? persistent_->lookup(key) : until_exit_.lookup(key);
}

Status ProtectedStore::set(StorePart part, std::string_view key, std::string_view value) {
    TRY(check_protected_key(key));
    std::lock_guard lock(mutex_);
    return part == StorePart::Persistent ? persistent_->store(key, value) : until_exit_.store(key, value);
}

Status ProtectedStore::remove(StorePart part, std::string_view key) {
    TRY(check_protected_key(key));
    std::lock_guard lock(mutex_);
    return part == StorePart::Persistent ? persistent_->clear(key) : until_exit_.clear(key);
}

std::shared_ptr<ProtectedStore> open_protected_store(std::ostream& notice) {
    const char* choice = std::getenv("KELMO_PROTECTED_STORE");
    if (choice && std::string_view(choice) == "memory") {
        notice << "protected store: kept in memory only until exit (KELMO_PROTECTED_STORE=memory)\n";
        return std::make_shared<ProtectedStore>(nullptr);
    }
    auto service = open_secret_service();
    if (!service) {
        notice << "protected store: " << service.error().message()
               << "; secrets are kept in memory only until exit\n";
        return std::make_shared<ProtectedStore>(nullptr);
    }
    return std::make_shared<ProtectedStore>(std::move(*service));
}

}  // namespace kelmo::gui
