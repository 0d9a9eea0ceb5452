/*
 * Works out the app's folders from the environment and reads, writes and lists files in them.
 * Paths are computed afresh on each call and nothing is cached here, so a changed variable takes
 * effect on the next call. resolveDataDir and preferencesPath both build on dataDirPath, but of
 * these only resolveDataDir creates the folder. The four write and append functions share one
 * helper that makes parent folders and throws on failure, while the lookups answer a missing item
 * with none, false or an empty list.
 */
#include "app/platform/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/platform/platform_utils.h"
#include "base/text/trim.h"

namespace plumo::app {
namespace fs = std::filesystem;
namespace {

std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void ensureParent(const std::string& path) {
  fs::path p(path);
  // A bare file name has no parent, and create_directories would fail on an empty path.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
}

void writeWhole(const std::string& path, const char* data, size_t n, std::ios::openmode mode, bool flush) {
  ensureParent(path);
  std::ofstream out(path, std::ios::binary | mode);
  if (!out) throw std::runtime_error("cannot open " + path);
  out.write(data, static_cast<std::streamsize>(n));
  // Flushing hands the buffered bytes to the system before the last check, so a full disk is
  // reported here instead of passing unnoticed when the stream closes.
  if (flush) out.flush();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// HOME, else USERPROFILE, else the account's own entry; only an absolute path counts, so the
// files never land wherever the process happened to be started.
std::string homeDir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    // An empty value fails this test too, its first character being the terminator, and the next
    // source is tried.
    if (v != nullptr && v[0] == '/') return v;
  }
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // found stays null when the user has no entry, even though the call returns 0. pw_dir points
  // into buf, so it has to be copied into the returned string before buf is destroyed.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  throw std::runtime_error("no home directory: set HOME or PLUMO_DATA_DIR");
}

std::string defaultDataDir() { return homeDir() + "/.config/plumo_shell"; }

}  // namespace

std::optional<std::string> dataDirOverride() {
  const char* v = std::getenv("PLUMO_DATA_DIR");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string dataDirPath() { return dataDirOverride().value_or(defaultDataDir()); }

std::string resolveDataDir() {
  std::string dir = dataDirPath();
  std::error_code ec;
  // Tested first so that a plain file in the way gets its own message. Any error from these tests
  // is overwritten by create_directories, whose result alone decides below.
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) throw std::runtime_error("not a folder: " + dir);
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("could not create the folder " + dir + ": " + ec.message());
  return dir;
}

bool claimFreshInstall(const std::string& dataDir) {
  fs::path marker = fs::path(dataDir) / ".plumo_initialized";
  std::error_code ec;
  if (fs::exists(marker, ec)) return false;
  // Only the marker's existence is ever tested, so opening and closing an empty file is enough; a
  // failed open turns into false.
  return static_cast<bool>(std::ofstream(marker, std::ios::binary));
}

std::string resolveLibraryDir(const std::string& dataDir, const std::optional<std::string>& chosen) {
  if (!chosen || chosen->empty()) return dataDir;
  std::error_code ec;
  // With the error code passed in, a chosen folder that has vanished or cannot be examined leads
  // back to dataDir and not to an exception.
  return fs::is_directory(*chosen, ec) && !ec ? *chosen : dataDir;
}

std::string preferencesPath() {
  return (fs::path(dataDirPath()) / "preferences.json").string();
}

std::optional<std::vector<uint8_t>> readNotebookBytes(const std::string& path) { return readFileBytes(path); }

bool modelDirExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<std::string> geminiApiKey() {
  const char* v = std::getenv("GEMINI_API_KEY");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

void writeFileString(const std::string& path, const std::string& text) {
  writeWhole(path, text.data(), text.size(), std::ios::trunc, true);
}
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  writeWhole(path, reinterpret_cast<const char*>(bytes.data()), bytes.size(), std::ios::trunc, true);
}
void appendFileString(const std::string& path, const std::string& text) {
  writeWhole(path, text.data(), text.size(), std::ios::app, false);
}
void appendFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  writeWhole(path, reinterpret_cast<const char*>(bytes.data()), bytes.size(), std::ios::app, false);
}

std::optional<std::string> readFileString(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  // For an empty file this sets failbit on ss, as nothing was inserted, but str() still returns
  // "". The caller can therefore tell an empty file from one that could not be opened, which gives
  // none.
  ss << in.rdbuf();
  return ss.str();
}

void deleteFile(const std::string& path) {
  // Taking the error code keeps remove from throwing; a missing file and a failed removal both
  // pass silently.
  std::error_code ec;
  fs::remove(path, ec);
}

std::vector<std::string> listDirFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened leaves ec set and gives an empty list.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string p = it->path().string();
    // The size test must come before the subtraction, which would wrap for a path under five
    // characters and make compare throw.
    if (it->is_regular_file(ec) && p.size() >= 5 && p.compare(p.size() - 5, 5, ".json") == 0) out.push_back(p);
  }
  // Directory order is unspecified, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> envVar() {
  const char* v = std::getenv("PLUMO_WAKE_RECORD");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool channelShown(const std::string& channel) {
  std::string ch = lower(plumo::trimmed(channel));
  return !ch.empty() && ch != "stable" && ch != "release";
}

// Each part is trimmed before use: an empty version with build "57" and channel "Release" gives
// "unknown (57)", and an empty build leaves out the brackets.
std::string formatVersionLabel(const std::string& version, const std::string& build, const std::string& channel) {
  std::string v = plumo::trimmed(version);
  if (v.empty()) v = "unknown";
  if (channelShown(channel)) v += "." + lower(plumo::trimmed(channel));
  std::string b = plumo::trimmed(build);
  if (!b.empty()) v += " (" + b + ")";
  return v;
}

}  // namespace plumo::app
