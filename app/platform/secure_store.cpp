/*
 * Keeps named secrets in a JSON file or in the desktop keyring, behind one interface. Opening a
 * store picks one of the two: a data directory override forces the file, otherwise the session bus
 * is asked whether a Secret Service runs or could be started. The file store caches nothing, so
 * each call loads the whole file and a change writes all of it back. Both turn their failures into
 * SecureStoreError.
 */
#include "app/platform/secure_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/log/log.h"
#include "app/platform/data_dir.h"
#include "app/platform/preferences.h"

namespace plumo::app {
namespace {

class FileSecureStore : public SecureStore {
 public:
  explicit FileSecureStore(std::string dir) : path_(std::move(dir) + "/secrets.json") {}

  std::optional<std::string> read(const std::string& key) override {
    nlohmann::json all = load();
    auto it = all.find(key);
    // A value that is not a string counts as absent instead of raising a type error.
    if (it == all.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  void write(const std::string& key, const std::string& value) override {
    // Loading first keeps the other keys, and a file that cannot be read or parsed throws before
    // anything is overwritten.
    nlohmann::json all = load();
    all[key] = value;
    save(all);
  }
  void remove(const std::string& key) override {
    nlohmann::json all = load();
    if (all.erase(key) == 0) return;
    save(all);
  }

 private:
  // The whole file; an absent one is empty. A link, or anything but a regular file, is refused.
  nlohmann::json load() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return nlohmann::json::object();
      if (errno == ELOOP) throw SecureStoreError(path_ + " is a link; it is not used");
      throw SecureStoreError("cannot open " + path_ + ": " + std::strerror(errno));
    }
    std::string text;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[4096];
    while (regular) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // close may change errno, so the cause is kept first.
        int err = errno;
        ::close(fd);
        throw SecureStoreError("cannot read " + path_ + ": " + std::strerror(err));
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!regular) throw SecureStoreError(path_ + " is not a regular file");
    // The parser's own message would quote the text.
    nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
    // Broken syntax gives a discarded value, which is no object, so it ends here like a top-level
    // array. An empty file does too: it is an error, while an absent one is an empty store.
    if (!all.is_object()) throw SecureStoreError(path_ + " is not a JSON object");
    return all;
  }
  // writeFileAtomically's temporary file is made by mkstemp: 0600 and never an existing path.
  void save(const nlohmann::json& all) const {
    try {
      // dump throws on text that is not valid UTF-8, and it runs before the write starts, so the
      // old file stays.
      writeFileAtomically(path_, all.dump(2));
    } catch (const std::exception& e) {
      throw SecureStoreError(e.what());
    }
  }

  std::string path_;
};

// libsecret matches items by schema name and key attribute; change either and secrets stored
// earlier are no longer found. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"app.plumo.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Consumes the error: the message is copied before the free, and the caller's pointer is dead
// afterwards.
std::string takeError(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

constexpr const char* kSecretsName = "org.freedesktop.secrets";

void logFallbackOnce(const std::string& why, const std::string& dir) {
  static std::once_flag once;
  std::call_once(once, [&] { printLine("[SecureStore] " + why + "; secrets are kept in " + dir + "/secrets.json (0600)"); });
}

// Every call goes to the Secret Service; one it does not answer throws.
class KeyringSecureStore : public SecureStore {
 public:
  std::optional<std::string> read(const std::string& key) override {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) throw SecureStoreError("the keyring did not answer: " + takeError(error));
    // Null without an error means no such item. The error is tested first because a failed lookup
    // returns null too.
    if (value == nullptr) return std::nullopt;
    std::string out = value;
    secret_password_free(value);
    return out;
  }
  void write(const std::string& key, const std::string& value) override {
    GError* error = nullptr;
    // The "plumo " text is only the label a keyring manager shows; lookups go by the key
    // attribute.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, ("plumo " + key).c_str(), value.c_str(), nullptr,
                               &error, "key", key.c_str(), nullptr);
    if (error != nullptr) throw SecureStoreError("the keyring did not store " + key + ": " + takeError(error));
  }
  void remove(const std::string& key) override {
    GError* error = nullptr;
    // The result is not checked: it is false without an error when nothing matched, so removing an
    // unknown key stays silent, as in the file store.
    secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) throw SecureStoreError("the keyring did not remove " + key + ": " + takeError(error));
  }
};

// One call to the bus daemon; false when it fails or answers false.
bool busSays(GDBusConnection* bus, const char* method, const char* name) {
  GError* error = nullptr;
  // With a name the reply is unpacked as one boolean, without one as a list of strings searched
  // for kSecretsName, so the method passed must return the matching type.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      name != nullptr ? g_variant_new("(s)", name) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  bool yes = false;
  if (name != nullptr) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    yes = owned != FALSE;
  } else {
    GVariantIter* names = nullptr;
    const gchar* each = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &each)) yes = yes || std::strcmp(each, kSecretsName) == 0;
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return yes;
}

}  // namespace

std::unique_ptr<SecureStore> makeFileSecureStore(const std::string& dir) { return std::make_unique<FileSecureStore>(dir); }

bool secretServiceAvailable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // A service that is not running still counts if the bus can start it; that is asked only when
  // the first answer is no.
  bool there = busSays(bus, "NameHasOwner", kSecretsName) || busSays(bus, "ListActivatableNames", nullptr);
  g_object_unref(bus);
  return there;
}

std::unique_ptr<SecureStore> openDesktopSecureStore(const std::string& dataDir) {
  if (secretServiceAvailable()) return std::make_unique<KeyringSecureStore>();
  logFallbackOnce("no Secret Service on the session bus", dataDir);
  return makeFileSecureStore(dataDir);
}

std::unique_ptr<SecureStore> openSecureStore(const std::string& dataDir) {
  // Tested before any bus call, so an override never reaches the keyring.
  if (dataDirOverride()) {
    logFallbackOnce("test data directory", dataDir);
    return makeFileSecureStore(dataDir);
  }
  return openDesktopSecureStore(dataDir);
}

}  // namespace plumo::app
