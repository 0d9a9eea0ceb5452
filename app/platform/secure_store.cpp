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
    if (it == all.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  void write(const std::string& key, const std::string& value) override {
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
    if (!all.is_object()) throw SecureStoreError(path_ + " is not a JSON object");
    return all;
  }
  // writeFileAtomically's temporary file is made by mkstemp: 0600 and never an existing path.
  void save(const nlohmann::json& all) const {
    try {
      writeFileAtomically(path_, all.dump(2));
    } catch (const std::exception& e) {
      throw SecureStoreError(e.what());
    }
  }

  std::string path_;
};

const SecretSchema* schema() {
  static const SecretSchema s = {"app.plumo.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string takeError(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

void logFallbackOnce(const std::string& why, const std::string& dir) {
  static std::once_flag once;
  std::call_once(once, [&] { printLine("[SecureStore] " + why + "; secrets are kept in " + dir + "/secrets.json (0600)"); });
}

// libsecret until the Secret Service fails to answer; then the file, for the rest of the run.
class KeyringSecureStore : public SecureStore {
 public:
  explicit KeyringSecureStore(std::string dataDir) : dataDir_(std::move(dataDir)) {}

  std::optional<std::string> read(const std::string& key) override {
    if (file_) return file_->read(key);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) {
      fallBack(takeError(error));
      return file_->read(key);
    }
    if (value == nullptr) return std::nullopt;
    std::string out = value;
    secret_password_free(value);
    return out;
  }
  void write(const std::string& key, const std::string& value) override {
    if (file_) return file_->write(key, value);
    GError* error = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, ("plumo " + key).c_str(), value.c_str(), nullptr,
                               &error, "key", key.c_str(), nullptr);
    if (error != nullptr) {
      fallBack(takeError(error));
      file_->write(key, value);
    }
  }
  void remove(const std::string& key) override {
    if (file_) return file_->remove(key);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) {
      fallBack(takeError(error));
      file_->remove(key);
    }
  }

 private:
  void fallBack(const std::string& why) {
    logFallbackOnce("no Secret Service (" + why + ")", dataDir_);
    file_ = makeFileSecureStore(dataDir_);
  }
  std::string dataDir_;
  std::unique_ptr<SecureStore> file_;
};

}  // namespace

std::unique_ptr<SecureStore> makeFileSecureStore(const std::string& dir) { return std::make_unique<FileSecureStore>(dir); }

std::unique_ptr<SecureStore> openSecureStore(const std::string& dataDir) {
  if (dataDirOverride()) {
    logFallbackOnce("test data directory", dataDir);
    return makeFileSecureStore(dataDir);
  }
  return std::make_unique<KeyringSecureStore>(dataDir);
}

}  // namespace plumo::app
