/*
 * Keeps declared topic levels in memory and mirrors them to one JSON file. Changes apply in memory
 * at once and signal listeners; reading and writing run on detached threads whose results return
 * to the main context. All state sits in a shared Core, so a load under way can finish after its
 * store is gone. Start load before save, because save replaces the whole file with what memory
 * holds. Process-wide tickets keep an older save from overwriting a newer one.
 */
#include "desk/study/declared_coverage.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "app/platform/preferences.h"
#include "base/async/main_context.h"

namespace plumo::desk {
namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

namespace {

// Decimal keys only, the whole text, within 64 bits ("+1", " 1" and "1e3" are no keys).
std::optional<int64_t> keyOf(const std::string& key) {
  // Stopping before the end rejects text such as "12x", and a value beyond 64 bits gives an error
  // code. A minus sign and leading zeros are accepted, so "7" and "007" name the same key.
  int64_t v = 0;
  const char* end = key.data() + key.size();
  auto [ptr, ec] = std::from_chars(key.data(), end, v);
  if (ec != std::errc() || ptr != end || key.empty()) return std::nullopt;
  return v;
}

std::optional<DeclaredLevel> levelOf(const OrderedJson& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  // The open range allows for truncation toward zero: -0.5 becomes 0 and 2.9 becomes 2, while -1
  // and 3 are refused. Written as a negation, the test also refuses NaN.
  if (!(d > -1 && d < 3)) return std::nullopt;
  return static_cast<DeclaredLevel>(static_cast<int>(d));
}

// With an error set, levels holds nothing from the file.
struct ReadOutcome {
  CourseLevels levels;
  std::optional<std::string> error;
};

ReadOutcome readFile(const std::string& path) {
  ReadOutcome out;
  try {
    std::error_code ec;
    // A missing file is an ordinary first start: empty levels and no error.
    if (!fs::exists(path, ec)) return out;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    // Malformed text throws, as does an empty file, and the catch below turns that into an error
    // string so that nothing escapes to the thread.
    out.levels = parseDeclarations(text.str());
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

// Saves of this process are written in the order they started: a write that finds a newer one
// already on disk skips its older bytes.
std::mutex& writeMutex() {
  static std::mutex m;
  return m;
}
// Shared by all stores in the process, since they write the same path.
std::atomic<uint64_t> saveTickets{0};
uint64_t lastWritten = 0;  // under writeMutex

std::optional<std::string> writeFile(const std::string& path, const std::string& bytes, uint64_t ticket) {
  std::lock_guard lock(writeMutex());
  // If saves 4 and 5 race and 5 gets the lock first, lastWritten is 5 and save 4 returns here.
  // That counts as success, because newer bytes are already in place.
  if (ticket < lastWritten) return std::nullopt;
  try {
    fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    // Permissions are narrowed only for a directory made here; an existing one keeps its own.
    if (!dir.empty() && !fs::exists(dir, ec)) {
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    app::writeFileAtomically(path, bytes, 0600);
    // Set only after the write succeeded, so a failed save doesn't make an older one that is still
    // waiting skip its bytes.
    lastWritten = ticket;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Runs `work` on its own thread and resolves on the interface thread.
template <class T>
async::Task<T> offThread(std::function<T()> work) {
  auto [task, done] = async::makePending<T>();
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    auto value = std::make_shared<T>(work());
    async::postToMainContext([done, value]() mutable { done.resolve(std::move(*value)); });
  }).detach();
  return std::move(task);
}

}  // namespace

std::string declaredCoveragePath() { return app::platformSupportDir() + "/declared_coverage.json"; }

CourseLevels parseDeclarations(const std::string& text) {
  CourseLevels levels;
  OrderedJson root = OrderedJson::parse(text);
  if (!root.is_object()) return levels;
  // Bad entries are skipped one by one, so one bad key or level doesn't cost the rest of the file.
  for (const auto& [key, value] : root.items()) {
    auto course = keyOf(key);
    if (!course || !value.is_object()) continue;
    TopicLevels topics;
    for (const auto& [topicKey, level] : value.items()) {
      auto topic = keyOf(topicKey);
      auto l = levelOf(level);
      if (topic && l) topics.put(*topic, *l);
    }
    // A course whose topics were all skipped is still stored, with no topics. When two keys give
    // the same number, the later one replaces the value and keeps the earlier position.
    levels.put(*course, std::move(topics));
  }
  return levels;
}

std::string encodeDeclarations(const CourseLevels& levels) {
  OrderedJson root = OrderedJson::object();
  // Course 12 with topic 5 at solid gives {"12":{"5":2}}, and an empty store gives {}. The ordered
  // JSON type keeps the insertion order that a later parse reads back.
  for (const auto& [course, topics] : levels) {
    OrderedJson inner = OrderedJson::object();
    for (const auto& [topic, level] : topics) inner[std::to_string(topic)] = static_cast<int>(level);
    root[std::to_string(course)] = std::move(inner);
  }
  return root.dump();
}

struct DeclaredCoverage::Core {
  struct Change {
    int64_t course, topic;
    std::optional<DeclaredLevel> level;
  };
  CourseLevels levels;
  bool loaded = false;
  bool loading = false;
  // Filled by setLevel until loaded is set, including before load is called.
  std::vector<Change> beforeLoad;  // replayed over the file's content when the read ends
  std::vector<async::Completer<void>> loadWaiters;
  std::map<int, std::function<void()>> listeners;
  int nextListener = 1;

  // Looking up the course creates it, so removing a level from an unknown course leaves an empty
  // course entry behind.
  void apply(const Change& c) {
    TopicLevels& topics = levels.at(c.course);
    if (c.level) {
      topics.put(c.topic, *c.level);
    } else {
      topics.erase(c.topic);
    }
  }
  void signal() {
    // Listeners may add or remove others while being called. The copy keeps the loop valid, the
    // lookup skips one removed during this round, and one added now waits for the next signal.
    auto copy = listeners;
    for (auto& [id, f] : copy)
      if (listeners.count(id) && f) f();
  }
};

DeclaredCoverage::DeclaredCoverage() : core_(std::make_shared<Core>()) {}
// A running load may still hold the core; with the listeners gone, its signal calls nobody.
DeclaredCoverage::~DeclaredCoverage() { core_->listeners.clear(); }

async::Task<void> DeclaredCoverage::load() {
  // The coroutine works on its own reference after suspending and doesn't touch this, so the store
  // may be destroyed during the read.
  std::shared_ptr<Core> core = core_;
  // A second call returns at once, even while the first is still reading, so its completion
  // doesn't mean the store is loaded.
  if (core->loaded || core->loading) co_return;
  core->loading = true;
  std::string path = declaredCoveragePath();
  // Named locals, not temporaries in the co_await: GCC 12 destroys those twice.
  std::function<ReadOutcome()> work = [path] { return readFile(path); };
  async::Task<ReadOutcome> reading = offThread<ReadOutcome>(std::move(work));
  ReadOutcome read = co_await std::move(reading);
  if (read.error) {
    app::printLine("[coverage] could not read declarations: " + *read.error);
    // What memory held stays; only the changes are replayed below.
    read.levels = core->levels;
    core->beforeLoad.clear();
  }
  core->levels = std::move(read.levels);
  // If the file has a topic at 1 and the student set it to 2 during the read, the replay ends at
  // 2; topics not touched keep the file's level. Replaying in order lets the last change win.
  for (const auto& c : core->beforeLoad) core->apply(c);
  core->beforeLoad.clear();
  core->loading = false;
  core->loaded = true;
  core->signal();
  // Released only after the merge, so a waiting save encodes the file's content together with the
  // early changes.
  auto waiters = std::move(core->loadWaiters);
  for (auto& w : waiters) w.resolve();
}

async::Task<void> DeclaredCoverage::save() {
  std::shared_ptr<Core> core = core_;
  if (core->loading) {
    auto [wait, done] = async::makePending<void>();
    core->loadWaiters.push_back(std::move(done));
    co_await std::move(wait);
  }
  // Bytes and ticket are taken without a suspension in between, so for one store a higher ticket
  // carries later content. An await placed between them would break that order.
  std::string bytes = encodeDeclarations(core->levels);
  core.reset();  // the write holds its bytes, not the store
  std::string path = declaredCoveragePath();
  uint64_t ticket = ++saveTickets;
  std::function<std::optional<std::string>()> work = [path, bytes = std::move(bytes), ticket] {
    return writeFile(path, bytes, ticket);
  };
  async::Task<std::optional<std::string>> writing = offThread<std::optional<std::string>>(std::move(work));
  std::optional<std::string> failure = co_await std::move(writing);
  if (failure) app::printLine("[coverage] could not write declarations: " + *failure);
}

void DeclaredCoverage::setLevel(int64_t courseId, int64_t topicId, std::optional<DeclaredLevel> level) {
  Core::Change change{courseId, topicId, level};
  core_->apply(change);
  // Already applied above for immediate display, but the load will replace the levels, so the
  // change is also logged for replay.
  if (!core_->loaded) core_->beforeLoad.push_back(change);
  core_->signal();
}

int DeclaredCoverage::markedCount(int64_t courseId) const {
  const TopicLevels* topics = core_->levels.find(courseId);
  // Counts entries, including those declared as not started.
  return topics ? static_cast<int>(topics->size()) : 0;
}

std::vector<std::pair<int64_t, int>> DeclaredCoverage::seedFor(int64_t courseId) const {
  std::vector<std::pair<int64_t, int>> seed;
  if (const TopicLevels* topics = core_->levels.find(courseId)) {
    for (const auto& [topic, level] : *topics) seed.emplace_back(topic, static_cast<int>(level));
  }
  return seed;
}

std::optional<DeclaredLevel> DeclaredCoverage::levelOf(int64_t courseId, int64_t topicId) const {
  const TopicLevels* topics = core_->levels.find(courseId);
  const DeclaredLevel* level = topics ? topics->find(topicId) : nullptr;
  // None means nothing was declared, which differs from a declared notStarted.
  return level ? std::optional<DeclaredLevel>(*level) : std::nullopt;
}

// This refers to the live store: load replaces its content and setLevel may move entries, so don't
// keep iterators or entry pointers across either.
const CourseLevels& DeclaredCoverage::levels() const { return core_->levels; }
bool DeclaredCoverage::loaded() const { return core_->loaded; }

int DeclaredCoverage::addListener(std::function<void()> listener) {
  // Ids start at 1 and count up; removing a listener doesn't free its id for another. As the map
  // is sorted by id, listeners are called in the order they were added.
  int id = core_->nextListener++;
  core_->listeners[id] = std::move(listener);
  return id;
}
void DeclaredCoverage::removeListener(int id) { core_->listeners.erase(id); }

}  // namespace plumo::desk
