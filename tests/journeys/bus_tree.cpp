/*
 * Walks an accessible tree level by level and hands it back flattened. A level goes through three
 * rounds of D-Bus calls, where the answers of one decide the calls of the next: role number and
 * interfaces first, then extents and counts, then action names and text. Call holds one pending
 * reply, small readers unpack it, and an Item gathers what is known of a node. The items lie in
 * one vector, linked by index, and a last pass over those links moves the nodes into the caller's
 * tree, parents before children.
 */
#include "tests/journeys/bus_tree.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <array>
#include <string_view>
#include <utility>

namespace plumo::journey {
namespace {

// Has to be a pointer variable: libdbus appends a string argument through the address of the
// pointer, as the GetAll call below does.
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// A reply later than this fails the read, which is then tried again (an app busy painting answers late).
constexpr int kReplyMs = 5000;

// A reply awaited later; empty when the call could not be sent.
class Call {
 public:
  Call() = default;
  Call(DBusConnection* bus, DBusMessage* message) {
    if (message != nullptr && !dbus_connection_send_with_reply(bus, message, &pending_, kReplyMs)) pending_ = nullptr;
    // The connection holds its own reference to a queued message, so this one is dropped whether
    // or not the send worked. The constructor thus takes over the message it is given.
    if (message != nullptr) dbus_message_unref(message);
  }
  Call(Call&& o) noexcept : pending_(std::exchange(o.pending_, nullptr)), reply_(std::exchange(o.reply_, nullptr)) {}
  // Swapping hands the old handles to `o`, whose destructor releases them. The rounds assign from
  // temporaries, so that happens at once.
  Call& operator=(Call&& o) noexcept {
    std::swap(pending_, o.pending_);
    std::swap(reply_, o.reply_);
    return *this;
  }
  ~Call() {
    // Cancelling comes before the unref, so a read that returns early abandons the replies still
    // under way.
    if (pending_ != nullptr) dbus_pending_call_cancel(pending_), dbus_pending_call_unref(pending_);
    if (reply_ != nullptr) dbus_message_unref(reply_);
  }
  // The reply's arguments, or nullptr for an error (or no call).
  DBusMessage* reply() {
    // The first use blocks and keeps the message; later ones return the same one. The Call still
    // owns it, so strings read from it are valid only while the Call lives.
    if (reply_ == nullptr && pending_ != nullptr) {
      dbus_pending_call_block(pending_);
      reply_ = dbus_pending_call_steal_reply(pending_);
      dbus_pending_call_unref(pending_);
      pending_ = nullptr;
    }
    // A timeout also arrives as a message, an error made by libdbus itself, so this type check
    // covers it.
    if (reply_ == nullptr || dbus_message_get_type(reply_) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
    return reply_;
  }

 private:
  DBusPendingCall* pending_ = nullptr;
  DBusMessage* reply_ = nullptr;
};

struct Ref {
  std::string bus, path;
};

// The caller owns the new message and passes it to a Call, which releases it. A null one goes
// through the helpers below unharmed and ends as an empty Call.
DBusMessage* method(const Ref& at, const char* iface, const char* name) {
  return dbus_message_new_method_call(at.bus.c_str(), at.path.c_str(), iface, name);
}
DBusMessage* getProperty(const Ref& at, const char* iface, const char* property) {
  DBusMessage* m = method(at, DBUS_INTERFACE_PROPERTIES, "Get");
  if (m != nullptr)
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  return m;
}
// Appends the values as separate arguments, not as an array: {0, 10} gives two int32s.
DBusMessage* withInts(DBusMessage* m, std::initializer_list<dbus_int32_t> values) {
  for (dbus_int32_t v : values)
    if (m != nullptr) dbus_message_append_args(m, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID);
  return m;
}

// Reads a basic value from a reply's first argument, looking through a variant.
bool first(DBusMessage* reply, int type, void* out) {
  DBusMessageIter it, inner;
  if (reply == nullptr || !dbus_message_iter_init(reply, &it)) return false;
  if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&it, &inner);
    it = inner;
  }
  // libdbus writes the value without knowing the size of `out`, so another type must stop here;
  // `out` then stays as it was.
  if (dbus_message_iter_get_arg_type(&it) != type) return false;
  dbus_message_iter_get_basic(&it, out);
  return true;
}
// Opens the reply's first argument when it is of `type` (an array or a struct): `inside` then stands at its
// first element.
bool openFirst(DBusMessage* reply, int type, DBusMessageIter& inside) {
  DBusMessageIter it;
  if (reply == nullptr || !dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != type)
    return false;
  dbus_message_iter_recurse(&it, &inside);
  return true;
}
// Copies the text, since the pointer from first() dies with the reply. A failed call and an empty
// string look the same to the caller.
std::string firstText(DBusMessage* reply) {
  const char* s = nullptr;
  return first(reply, DBUS_TYPE_STRING, &s) && s != nullptr ? s : "";
}

// One node while its level is read. Links to other items are indices because the vector holding
// them grows and moves its elements.
struct Item {
  Ref ref;
  int depth = 0;
  Node node;
  std::vector<Ref> children;
  std::vector<size_t> below;  // indices of the children read
  // Which interfaces the object lists; they decide what the second round asks.
  bool component = false, action = false, text = false;
  uint32_t role = 0;
  int actions = 0, characters = 0;
};

// The first round's replies into the item: names, role, states, interfaces, children.
bool takeFirstRound(Item& item, Call& props, Call& role, Call& states, Call& ifaces, Call& kids) {
  DBusMessageIter dict, entry, value;
  // A failed reply here just leaves name and description empty, and states and interfaces are
  // treated alike; role and children are the two replies the read cannot do without.
  if (openFirst(props.reply(), DBUS_TYPE_ARRAY, dict)) {
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
      const char* key = nullptr;
      dbus_message_iter_recurse(&dict, &entry);
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &value);
      const char* s = nullptr;
      // Properties of other types share the dictionary, and reading one of them as a string
      // pointer would be invalid.
      if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_STRING) continue;
      dbus_message_iter_get_basic(&value, &s);
      if (std::string_view(key) == "Name")
        item.node.name = s;
      else if (std::string_view(key) == "Description")
        item.node.description = s;
    }
  }
  if (!first(role.reply(), DBUS_TYPE_UINT32, &item.role)) return false;
  if (openFirst(states.reply(), DBUS_TYPE_ARRAY, value)) {
    // The state set is a bit field in two 32-bit words; words the reply lacks stay zero, so their
    // states read as unset.
    uint32_t words[2] = {0, 0};
    int n = 0;
    for (; n < 2 && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_UINT32; dbus_message_iter_next(&value))
      dbus_message_iter_get_basic(&value, &words[n++]);
    // State 40, for example, is bit 8 of the second word: 40 / 32 = 1 and 40 % 32 = 8.
    auto has = [&](AtspiStateType s) { return (words[s / 32] >> (s % 32) & 1u) != 0; };
    Node& n0 = item.node;
    n0.focused = has(ATSPI_STATE_FOCUSED);
    n0.selected = has(ATSPI_STATE_SELECTED);
    n0.checked = has(ATSPI_STATE_CHECKED) || has(ATSPI_STATE_PRESSED);
    n0.enabled = has(ATSPI_STATE_ENABLED) || has(ATSPI_STATE_SENSITIVE);
    n0.showing = has(ATSPI_STATE_SHOWING);
    n0.focusable = has(ATSPI_STATE_FOCUSABLE);
  }
  if (openFirst(ifaces.reply(), DBUS_TYPE_ARRAY, value)) {
    for (; dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING; dbus_message_iter_next(&value)) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&value, &s);
      std::string_view name(s);
      item.component = item.component || name == "org.a11y.atspi.Component";
      item.action = item.action || name == "org.a11y.atspi.Action";
      item.text = item.text || name == "org.a11y.atspi.Text";
    }
  }
  // An empty array is a leaf and succeeds; an error reply fails the whole read.
  if (!openFirst(kids.reply(), DBUS_TYPE_ARRAY, value)) return false;
  for (; dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&value)) {
    const char *bus = nullptr, *path = nullptr;
    dbus_message_iter_recurse(&value, &entry);
    dbus_message_iter_get_basic(&entry, &bus);
    dbus_message_iter_next(&entry);
    dbus_message_iter_get_basic(&entry, &path);
    // AT-SPI's path for "no object": following it would add a child that cannot answer.
    if (std::string_view(path) != "/org/a11y/atspi/null") item.children.push_back({bus, path});
  }
  return true;
}

}  // namespace

bool readBusTree(DBusConnection* bus, const std::string& name, const std::string& path, Tree& out) {
  // Nothing goes into `out` until all levels are read, so a failed read leaves it untouched.
  std::vector<Item> items(1);
  items[0].ref = {name, path};
  // The range [begin, end) is one level. A root with three children gives 0..1, then 1..4; a level
  // that adds no items ends the loop.
  for (size_t begin = 0, end = 1; begin < end; begin = end, end = items.size()) {
    std::vector<std::array<Call, 5>> firstRound(end - begin);
    for (size_t i = begin; i < end; ++i) {
      const Ref& at = items[i].ref;
      DBusMessage* all = method(at, DBUS_INTERFACE_PROPERTIES, "GetAll");
      if (all != nullptr) dbus_message_append_args(all, DBUS_TYPE_STRING, &kAccessible, DBUS_TYPE_INVALID);
      firstRound[i - begin] = {
          Call(bus, all), Call(bus, method(at, kAccessible, "GetRole")), Call(bus, method(at, kAccessible, "GetState")),
          Call(bus, method(at, kAccessible, "GetInterfaces")), Call(bus, method(at, kAccessible, "GetChildren"))};
    }
    for (size_t i = begin; i < end; ++i) {
      auto& c = firstRound[i - begin];
      if (!takeFirstRound(items[i], c[0], c[1], c[2], c[3], c[4])) return false;
    }
    // Second round: extents, role names the library does not know, action and character counts.
    std::vector<std::array<Call, 4>> second(end - begin);
    for (size_t i = begin; i < end; ++i) {
      Item& item = items[i];
      auto& c = second[i - begin];
      // Calls that do not apply stay empty; their reply() is nullptr and the node keeps its
      // defaults.
      if (item.component) {
        DBusMessage* m = method(item.ref, "org.a11y.atspi.Component", "GetExtents");
        const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        if (m != nullptr) dbus_message_append_args(m, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
        c[0] = Call(bus, m);
      }
      // Numbers past the library's list must not reach its lookup, and an extended role has its
      // name only in the app.
      if (item.role >= ATSPI_ROLE_COUNT || item.role == ATSPI_ROLE_EXTENDED)
        c[1] = Call(bus, method(item.ref, kAccessible, "GetRoleName"));
      else if (gchar* known = atspi_role_get_name(static_cast<AtspiRole>(item.role))) {
        // The lookup returns an allocated string, so it is copied and then freed.
        item.node.role = known;
        g_free(known);
      }
      if (item.action) c[2] = Call(bus, getProperty(item.ref, "org.a11y.atspi.Action", "NActions"));
      if (item.text) c[3] = Call(bus, getProperty(item.ref, "org.a11y.atspi.Text", "CharacterCount"));
    }
    for (size_t i = begin; i < end; ++i) {
      Item& item = items[i];
      auto& c = second[i - begin];
      DBusMessageIter rect;
      if (openFirst(c[0].reply(), DBUS_TYPE_STRUCT, rect)) {
        dbus_int32_t v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 && dbus_message_iter_get_arg_type(&rect) == DBUS_TYPE_INT32;
             ++k, dbus_message_iter_next(&rect))
          dbus_message_iter_get_basic(&rect, &v[k]);
        item.node.x = v[0], item.node.y = v[1], item.node.width = v[2], item.node.height = v[3];
      }
      if (item.node.role.empty()) item.node.role = firstText(c[1].reply());
      dbus_int32_t n = 0;
      if (first(c[2].reply(), DBUS_TYPE_INT32, &n)) item.actions = n;
      if (first(c[3].reply(), DBUS_TYPE_INT32, &n)) item.characters = n;
    }
    // Third round: the actions' names and the text.
    std::vector<std::vector<Call>> third(end - begin);
    for (size_t i = begin; i < end; ++i) {
      Item& item = items[i];
      // Action names take the first slots and the text the last: two actions and some text fill
      // slots 0, 1 and 2. The reading loop below relies on this order.
      for (int k = 0; k < item.actions; ++k)
        third[i - begin].push_back(Call(bus, withInts(method(item.ref, "org.a11y.atspi.Action", "GetName"), {k})));
      // Longer texts are cut to their first 4096 characters.
      if (item.characters > 0)
        third[i - begin].push_back(Call(
            bus, withInts(method(item.ref, "org.a11y.atspi.Text", "GetText"), {0, std::min(item.characters, 4096)})));
    }
    // The next level gathers apart from `items`, because growing that vector here would invalidate
    // `item`.
    std::vector<Item> next;
    for (size_t i = begin; i < end; ++i) {
      Item& item = items[i];
      auto& c = third[i - begin];
      // A name that fails to arrive becomes an empty string, so later actions keep their index.
      for (int k = 0; k < item.actions; ++k) item.node.actions.push_back(firstText(c[static_cast<size_t>(k)].reply()));
      if (item.characters > 0) item.node.text = firstText(c.back().reply());
      // Nodes at depth 80 are kept but their children are not followed, which also ends a tree
      // that loops back on itself.
      if (item.depth >= 80) continue;
      for (Ref& child : item.children) {
        // The index the child will have once `next` is appended: with 4 items and 2 already
        // gathered, it is 6.
        item.below.push_back(items.size() + next.size());
        next.emplace_back().ref = std::move(child);
        next.back().depth = item.depth + 1;
      }
    }
    for (Item& n : next) items.push_back(std::move(n));
  }
  // The stack turns level order into depth-first order. Children are pushed last to first, so the
  // first is popped next and its whole subtree comes out before its sibling.
  std::vector<size_t> stack{0};
  while (!stack.empty()) {
    Item& item = items[stack.back()];
    stack.pop_back();
    item.node.depth = item.depth;
    // Only the node is moved out; `below` is still needed on the next line.
    out.push_back(std::move(item.node));
    for (auto k = item.below.rbegin(); k != item.below.rend(); ++k) stack.push_back(*k);
  }
  return true;
}

}  // namespace plumo::journey
