/*
 * Reads and operates another process's user interface over AT-SPI. attach() finds the application
 * on the accessibility desktop by process id and keeps a reference to it, on which read() and
 * act() depend. The waiting calls poll read() with matcher functions until a node turns up or goes
 * away, while act() walks the live objects, since an action needs one. Name changes arrive through
 * a listener whose events are delivered when pump() runs the GLib main context.
 */
#include "tests/journeys/accessible.h"

#include <atspi/atspi.h>

#include <sstream>
#include <thread>

#include "tests/journeys/bus_tree.h"

using namespace std::chrono_literals;

namespace plumo::journey {
namespace {

// Takes ownership of a string the library allocated: copies it, then frees it. Null, as after a
// failed call, becomes an empty string.
std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Lets the library see the bus's change signals.
void pump() {
  // FALSE makes each step non-blocking, so the loop ends once nothing is pending. The cap of 200
  // keeps a steady stream of events from holding the caller here.
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace

bool Node::has(const std::string& action) const {
  for (const auto& a : actions)
    if (a == action) return true;
  return false;
}

std::string describe(const Tree& tree) {
  std::ostringstream out;
  for (const Node& n : tree) {
    out << std::string(static_cast<size_t>(n.depth) * 2, ' ') << n.role << " \"" << n.name << "\"";
    // The text is printed only where it adds something to the name, to keep the dump short.
    if (!n.text.empty() && n.text != n.name) out << " text=\"" << n.text << "\"";
    out << " [" << n.x << "," << n.y << " " << n.width << "x" << n.height << "]";
    if (n.focused) out << " focused";
    if (n.selected) out << " selected";
    if (n.checked) out << " checked";
    if (!n.enabled) out << " disabled";
    out << "\n";
  }
  return out.str();
}

Accessibility::Accessibility() { atspi_init(); }

// The listener holds a pointer to this object, so it is deregistered first, and the references are
// given back before the library shuts down.
Accessibility::~Accessibility() {
  if (names_ != nullptr) {
    atspi_event_listener_deregister(names_, "object:property-change:accessible-name", nullptr);
    g_object_unref(names_);
  }
  if (app_ != nullptr) g_object_unref(app_);
  // The next journey of this process has a bus of its own.
  atspi_exit();
}

// Polls every 200 ms and drops an earlier application first, so it can be called again after a
// restart. With a limit of zero it returns false without looking.
bool Accessibility::attach(pid_t pid, std::chrono::milliseconds limit) {
  pid_ = pid;
  if (app_ != nullptr) g_object_unref(app_), app_ = nullptr;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    pump();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    GError* error = nullptr;
    int count = atspi_accessible_get_child_count(desktop, &error);
    // GLib wants the error pointer null on entry to each call, hence the clearing after every one.
    // A failed count runs the loop below zero times.
    g_clear_error(&error);
    for (int i = 0; i < count && app_ == nullptr; ++i) {
      AtspiAccessible* a = atspi_accessible_get_child_at_index(desktop, i, &error);
      g_clear_error(&error);
      if (a == nullptr) continue;
      guint owner = atspi_accessible_get_process_id(a, &error);
      g_clear_error(&error);
      int kids = atspi_accessible_get_child_count(a, &error);
      g_clear_error(&error);
      // An application can be on the bus before its window is, so a matching process without
      // children is passed over until a later round.
      if (static_cast<pid_t>(owner) == pid && kids > 0) {
        // The reference from the child lookup passes to app_; the other candidates are released at
        // once.
        app_ = a;
      } else {
        g_object_unref(a);
      }
    }
    g_object_unref(desktop);
    if (app_ != nullptr) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

Tree Accessibility::read() {
  if (app_ == nullptr) return {};
  // The tree may change while it is being read. Each attempt starts with an empty Tree, so nodes
  // of a broken read never mix with the next one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    pump();
    Tree tree;
    const AtspiObject* root = ATSPI_OBJECT(app_);
    if (readBusTree(root->app->bus, root->app->bus_name, root->path, tree)) return tree;
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// Returns a copy of the first match in depth-first order. The limit is tested after a read, so
// even a limit of zero gives one look.
std::optional<Node> Accessibility::waitFor(const std::function<bool(const Node&)>& match,
                                           std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    for (const Node& n : read())
      if (match(n)) return n;
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

bool Accessibility::waitGone(const std::function<bool(const Node&)>& match, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    Tree tree = read();
    bool any = tree.empty();  // an unreadable tree proves nothing
    for (const Node& n : tree) any = any || match(n);
    if (!any) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

namespace {

// Depth-first search over live objects. Only role and name are filled in, so a matcher that tests
// position, states or text sees the defaults of Node. The result carries a reference the caller
// must release.
AtspiAccessible* findLive(AtspiAccessible* node, const std::function<bool(const Node&)>& match, int depth) {
  GError* error = nullptr;
  Node n;
  n.role = take(atspi_accessible_get_role_name(node, &error));
  g_clear_error(&error);
  n.name = take(atspi_accessible_get_name(node, &error));
  g_clear_error(&error);
  if (match(n)) return static_cast<AtspiAccessible*>(g_object_ref(node));
  int children = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  // The depth limit ends the recursion in a very deep or circular tree.
  for (int i = 0; i < children && depth < 80; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    g_clear_error(&error);
    if (child == nullptr) continue;
    AtspiAccessible* found = findLive(child, match, depth + 1);
    // Releasing the child is fine even when it is the match, which holds a reference of its own.
    g_object_unref(child);
    if (found != nullptr) return found;
  }
  return nullptr;
}

}  // namespace

// False covers several cases: not attached, no matching node, no action of that name, or an action
// that reported failure.
bool Accessibility::act(const std::function<bool(const Node&)>& match, const std::string& action) {
  if (app_ == nullptr) return false;
  pump();
  AtspiAccessible* node = findLive(app_, match, 0);
  if (node == nullptr) return false;
  bool done = false;
  if (AtspiAction* a = atspi_accessible_get_action_iface(node)) {
    GError* error = nullptr;
    int count = atspi_action_get_n_actions(a, &error);
    g_clear_error(&error);
    // Stops at the first action that succeeds; if one fails, a later one of the same name is still
    // tried.
    for (int i = 0; i < count && !done; ++i) {
      if (take(atspi_action_get_action_name(a, i, &error)) == action) done = atspi_action_do_action(a, i, &error);
      g_clear_error(&error);
    }
    g_object_unref(a);
  }
  g_object_unref(node);
  return done;
}

// A second call changes nothing, so there is one listener and the names heard so far are kept.
void Accessibility::listenToNames() {
  if (names_ != nullptr) return;
  names_ = atspi_event_listener_new(
      [](AtspiEvent* e, void* self) {
        if (e->source != nullptr) {
          GError* error = nullptr;
          // The name is asked of the source when the event is handled, so two quick changes may
          // both be noted under the later name. This runs inside pump() on the calling thread, so
          // heard_ needs no lock.
          static_cast<Accessibility*>(self)->heard_.push_back(take(atspi_accessible_get_name(e->source, &error)));
          g_clear_error(&error);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, e);  // the listener is handed a copy
      },
      this, nullptr);
  atspi_event_listener_register(names_, "object:property-change:accessible-name", nullptr);
}

// Names are not removed from heard_, so one announced before this call also counts.
bool Accessibility::heardName(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    pump();
    for (const std::string& name : heard_)
      if (match(name)) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::function<bool(const Node&)> named(std::string role, std::string name) {
  return [role = std::move(role), name = std::move(name)](const Node& n) { return n.role == role && n.name == name; };
}

// An empty role matches any role. Searching backwards from position 0 tests the start of the name
// only.
std::function<bool(const Node&)> nameStarts(std::string role, std::string prefix) {
  return [role = std::move(role), prefix = std::move(prefix)](const Node& n) {
    return (role.empty() || n.role == role) && n.name.rfind(prefix, 0) == 0;
  };
}

std::function<bool(const Node&)> anyNamed(std::string name) {
  return [name = std::move(name)](const Node& n) { return n.name == name; };
}

}  // namespace plumo::journey
