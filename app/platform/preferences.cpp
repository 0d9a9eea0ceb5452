#include "app/platform/preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "app/platform/data_dir.h"

namespace plumo::app {
namespace {

std::string& prefixSlot() {
  static std::string prefix;
  return prefix;
}

std::string& pathSlot() {
  static std::string path;
  return path;
}

std::unique_ptr<Preferences>& instanceSlot() {
  static std::unique_ptr<Preferences> instance;
  return instance;
}

void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(dir);
  std::string tmp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkstemp(tmp.data());
  if (fd < 0) fail("cannot create a temporary file beside", path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      fail("cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    fail("cannot flush", path);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    fail("cannot replace", path);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void Preferences::setPrefix(const std::string& prefix) {
  if (instanceSlot()) throw std::logic_error("setPrefix cannot be called after getInstance");
  prefixSlot() = prefix;
}

void Preferences::setFilePath(const std::string& path) {
  if (instanceSlot()) throw std::logic_error("setFilePath cannot be called after getInstance");
  pathSlot() = path;
}

Preferences& Preferences::instance() {
  auto& slot = instanceSlot();
  if (!slot) slot.reset(new Preferences(pathSlot().empty() ? preferencesPath() : pathSlot(), prefixSlot()));
  return *slot;
}

void Preferences::resetForTests() {
  instanceSlot().reset();
  prefixSlot().clear();
  pathSlot().clear();
}

Preferences::Preferences(std::string path, std::string prefix) : path_(std::move(path)), prefix_(std::move(prefix)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  // A damaged file is kept aside rather than overwritten silently on the next save.
  auto parsed = nlohmann::json::parse(ss.str(), nullptr, false);
  if (parsed.is_object()) {
    values_ = std::move(parsed);
  } else {
    std::error_code ec;
    std::filesystem::rename(path_, path_ + ".damaged", ec);
  }
}

const nlohmann::json* Preferences::find(const std::string& key) const {
  auto it = values_.find(prefix_ + key);
  return it == values_.end() ? nullptr : &*it;
}

std::optional<int64_t> Preferences::getInt(const std::string& key) const {
  auto* v = find(key);
  if (v && v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<double> Preferences::getDouble(const std::string& key) const {
  auto* v = find(key);
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

std::optional<bool> Preferences::getBool(const std::string& key) const {
  auto* v = find(key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto* v = find(key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::vector<std::string>> Preferences::getStringList(const std::string& key) const {
  auto* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

void Preferences::put(const std::string& key, nlohmann::json value) {
  nlohmann::json before = values_;
  values_[prefix_ + key] = std::move(value);
  try {
    save();
  } catch (...) {
    values_ = std::move(before);  // memory and file stay in step
    throw;
  }
}

void Preferences::setInt(const std::string& key, int64_t v) { put(key, v); }
void Preferences::setDouble(const std::string& key, double v) { put(key, v); }
void Preferences::setBool(const std::string& key, bool v) { put(key, v); }
void Preferences::setString(const std::string& key, const std::string& v) { put(key, v); }
void Preferences::setStringList(const std::string& key, const std::vector<std::string>& v) { put(key, v); }

void Preferences::remove(const std::string& key) {
  if (values_.erase(prefix_ + key) > 0) save();
}

void Preferences::clear() {
  bool changed = false;
  for (auto it = values_.begin(); it != values_.end();) {
    if (it.key().rfind(prefix_, 0) == 0) {
      it = values_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) save();
}

std::vector<std::string> Preferences::keys() const {
  std::vector<std::string> out;
  for (auto it = values_.begin(); it != values_.end(); ++it)
    if (it.key().rfind(prefix_, 0) == 0) out.push_back(it.key().substr(prefix_.size()));
  return out;  // nlohmann::json objects iterate in sorted key order
}

void Preferences::save() const { writeFileAtomically(path_, values_.dump(2)); }

}  // namespace plumo::app
