// What AppStateWake needs beside the state: the app's visibility as the main window reports it
// (iconified or hidden → hidden; shown again → visible). The window connects to it; tests call
// notify() by hand.
#pragma once

#include <functional>
#include <map>

namespace plumo::app {

inline constexpr const char* kPrefWakeWord = "pref_wake_word";

class AppLifecycle {
 public:
  using Handler = std::function<void(bool hidden)>;
  static AppLifecycle& instance();

  int listen(Handler h);
  void unlisten(int token);
  void notify(bool hidden);
  bool hidden() const { return hidden_; }

 private:
  std::map<int, Handler> handlers_;
  int next_ = 1;
  bool hidden_ = false;
};

}  // namespace plumo::app
