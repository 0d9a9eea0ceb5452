/*
 * Keeps the list of conversations and stores it as one JSON document, with separate files for each
 * thread's board, voice clips and pictures. The active thread's messages live in state_.chat;
 * snapshot() copies them back into the thread, so it has to run before activeId moves to another
 * one. When a turn is over, closeTurn() joins the recorded board to the thread's earlier one, adds
 * a card to the chat and writes the board. Changes reach the document through scheduleSave() and
 * save(), while load() reads it once, turns to the backup if needed, and ends with an active
 * thread.
 */
#include "tutor/chat/chat_threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>

#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"

namespace plumo::app {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kMic = "\xF0\x9F\x8E\xA4";  // "🎤"
// Once this many pictures are held, pictureBytes() drops the one added first.
constexpr int kPictureCacheSize = 6;

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first microphone mark removed, trimmed, white-space runs made one blank.
std::string cleaned(const std::string& in) {
  std::string s = in;
  if (auto at = s.find(kMic); at != std::string::npos) s.erase(at, std::string_view(kMic).size());
  std::string out;
  bool gap = false;
  // A blank is written only when a visible character follows it, which trims both ends: "  a \n b
  // " becomes "a b".
  for (unsigned char c : s) {
    if (isBlank(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += static_cast<char>(c);
  }
  return out;
}

// Code points of UTF-8 text.
size_t characters(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx, so counting the other bytes counts characters:
  // "é" takes two bytes and counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Cuts just before the byte that starts the next character, so a multi-byte character is not
// split. Text of count characters or fewer comes back whole.
std::string firstCharacters(const std::string& s, size_t count) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == count) return s.substr(0, i);
      ++n;
    }
  }
  return s;
}

// The whole text must be the greeting, apart from blanks and punctuation after it: "Hi!!" matches,
// "hi, what is a prime" does not.
bool isGreeting(const std::string& s) {
  static const std::regex opener(R"(^(hi|hey|hello|yo|hai|ok|okay|vanakkam|namaste|vanakam)\b[\s!?.,]*$)",
                                 std::regex::icase | std::regex::ECMAScript);
  return std::regex_match(s, opener);
}

// A missing key and an explicit null both give nullptr, so the readers below treat them alike. The
// result points into j and is valid only as long as j is.
const json* member(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

// Neither fromJson() nor readDocument() catches this, so one mistyped value gives up the whole
// document, whereas a missing one merely takes its default.
[[noreturn]] void wrongType(const char* key) {
  throw ChatFormatError(std::string("\"") + key + "\" has the wrong type");
}

std::optional<std::string> textOf(const json& j, const char* key) {
  const json* v = member(j, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) wrongType(key);
  return v->get<std::string>();
}

std::optional<double> numberOf(const json& j, const char* key) {
  const json* v = member(j, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) wrongType(key);
  return v->get<double>();
}

// A missing time, or a string in another form, becomes now; a value that is not a string throws.
double timeOf(const json& j, const char* key, double now) {
  auto t = textOf(j, key);
  if (!t) return now;
  return parseChatLocalTime(*t).value_or(now);
}

int wholeOf(const json& j, const char* key) {
  auto v = numberOf(j, key);
  if (!v || !std::isfinite(*v)) return 0;
  // Clamped before the cast because converting a double outside int's range is undefined.
  // Fractions are cut toward zero: 3.9 gives 3.
  return static_cast<int>(std::trunc(std::clamp(*v, -2e9, 2e9)));
}

// snapshot() finds changes with this comparison. A field added to ChatMessage must be added here
// too, or a change to that field alone goes unnoticed.
bool sameMessage(const ChatMessage& a, const ChatMessage& b) {
  return a.text == b.text && a.isUser == b.isUser && a.at == b.at && a.captions == b.captions &&
         a.boardFromMs == b.boardFromMs && a.boardToMs == b.boardToMs && a.clipFrom == b.clipFrom &&
         a.clipTo == b.clipTo && a.inkFile == b.inkFile && a.isAttachment == b.isAttachment &&
         a.boardStartMs == b.boardStartMs;
}

std::string decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::optional<std::vector<uint8_t>> readIfPresent(const std::string& file) {
  std::error_code ec;
  // The error_code form makes a missing or unreachable path read as absent instead of throwing.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return readFileBytes(file);
}

std::string asText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// ---- dates, ids, names ----

std::string chatLocalTime(double epochMs) {
  auto us = static_cast<int64_t>(std::llround(epochMs * 1000.0));
  int64_t secs = us / 1'000'000;
  int64_t frac = us % 1'000'000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives secs 0 and frac
  // -1000, corrected to secs -1 and frac 999000.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac / 1000));
  // Microseconds are added only when there are any: a fraction of 1500 µs prints as .001500, one
  // of 1000 µs as .001.
  if (frac % 1000 != 0) std::snprintf(buf + n, sizeof buf - n, "%03d", static_cast<int>(frac % 1000));
  return buf;
}

std::optional<double> parseChatLocalTime(const std::string& text) {
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // Lets mktime work out whether daylight saving applied at that local time.
  tm.tm_isdst = -1;
  // The pattern only counts digits, and mktime would roll hour 25 over into the next day instead
  // of refusing it.
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  double ms = static_cast<double>(t) * 1000.0;
  if (m[7].matched) {
    std::string f = m[7].str();
    // Filled up on the right, the digits become microseconds: "5" turns into 500000, which adds
    // 500 ms.
    f.resize(6, '0');
    ms += std::stoi(f) / 1000.0;
  }
  return ms;
}

std::string base36(uint64_t v) {
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // The body runs at least once, so 0 gives "0" and not an empty string; 36 gives "10". The digits
  // used are exactly those isChatThreadId() accepts.
  do {
    out.insert(out.begin(), digits[v % 36]);
    v /= 36;
  } while (v != 0);
  return out;
}

bool isChatThreadId(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

// Names read from stored documents are joined to the store's directory. A slash or ".." could lead
// out of it, and a NUL would cut the path short in system calls.
bool isChatFileName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// ---- one thread ----

std::string ChatThread::titleFrom(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> candidates;
  for (const auto& m : messages) {
    if (!m.isUser) continue;
    std::string c = cleaned(m.text);
    if (!c.empty()) candidates.push_back(std::move(c));
  }
  if (candidates.empty()) return "New conversation";
  // The first message is only the fallback; the first one with at least four characters that is no
  // greeting wins. "hi", "ok", "fractions help" gives "fractions help".
  std::string chosen = candidates.front();
  for (const auto& c : candidates)
    if (characters(c) >= 4 && !isGreeting(c)) {
      chosen = c;
      break;
    }
  if (characters(chosen) <= 48) return chosen;
  // 47 characters and the ellipsis make 48, the longest title that is kept uncut above.
  return firstCharacters(chosen, 47) + "\xE2\x80\xA6";
}

// Goes from the newest message back and takes the tutor's latest words. Failing that it uses the
// newest board card's text, and then the student's latest words.
std::string ChatThread::previewFrom(const std::vector<ChatMessage>& messages) {
  std::optional<std::string> card;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->isUser) continue;
    // A board end time is what marks a message as a board card.
    if (it->boardToMs) {
      if (!card) card = cleaned(it->text);
      continue;
    }
    std::string t = cleaned(it->captions.empty() ? it->text : it->captions.back());
    if (!t.empty()) return t;
  }
  if (card && !card->empty()) return *card;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->isUser) continue;
    std::string t = cleaned(it->text);
    if (!t.empty()) return t;
  }
  return "";
}

ordered_json ChatThread::toJson() const {
  ordered_json list = ordered_json::array();
  for (const auto& m : messages) {
    ordered_json o;
    o["text"] = m.text;
    o["isUser"] = m.isUser;
    o["at"] = chatLocalTime(m.at);
    // The board and clip keys are written for cards only; fromJson() gives other messages no board
    // times and zero clip indices.
    if (m.boardToMs) {
      o["boardFrom"] = m.boardFromMs ? ordered_json(*m.boardFromMs) : ordered_json(nullptr);
      o["boardTo"] = *m.boardToMs;
      o["clipFrom"] = m.clipFrom;
      o["clipTo"] = m.clipTo;
      // where the card's session starts on a board continued over several sessions
      if (m.boardStartMs > 0) o["boardStart"] = m.boardStartMs;
    }
    if (m.inkFile) o["ink"] = *m.inkFile;
    if (m.isAttachment) o["attach"] = true;
    list.push_back(std::move(o));
  }
  ordered_json j;
  j["id"] = id;
  j["title"] = title;
  j["updatedAt"] = chatLocalTime(updatedAt);
  j["messages"] = std::move(list);
  return j;
}

// None means the entry has no usable id and the caller should pass over it. Messages without a
// text string are dropped one at a time, and the rest of the thread is kept.
std::optional<ChatThread> ChatThread::fromJson(const json& j, double now) {
  const json* idValue = member(j, "id");
  if (idValue == nullptr) return std::nullopt;
  if (!idValue->is_string()) wrongType("id");
  ChatThread t;
  t.id = idValue->get<std::string>();
  // The id names the thread's files: anything but digits and letters is refused.
  if (!isChatThreadId(t.id)) return std::nullopt;
  t.title = textOf(j, "title").value_or("Conversation");
  t.updatedAt = timeOf(j, "updatedAt", now);
  if (const json* list = member(j, "messages")) {
    if (!list->is_array()) wrongType("messages");
    for (const auto& e : *list) {
      if (!e.is_object()) continue;
      auto text = e.find("text");
      if (text == e.end() || !text->is_string()) continue;
      ChatMessage m;
      m.text = text->get<std::string>();
      auto user = e.find("isUser");
      // A flag that is missing or not a boolean reads as false here instead of throwing.
      m.isUser = user != e.end() && user->is_boolean() && user->get<bool>();
      m.at = timeOf(e, "at", now);
      m.boardFromMs = numberOf(e, "boardFrom");
      m.boardToMs = numberOf(e, "boardTo");
      m.clipFrom = wholeOf(e, "clipFrom");
      m.clipTo = wholeOf(e, "clipTo");
      m.boardStartMs = numberOf(e, "boardStart").value_or(0);
      m.inkFile = textOf(e, "ink");
      auto attach = e.find("attach");
      m.isAttachment = attach != e.end() && attach->is_boolean() && attach->get<bool>();
      t.messages.push_back(std::move(m));
    }
  }
  return t;
}

// ---- the store ----

ChatThreads::ChatThreads(AppState& state) : state_(state), saveTimer_(state.scheduler()) {
  try {
    dir = resolveSupportDir();
  } catch (const std::exception& e) {
    printLine(std::string("[chat] no support directory: ") + e.what());
    dir = platformSupportDir();
  }
  state_.onTurnOver = life_.bind([this] { onTurnOver(); });
  // Recorded so that dispose() can tell whether the hook is still this store's.
  state_.onTurnOverOwner = this;
}

ChatThreads::~ChatThreads() { dispose(); }

int ChatThreads::addListener(std::function<void()> l) {
  listeners_.emplace(nextListener_, std::move(l));
  return nextListener_++;
}

void ChatThreads::removeListener(int token) { listeners_.erase(token); }

void ChatThreads::notify() {
  // Runs over a copy, so a listener may add or remove listeners while it is being called. One
  // removed during the round is still called in that round.
  auto snapshot = listeners_;
  for (auto& [token, l] : snapshot) l();
}

uint64_t ChatThreads::nowMicros() const {
  // Ids come from this; two made in the same microsecond must still differ.
  auto us = static_cast<uint64_t>(std::llround(state_.nowMillis() * 1000.0));
  // If the last stamp was 1000 and the clock says 1000 or less, the result is 1001, so stamps keep
  // rising even when the clock is set back.
  lastStamp_ = std::max(us, lastStamp_ + 1);
  return lastStamp_;
}

// Gives nullptr when activeId is unset or names a thread that is not in the list. The pointer
// leads into threads, so do not keep it across additions or removals.
ChatThread* ChatThreads::active() {
  if (!activeId) return nullptr;
  for (auto& t : threads)
    if (t.id == *activeId) return &t;
  return nullptr;
}

std::vector<const ChatThread*> ChatThreads::ordered() const {
  std::vector<const ChatThread*> out;
  for (const auto& t : threads) out.push_back(&t);
  // Newest first; the stable sort leaves threads with equal times in list order.
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->updatedAt > b->updatedAt; });
  return out;
}

void ChatThreads::snapshot() {
  ChatThread* t = active();
  if (t == nullptr) return;
  const auto& live = state_.chat;
  // Same count is not enough: a turn's fold and its card keep the count and change the list.
  bool same = t->messages.size() == live.size() &&
              std::equal(live.begin(), live.end(), t->messages.begin(), sameMessage);
  if (same) return;
  // Taken before the messages are replaced. Only a change in number moves updatedAt, so editing an
  // existing message does not lift the thread to the top of ordered().
  const bool countChanged = t->messages.size() != live.size();
  t->messages = live;
  t->title = ChatThread::titleFrom(t->messages);
  if (!t->messages.empty() && countChanged) t->updatedAt = state_.nowMillis();
}

void ChatThreads::scheduleSave() {
  saveTimer_.start(async::Millis(2000), life_.bind([this] { detach(save()); }));
}

async::Task<void> ChatThreads::save() {
  // A save called directly also covers what the timer was waiting to write.
  saveTimer_.cancel();
  snapshot();
  ordered_json doc;
  doc["activeId"] = activeId ? ordered_json(*activeId) : ordered_json(nullptr);
  ordered_json list = ordered_json::array();
  for (const auto& t : threads) list.push_back(t.toJson());
  doc["threads"] = std::move(list);
  // By default dump() throws on invalid UTF-8, and this call stands outside the try block; with
  // replace, bad bytes become the replacement character.
  const std::string text = doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  // Writes are synchronous on the UI thread, so saves never overlap and the one begun at the
  // shell's disposal is on disk before exit.
  try {
    const std::string main = path(kDocument);
    // The document being replaced was written whole (or read whole): it becomes the backup.
    if (::access(main.c_str(), F_OK) == 0) {
      // link() refuses a name that exists, so the link is made under a temporary name and renamed
      // over the old backup in one step. The main document stays in place meanwhile. This relies
      // on writeFileAtomically() replacing the file and not rewriting it in place, since both
      // names share the same content until then.
      const std::string tmp = path(std::string(kBackup) + ".link");
      ::unlink(tmp.c_str());
      if (::link(main.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), path(kBackup).c_str()) != 0)
        ::unlink(tmp.c_str());
    }
    writeFileAtomically(main, text);
  } catch (const std::exception& e) {
    printLine(std::string("[chat] could not write threads: ") + e.what());
    co_return;
  }
  printLine("[chat] save: " + std::to_string(threads.size()) + " threads, " + std::to_string(text.size()) + " chars");
  // Files are deleted only once a document without their thread has been written. After a failed
  // write the function has already returned, and the ids wait for the next save.
  if (!removedIds_.empty()) {
    auto ids = std::move(removedIds_);
    removedIds_.clear();
    for (const auto& id : ids)
      if (std::none_of(threads.begin(), threads.end(), [&](const ChatThread& t) { return t.id == id; }))
        deleteThreadFiles(id);
  }
  co_return;
}

void ChatThreads::deleteThreadFiles(const std::string& id) {
  if (!isChatThreadId(id)) return;
  std::error_code ec;
  fs::remove(path("chat_board_" + id + ".json"), ec);
  // The underscore after the id matters: without it, removing thread "ab" would also match the
  // files of thread "abc".
  const std::string prefixes[] = {"chat_clip_" + id + "_", "chat_photo_" + id + "_", "chat_ink_" + id + "_"};
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    for (const auto& p : prefixes)
      if (name.rfind(p, 0) == 0) {
        fs::remove(entry.path(), ec);
        break;
      }
  }
}

// Adds the stored threads to the list. It returns false when there is no thread list and throws
// when the text is not JSON or a value has the wrong type; load() turns to the backup in both
// cases.
bool ChatThreads::readDocument(const std::string& text) {
  const double now = state_.nowMillis();
  // Parsing without exceptions yields a discarded value on bad input, which the next line turns
  // into the store's own error.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw ChatFormatError("not JSON");
  if (!doc.is_object() || !doc.contains("threads") || !doc["threads"].is_array()) {
    printLine("[chat] load: stored document has no thread list");
    return false;
  }
  const auto& list = doc["threads"];
  int unreadable = 0;
  for (const auto& e : list) {
    std::optional<ChatThread> t;
    // An entry that is no object or has no usable id is counted and left out, and the other
    // threads still load.
    if (e.is_object()) t = ChatThread::fromJson(e, now);
    if (t) threads.push_back(std::move(*t));
    else ++unreadable;
  }
  const json* a = member(doc, "activeId");
  if (a != nullptr && !a->is_string()) wrongType("activeId");
  activeId = a ? std::optional<std::string>(a->get<std::string>()) : std::nullopt;
  std::string line = "[chat] load: " + std::to_string(threads.size()) + " of " + std::to_string(list.size()) + " threads";
  if (unreadable > 0) line += " (" + std::to_string(unreadable) + " unreadable)";
  printLine(line + ", active=" + activeId.value_or("null"));
  return true;
}

async::Task<void> ChatThreads::load() {
  if (loaded_) co_return;
  // Set before anything is read: a second run would append the stored threads to the list again.
  loaded_ = true;
  const std::string main = path(kDocument);
  auto bytes = readIfPresent(main);
  if (bytes) printLine("[chat] load: " + std::to_string(bytes->size()) + " chars (web=false, opfs=false)");
  else printLine("[chat] load: nothing stored (web=false, opfs=false)");
  bool good = false;
  if (bytes) {
    try {
      good = readDocument(asText(*bytes));
    } catch (const std::exception& e) {
      printLine(std::string("[chat] could not read threads: ") + e.what());
      // readDocument() appends as it goes, so a throw half-way leaves threads behind, and the
      // backup's copies would be added to them.
      threads.clear();
      activeId.reset();
    }
    if (!good) {
      // Kept aside for a person to look at; the next save must not replace it unseen.
      const std::string aside = main + ".unreadable-" + std::to_string(nowMicros());
      if (::rename(main.c_str(), aside.c_str()) == 0) printLine("[chat] load: unreadable document moved to " + aside);
    }
  }
  if (!good) {
    // Also tried when there was no main document at all.
    if (auto backup = readIfPresent(path(kBackup))) {
      printLine("[chat] load: reading the backup");
      try {
        readDocument(asText(*backup));
      } catch (const std::exception& e) {
        printLine(std::string("[chat] could not read threads: ") + e.what());
        activeId.reset();
      }
    }
  }
  // The stored id may be absent or name a thread that could not be read; a fresh conversation is
  // opened then.
  if (ChatThread* t = active()) restoreLive(*t);
  else openFresh();
  notify();
}

void ChatThreads::endSession() {
  if (state_.ruvoConnected) state_.ruvoDisconnect();
  state_.endChatBoardRecording();
  // With the key cleared, closeTurn() works out its base board anew for the next recording.
  recordingKey_.reset();
}

void ChatThreads::restoreLive(ChatThread& t) {
  // Set before loadBoard(), which may call notify(): listeners then already see this thread's
  // messages.
  state_.chat = t.messages;
  loadBoard(t);
}

// Ending the session and notifying are left to the callers.
void ChatThreads::openFresh() {
  ChatThread t;
  t.id = base36(nowMicros());
  t.title = "New conversation";
  t.updatedAt = state_.nowMillis();
  threads.push_back(std::move(t));
  activeId = threads.back().id;
  state_.chat.clear();
}

void ChatThreads::startNew() {
  // Brings the active thread up to date first, so that the search below does not take it for empty
  // while its messages are only in state_.chat.
  snapshot();
  for (const auto& t : threads)
    if (t.messages.empty()) {
      // An empty thread is reused, so repeated calls do not pile up blank conversations. If it is
      // already the active one, open() returns at once.
      open(t.id);
      return;
    }
  endSession();
  openFresh();
  notify();
  scheduleSave();
}

void ChatThreads::open(const std::string& id) {
  if (activeId && *activeId == id) return;
  // Has to come before activeId changes, because snapshot() writes the live messages into
  // whichever thread is active.
  snapshot();
  auto it = std::find_if(threads.begin(), threads.end(), [&](const ChatThread& t) { return t.id == id; });
  if (it == threads.end()) return;
  // The connection and the recording belong to the thread being left, so they end before the new
  // one takes its place.
  endSession();
  activeId = id;
  restoreLive(*it);
  notify();
  scheduleSave();
}

void ChatThreads::remove(const std::string& id) {
  const bool wasActive = activeId && *activeId == id;
  auto before = threads.size();
  std::erase_if(threads, [&](const ChatThread& t) { return t.id == id; });
  // Only noted here; save() deletes the files later.
  if (threads.size() != before) removedIds_.insert(id);
  if (wasActive) {
    endSession();
    if (!threads.empty()) {
      // The most recently updated of the remaining threads takes over. ordered() gives const
      // pointers, so active() is used to get one that can be changed.
      const ChatThread* newest = ordered().front();
      activeId = newest->id;
      restoreLive(*active());
    } else {
      openFresh();
    }
  }
  notify();
  scheduleSave();
}

// ---- turns and boards ----

void ChatThreads::onTurnOver() {
  state_.afterTurnSettles(life_.bind([this] { closeTurn(); }));
}

// The end of the newest card is where the next card begins; 0 when the thread has no card yet.
double ChatThreads::lastBoardMs(const ChatThread& t) const {
  for (auto it = t.messages.rbegin(); it != t.messages.rend(); ++it)
    if (it->boardToMs) return *it->boardToMs;
  return 0;
}

void ChatThreads::closeTurn() {
  state_.boardTurnOpen = false;
  ChatThread* t = active();
  if (t == nullptr) return;
  auto session = state_.snapshotChatBoard();
  if (!session || session->isEmpty()) return;
  // A thread continued in a later session keeps its earlier board: this recording goes after it.
  if (recordingKey_ != state_.recordingStartedAt || recordingThread_ != t->id) {
    // Done once for each recording and thread. The base stays the board as it was before this
    // recording, so every later turn joins the whole session to it again and does not add the same
    // commands twice.
    recordingKey_ = state_.recordingStartedAt;
    recordingThread_ = t->id;
    if (!t->board) loadBoard(*t);
    boardBefore_ = t->board && !t->board->isEmpty() ? t->board : std::nullopt;
    // The session starts 1 ms after the base ends: with a base of 5000 ms the shift is 5001, and a
    // command at 200 lands at 5201.
    shiftMs_ = boardBefore_ ? static_cast<double>(boardBefore_->length().count()) + 1 : 0;
  }
  tutor::BoardSession board = *session;
  int clipShift = 0;
  if (boardBefore_) {
    // The lists are shared and const, so merged copies are built and swapped in; other holders of
    // the earlier board see no change.
    auto cmds = *boardBefore_->cmds;
    for (const auto& c : *session->cmds) cmds.push_back({c.t + static_cast<int>(shiftMs_), c.c});
    auto clips = *boardBefore_->clips;
    // Taken before the session's clips are added, so it is the index of the first new one.
    clipShift = static_cast<int>(clips.size());
    for (auto c : *session->clips) {
      c.atMs += shiftMs_;
      clips.push_back(std::move(c));
    }
    board = *boardBefore_;
    board.cmds = std::make_shared<const std::vector<tutor::TimedCmd>>(std::move(cmds));
    board.clips = std::make_shared<const std::vector<tutor::BoardClip>>(std::move(clips));
    board.remoteId = session->remoteId;
  }
  // Clips already written keep their files: the new board's list starts with the old one's.
  if (t->board && t->board->clips->size() <= board.clips->size()) {
    // The same position means the same clip in both lists. Copying the names over makes
    // writeClips() skip clips that have a file and not write their audio a second time.
    auto clips = *board.clips;
    for (size_t i = 0; i < t->board->clips->size(); ++i)
      if (clips[i].name.empty()) clips[i].name = (*t->board->clips)[i].name;
    board.clips = std::make_shared<const std::vector<tutor::BoardClip>>(std::move(clips));
  }
  const double to = static_cast<double>(board.length().count());
  const double from = lastBoardMs(*t);
  // The new card would cover the stretch from the last card's end to the board's end, say 5000 to
  // 8200. Without a later end there is nothing to show, and the thread's stored board is left as
  // it was.
  if (to <= from) {
    printLine("[chatboard] turn drew nothing new \xE2\x80\x94 to=" + decimal(to) + " from=" + decimal(from));
    return;
  }
  if (state_.boardStepsInTurn == 0) {
    printLine("[chatboard] turn drew no step of its own \xE2\x80\x94 to=" + decimal(to) + " from=" + decimal(from));
    return;
  }
  t->board = std::move(board);
  state_.addChatBoardMessage(from, to);
  if (!state_.chat.empty() && (clipShift > 0 || shiftMs_ > 0)) {
    // The card's clip numbers count within the session, but the joined board has the earlier clips
    // in front: with three of them, clip 0 becomes clip 3.
    ChatMessage& card = state_.chat.back();
    card.clipFrom += clipShift;
    card.clipTo += clipShift;
    card.boardStartMs = shiftMs_;
  }
  // Copies the new card into the thread at once, so listeners told below find it there.
  snapshot();
  saveBoard(*t);
  notify();
  scheduleSave();
}

// Needs t.board to be set. Clips that have a name or carry no audio are skipped.
void ChatThreads::writeClips(ChatThread& t) {
  auto clips = *t.board->clips;
  bool changed = false;
  for (size_t i = 0; i < clips.size(); ++i) {
    if (!clips[i].name.empty() || clips[i].audio.empty()) continue;
    const std::string name = "chat_clip_" + t.id + "_" + std::to_string(nowMicros()) + "_" + std::to_string(i);
    try {
      writeFileAtomically(path(name), std::string(clips[i].audio.begin(), clips[i].audio.end()));
      // Named only after the write succeeded, so a clip that failed stays unnamed and a later
      // saveBoard() can try it again.
      clips[i].name = name;
      changed = true;
    } catch (const std::exception& e) {
      printLine("[chat] could not write clip " + std::to_string(i) + ": " + e.what());
    }
  }
  if (changed) t.board->clips = std::make_shared<const std::vector<tutor::BoardClip>>(std::move(clips));
}

void ChatThreads::saveBoard(ChatThread& t) {
  if (!t.board) return;
  // Runs before encode(), so that the board document carries the names of the clip files.
  writeClips(t);
  try {
    writeFileAtomically(path("chat_board_" + t.id + ".json"), t.board->encode());
  } catch (const std::exception& e) {
    printLine(std::string("[chat] could not write board: ") + e.what());
  }
}

void ChatThreads::loadBoard(ChatThread& t) {
  // A board in memory is kept, as it may be newer than the file. When no board could be read,
  // t.board stays empty and a later call looks again.
  if (t.board) return;
  const std::string file = path("chat_board_" + t.id + ".json");
  auto bytes = readIfPresent(file);
  if (!bytes) {
    printLine("[chatclip] load: no board doc for " + t.id);
  } else if (auto board = tutor::BoardSession::decode(asText(*bytes))) {
    auto clips = *board->clips;
    // A clip naming anything but a plain file of this directory is read as missing.
    std::erase_if(clips, [](const tutor::BoardClip& c) { return !isChatFileName(c.name); });
    board->clips = std::make_shared<const std::vector<tutor::BoardClip>>(clips);
    int named = static_cast<int>(clips.size());
    t.board = std::move(*board);
    printLine("[chatclip] load: " + std::to_string(named) + " clips, " + std::to_string(named) + " with a file");
  } else {
    printLine("[chat] could not read board: not a board document");
  }
  notify();
}

// ---- pictures and clips ----

async::Task<std::optional<std::string>> ChatThreads::attachPicture(std::vector<uint8_t> bytes, std::string kind) {
  // deleteThreadFiles() knows pictures by these two kinds; files of another kind would stay behind
  // when the thread is removed.
  if (!activeId || (kind != "photo" && kind != "ink")) co_return std::nullopt;
  const std::string name = "chat_" + kind + "_" + *activeId + "_" + std::to_string(nowMicros());
  try {
    writeFileAtomically(path(name), std::string(bytes.begin(), bytes.end()));
  } catch (const std::exception& e) {
    printLine("[chat] could not write " + kind + ": " + e.what());
    co_return std::nullopt;
  }
  co_return name;
}

async::Task<std::optional<std::vector<uint8_t>>> ChatThreads::pictureBytes(std::string name) {
  // Looked up before the name is checked, which works because only names that passed the check are
  // put in the cache.
  for (const auto& [n, b] : pictureCache_)
    if (n == name) co_return b;
  if (!isChatFileName(name)) co_return std::nullopt;
  auto bytes = readIfPresent(path(name));
  if (!bytes) co_return std::nullopt;
  // The oldest entry is at the front, and a hit does not move an entry: the seventh picture pushes
  // out the first, however often that was used.
  if (static_cast<int>(pictureCache_.size()) >= kPictureCacheSize) pictureCache_.erase(pictureCache_.begin());
  pictureCache_.emplace_back(name, *bytes);
  co_return bytes;
}

async::Task<std::optional<std::vector<uint8_t>>> ChatThreads::clipBytes(std::string name) {
  std::optional<std::vector<uint8_t>> bytes;
  if (isChatFileName(name)) bytes = readIfPresent(path(name));
  // The log shows -1 for a clip that could not be had, which sets it apart from an empty file with
  // 0 bytes.
  printLine("[chatclip] read " + name + " \xE2\x86\x92 " + std::to_string(bytes ? static_cast<long>(bytes->size()) : -1L) +
            " bytes");
  co_return bytes;
}

// Can be called early; the destructor's call then does nothing. A waiting save is cancelled and
// not carried out, so save() must be called beforehand if changes are to be kept.
void ChatThreads::dispose() {
  if (disposed_) return;
  disposed_ = true;
  saveTimer_.cancel();
  // Only this store's hook is cleared; a newer store may have installed its own.
  if (state_.onTurnOverOwner == this) {
    state_.onTurnOver = nullptr;
    state_.onTurnOverOwner = nullptr;
  }
  life_.revoke();
  listeners_.clear();
}

}  // namespace plumo::app
