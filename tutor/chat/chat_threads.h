// The student's conversations with Ruvo: titled threads of messages, one of them active and
// mirrored in the hub's conversation, kept in "chat_threads.json" in the support directory, with
// each thread's whiteboard in "chat_board_<id>.json" and its clips and pictures beside it.
// Every file is replaced through a synced temporary file; the document before the last save stays
// as "chat_threads.json.bak", which a load falls back to when the document cannot be read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/ruvo_fields.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "tutor/whiteboard/board_session.h"

namespace plumo::app {

class AppState;

// A stored value of the wrong type.
class ChatFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ChatThread {
  std::string id;  // base 36 of the creation time in microseconds
  std::string title = "New conversation";
  double updatedAt = 0;  // epoch ms
  std::vector<ChatMessage> messages;
  std::optional<tutor::BoardSession> board;  // read lazily from its own file

  static std::string titleFrom(const std::vector<ChatMessage>& messages);
  static std::string previewFrom(const std::vector<ChatMessage>& messages);
  nlohmann::ordered_json toJson() const;
  // None for an unreadable thread (no id, or one outside [0-9a-z]); throws ChatFormatError for a
  // value of the wrong type.
  static std::optional<ChatThread> fromJson(const nlohmann::json& j, double now);
};

// Local date-time "2026-03-03T10:04:05.123" (three more digits of microseconds when not 0).
std::string chatLocalTime(double epochMs);
std::optional<double> parseChatLocalTime(const std::string& text);
std::string base36(uint64_t v);
// Digits and lower-case letters only, not empty.
bool isChatThreadId(const std::string& id);
// A plain file name of the support directory (no "/", no "..", not empty).
bool isChatFileName(const std::string& name);

class ChatThreads {
 public:
  explicit ChatThreads(AppState& state);
  ~ChatThreads();
  ChatThreads(const ChatThreads&) = delete;
  ChatThreads& operator=(const ChatThreads&) = delete;

  int addListener(std::function<void()> l);
  void removeListener(int token);

  async::Task<void> load();
  async::Task<void> save();
  void scheduleSave();
  void snapshot();
  ChatThread* active();
  std::vector<const ChatThread*> ordered() const;
  void startNew();
  void open(const std::string& id);
  void remove(const std::string& id);
  async::Task<std::optional<std::string>> attachPicture(std::vector<uint8_t> bytes, std::string kind);
  async::Task<std::optional<std::vector<uint8_t>>> pictureBytes(std::string name);
  async::Task<std::optional<std::vector<uint8_t>>> clipBytes(std::string name);
  void dispose();

  std::vector<ChatThread> threads;
  std::optional<std::string> activeId;

  // The support directory (resolved at construction; tests may point it elsewhere).
  std::string dir;
  static constexpr const char* kDocument = "chat_threads.json";
  static constexpr const char* kBackup = "chat_threads.json.bak";

 private:
  void notify();
  void onTurnOver();
  void closeTurn();
  void endSession();
  void restoreLive(ChatThread& t);
  void openFresh();
  void loadBoard(ChatThread& t);
  void saveBoard(ChatThread& t);
  void writeClips(ChatThread& t);
  double lastBoardMs(const ChatThread& t) const;
  std::string path(const std::string& name) const { return dir + "/" + name; }
  bool readDocument(const std::string& text);
  void deleteThreadFiles(const std::string& id);
  uint64_t nowMicros() const;

  AppState& state_;
  async::Liveness life_;
  async::Timer saveTimer_;
  bool loaded_ = false;
  bool disposed_ = false;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 1;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pictureCache_;  // insertion order, at most 6
  std::set<std::string> removedIds_;  // their files go once a document without them is on disk
  // The recording whose turns are being added to the active thread's board, and where its times
  // and clips start on that board.
  std::optional<double> recordingKey_;
  std::string recordingThread_;
  std::optional<tutor::BoardSession> boardBefore_;
  double shiftMs_ = 0;
  mutable uint64_t lastStamp_ = 0;
};

}  // namespace plumo::app
