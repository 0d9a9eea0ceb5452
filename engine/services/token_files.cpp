/*
 * Keeps sign-in tokens in one-field JSON files and reads claims out of JWTs. setDataDir has to run
 * first: until then tokenPath gives none, so loads find nothing and saves and clears do nothing. A
 * load goes from tokenPath through readPrivateFile to stringField, and account tokens are then
 * tested by token_expired. A save goes through write_private_file, which replaces the old file by
 * a rename. Decoding reads only a token's payload; the signature is not checked here.
 */
#include "engine/services/token_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/bridge/ops.h"
#include "engine/services/base64.h"
#include "engine/services/fd.h"

namespace plumo::services {
namespace {

// The path is written once, before set becomes true, and does not change afterwards. A reader that
// sees set as true can therefore use it without a lock.
struct DataDirCell {
  std::once_flag once;
  std::atomic<bool> set{false};
  std::string path;
};

DataDirCell& dataDir() {
  static DataDirCell cell;
  return cell;
}

// "/d/a" gives "/d", "/a" gives "/", and a bare "a" gives an empty string, which callers treat as
// the current directory.
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens a token file for reading without following a link; it must be a regular file. A file that
// others may read is tightened on the descriptor, and its directory made owner-only.
std::optional<std::string> readPrivateFile(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the type check then turns away.
  // O_NOFOLLOW covers only the last part of the path.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // The type and mode come from the open descriptor, so they describe the very file that is read,
  // even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // 077 covers the group and other bits: mode 0644 leaves 044 and is tightened, 0600 leaves 0. The
  // results are ignored, so a failed change does not stop the read.
  if ((st.st_mode & 077) != 0) {
    ::fchmod(fd.get(), 0600);
    std::string dir = parentOf(path);
    ::chmod(dir.empty() ? "." : dir.c_str(), 0700);
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// The string under `key` of a JSON object text, or none (the file then stays).
std::optional<std::string> stringField(const std::string& text, const char* key) {
  // With exceptions turned off, bad text yields a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> loadField(const char* file, const char* key) {
  auto path = tokenPath(file);
  if (!path) return std::nullopt;
  auto text = readPrivateFile(*path);
  if (!text) return std::nullopt;
  return stringField(*text, key);
}

// The result is ignored, so a file that is already gone is no error.
void removeFile(const char* file) {
  if (auto path = tokenPath(file)) ::unlink(path->c_str());
}

std::string jsonWithOne(const char* key, const std::string& value) {
  nlohmann::json j = nlohmann::json::object();
  j[key] = value;
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The payload part of a compact JWS: after the first "." up to the next one.
std::optional<nlohmann::json> payloadOf(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(dot + 1);
  // "a.b.c" gives "b", and so does "a.b", because a missing second dot takes the rest of the text.
  auto bytes = base64urlDecode(rest.substr(0, rest.find('.')));
  if (!bytes) return std::nullopt;
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// Claims that are not an object, a missing key and a value that is not a string all give the
// fallback.
std::string textClaim(const nlohmann::json& claims, const char* key, const char* fallback) {
  if (!claims.is_object()) return fallback;
  auto it = claims.find(key);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

}  // namespace

// Only the first call counts; a later one with another directory is silently ignored.
void setDataDir(const std::string& dir) {
  auto& cell = dataDir();
  std::call_once(cell.once, [&] {
    cell.path = dir;
    cell.set.store(true, std::memory_order_release);
  });
}

// An empty directory gives the bare file name, relative to the working directory.
std::optional<std::string> tokenPath(const char* file) {
  auto& cell = dataDir();
  if (!cell.set.load(std::memory_order_acquire)) return std::nullopt;
  const std::string& dir = cell.path;
  if (dir.empty()) return std::string(file);
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

// Returns "" or the system's error text. The bytes go to a temporary file in the same directory,
// because a rename cannot cross file systems; readers see either the old file or the complete new
// one.
std::string write_private_file(const std::string& path, std::string_view bytes) {
  std::string dir = parentOf(path);
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    // The parent becomes owner-only on each save, so the path should not lie in a directory that
    // others need to use.
    if (::chmod(dir.c_str(), 0700) != 0) return std::strerror(errno);
  }
  std::string name = path.substr(dir.empty() ? 0 : path.rfind('/') + 1);
  // "/d/token" gives "/d/.token.XXXXXX". mkostemp overwrites the X's in this string, so the rename
  // and unlink below use the real name.
  std::string temp = (dir.empty() ? "" : (dir == "/" ? "/" : dir + "/")) + "." + name + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // O_EXCL, mode 0600
  if (!fd) return std::strerror(errno);
  std::string err;
  // The chain stops at the first failure, so errno still belongs to that step when it is read.
  if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0)
    err = std::strerror(errno);
  // Skipped after an earlier error, in which case the UniqueFd still holds the descriptor and
  // closes it.
  if (err.empty() && ::close(fd.release()) != 0) err = std::strerror(errno);
  if (err.empty() && ::rename(temp.c_str(), path.c_str()) != 0) err = std::strerror(errno);
  if (!err.empty()) {
    ::unlink(temp.c_str());
    return err;
  }
  syncDirectory(dir);
  return {};
}

// Whatever cannot be read counts as expired: no payload, no "exp", or an "exp" that is not an
// integer, such as 1.5. A token whose "exp" equals the current second has expired too.
bool token_expired(std::string_view token) {
  auto claims = payloadOf(token);
  if (!claims || !claims->is_object()) return true;
  auto it = claims->find("exp");
  if (it == claims->end()) return true;
  int64_t exp;
  if (it->is_number_unsigned()) {
    // A value beyond the signed range would turn negative in the cast, so it is answered here.
    if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return true;
    exp = static_cast<int64_t>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    exp = it->get<int64_t>();
  } else {
    return true;
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0.
  int64_t now = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return exp <= now;
}

// None means that the payload could not be decoded. A payload that is JSON but not an object still
// gives a result, with empty texts and "anon".
std::optional<bridge::UserInfoDto> auth_decode_jwt(std::string_view token) {
  if (token.find('.') == std::string_view::npos) return std::nullopt;
  auto claims = payloadOf(token);
  if (!claims) return std::nullopt;
  return bridge::UserInfoDto{textClaim(*claims, "sub", ""), textClaim(*claims, "name", ""),
                             textClaim(*claims, "provider", "anon")};
}

std::optional<std::string> loadAccountToken(const char* file) {
  auto token = loadField(file, "token");
  if (!token) return std::nullopt;
  if (token_expired(*token)) {
    // Only an expired token's file is deleted; one without a usable "token" field stays in place.
    removeFile(file);
    return std::nullopt;
  }
  return token;
}

// A failed write is dropped, so the caller does not learn that the token was not stored.
void saveAccountToken(const char* file, const std::string& token) {
  if (auto path = tokenPath(file)) write_private_file(*path, jsonWithOne("token", token));
}

std::optional<std::string> load_google_refresh() { return loadField(kGoogleRefreshFile, "refresh_token"); }

void save_google_refresh(const std::string& token) {
  // An empty token leaves the stored one in place.
  if (token.empty()) return;
  if (auto path = tokenPath(kGoogleRefreshFile)) write_private_file(*path, jsonWithOne("refresh_token", token));
}

}  // namespace plumo::services

namespace plumo::bridge::ops {

using namespace plumo::services;

Outcome<void> auth_set_data_dir(Text dir) {
  setDataDir(dir);
  return {};
}
Outcome<std::optional<Text>> auth_load_token() { return loadAccountToken(kTokenFile); }
Outcome<std::optional<Text>> auth_load_drema_token() { return loadAccountToken(kDremaTokenFile); }
Outcome<void> auth_save_token(Text token) {
  saveAccountToken(kTokenFile, token);
  return {};
}
Outcome<void> auth_save_drema_token(Text token) {
  saveAccountToken(kDremaTokenFile, token);
  return {};
}
Outcome<void> auth_clear_token() {
  // Clears all three files, while auth_clear_drema_token leaves the other two.
  for (const char* f : {kTokenFile, kGoogleRefreshFile, kDremaTokenFile}) removeFile(f);
  return {};
}
Outcome<void> auth_clear_drema_token() {
  removeFile(kDremaTokenFile);
  return {};
}
// The services:: prefix is needed: the bare name would find this function first.
Outcome<std::optional<UserInfoDto>> auth_decode_jwt(Text token) { return services::auth_decode_jwt(token); }

}  // namespace plumo::bridge::ops
