// The choice of secure store, on a private session bus of the test's own (never the user's): a
// Secret Service that is there but does not answer is an error of each call, never a reason to
// read "secrets.json", where a stored key would seem to be missing; without a Secret Service at
// start the file is the store.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/platform/secure_store.h"

extern char** environ;

namespace plumo::app {
namespace {

namespace fs = std::filesystem;

// A dbus-daemon on a socket in a temporary directory, nothing activatable on it. It becomes the
// process's session bus, so it must start before anything in the process touches the bus.
class PrivateBus {
 public:
  PrivateBus() {
    char tmpl[] = "/tmp/plumo_bus_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    address_ = "unix:path=" + dir_ + "/bus";
    std::ofstream(dir_ + "/bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                         "<busconfig><type>session</type><listen>"
                                      << address_
                                      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>";
    std::string config = "--config-file=" + dir_ + "/bus.conf";
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"), config.data(), nullptr};
    if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && pid_ > 0 && !fs::exists(dir_ + "/bus"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool up() const { return pid_ > 0 && fs::exists(dir_ + "/bus"); }
  const std::string& address() const { return address_; }

 private:
  std::string dir_, address_;
  pid_t pid_ = -1;
};

PrivateBus& bus() {
  static PrivateBus b;
  return b;
}

// Owns the Secret Service's name on its own connection and answers every call with an error, as
// a locked keyring or one that does not answer in time does. The replies are sent from the
// connection's own thread, so a blocking libsecret call on the test's thread gets them.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return;
    g_dbus_connection_add_filter(connection_, refuse, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  ~SilentSecretService() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

 private:
  static GDBusMessage* refuse(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    GDBusMessage* error = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.TimedOut",
                                                          "the keyring did not answer in time");
    g_dbus_connection_send_message(connection, error, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(error);
    g_object_unref(message);
    return nullptr;
  }
  GDBusConnection* connection_ = nullptr;
};

class SecureStoreChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus().up()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
    char tmpl[] = "/tmp/plumo_store_XXXXXX";
    dir = ::mkdtemp(tmpl);
    makeFileSecureStore(dir)->write("plumo_master_key_v1", "stored-key");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string fileText() {
    std::ifstream in(dir + "/secrets.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir;
};

TEST_F(SecureStoreChoice, AKeyringThatDoesNotAnswerIsAnErrorOfEachCallAndTheFileIsNeverUsed) {
  SilentSecretService service(bus().address());
  ASSERT_TRUE(secretServiceAvailable());
  const std::string before = fileText();
  auto store = openDesktopSecureStore(dir);
  EXPECT_THROW(store->read("plumo_master_key_v1"), SecureStoreError);
  EXPECT_THROW(store->write("plumo_master_key_v1", "a-new-key"), SecureStoreError);
  EXPECT_THROW(store->read("plumo_master_key_v1"), SecureStoreError);
  EXPECT_EQ(fileText(), before);
}

TEST_F(SecureStoreChoice, WithoutASecretServiceAtStartTheFileIsTheStore) {
  ASSERT_FALSE(secretServiceAvailable());
  EXPECT_EQ(openDesktopSecureStore(dir)->read("plumo_master_key_v1"), "stored-key");
}

}  // namespace
}  // namespace plumo::app
