// The secure credential store: small named secrets (the master key, the device secret). On a
// desktop with a Secret Service it is libsecret; without one, and always under PLUMO_DATA_DIR (so
// tests never touch the user's keyring), it is "secrets.json" in the data directory: mode 0600,
// its temporary file too, never opened through a link, replaced atomically. Which one is chosen
// once, when the store is opened: a keyring that is locked or slow to answer is an error of that
// call, never a reason to read another store, where a key would seem to be missing. The file
// store is logged once per process. Error texts name files and causes, never a stored value.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace plumo::app {

class SecureStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // None when nothing is stored under key; throws SecureStoreError when the store cannot be read.
  virtual std::optional<std::string> read(const std::string& key) = 0;
  // Throw SecureStoreError; a failed write leaves what was stored before.
  virtual void write(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

// The file store: "secrets.json" in dir.
std::unique_ptr<SecureStore> makeFileSecureStore(const std::string& dir);
// Whether a Secret Service runs, or can be started, on the session bus.
bool secretServiceAvailable();
// libsecret when a Secret Service is there now, else the file store in dataDir.
std::unique_ptr<SecureStore> openDesktopSecureStore(const std::string& dataDir);
// openDesktopSecureStore; the file store alone under PLUMO_DATA_DIR.
std::unique_ptr<SecureStore> openSecureStore(const std::string& dataDir);

}  // namespace plumo::app
