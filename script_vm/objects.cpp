// Behaviour of the plain object types: string text and hash, map keys, module variables and
// superclass binding.
#include <bit>
#include <cmath>

#include "script_vm/opcodes.h"
#include "script_vm/value.h"
#include "script_vm/wbc_format.h"

namespace plumo::script {

// Gives heap objects their lookup and layout behaviour: strings derive text and hash from their
// bytes, maps pair an insertion-ordered list with a hash index of positions, modules tie names to
// slots, and classes copy inherited methods down. Cached and indexed data is not rechecked, so
// string bytes must stay fixed once used, and map entries and module variables must be added
// through these methods.
const std::string& ObjString::text() const {
  if (!text_) {
    if (isValidUtf8(bytes)) return bytes;
    text_ = sanitizeUtf8(bytes);
  }
  return *text_;
}

uint32_t ObjString::hashCode() const {
  if (!hash_) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    hash_ = h;
  }
  return *hash_;
}

size_t MapKeyHash::operator()(const Value& v) const {
  switch (v.type) {
    case Value::Type::null: return 0x9e3779b9u;
    case Value::Type::boolean: return v.b ? 3 : 5;
    case Value::Type::num: {
      double d = v.num == 0 ? 0.0 : v.num;  // 0 and -0 are one key
      uint64_t bits = std::bit_cast<uint64_t>(d);
      // Folds the high bits down, because small whole numbers differ just there: 1.0 is
      // 3FF0000000000000 in hex.
      return static_cast<size_t>(bits ^ (bits >> 29) ^ (bits >> 47));
    }
    case Value::Type::obj:
      if (v.obj->kind == ObjKind::string) return static_cast<const ObjString*>(v.obj)->hashCode();
      return std::hash<const void*>()(v.obj);
  }
  return 0;
}

bool MapKeyEq::operator()(const Value& a, const Value& b) const {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Value::Type::null: return true;
    case Value::Type::boolean: return a.b == b.b;
    case Value::Type::num: return a.num == b.num;
    case Value::Type::obj:
      if (a.obj == b.obj) return true;
      return a.obj->kind == ObjKind::string && b.obj->kind == ObjKind::string &&
             static_cast<const ObjString*>(a.obj)->bytes == static_cast<const ObjString*>(b.obj)->bytes;
  }
  return false;
}

std::optional<size_t> ObjMap::find(const Value& key) const {
  auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

void ObjMap::set(const Value& key, const Value& value) {
  auto it = index.find(key);
  if (it != index.end()) {
    // The entry keeps its place and its first key object.
    entries[it->second].second = value;
    return;
  }
  index.emplace(key, entries.size());
  entries.emplace_back(key, value);
}

std::optional<Value> ObjMap::remove(const Value& key) {
  auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  size_t at = it->second;
  Value v = entries[at].second;
  index.erase(it);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
  // Positions after the gap move down by one, so removal is linear in the map's size. Removing 1
  // from 0 to 3 turns 2 and 3 into 1 and 2.
  for (auto& [k, i] : index)
    if (i > at) --i;
  return v;
}

std::optional<size_t> ObjModule::findVariable(std::string_view n) const {
  auto it = slotOf.find(std::string(n));
  if (it == slotOf.end()) return std::nullopt;
  return it->second;
}

size_t ObjModule::appendVariable(const std::string& n, Value value) {
  variables.push_back(value);
  variableNames.push_back(n);
  // emplace leaves an existing name alone, so a repeated name gets a new slot while lookups still
  // find the first.
  slotOf.emplace(n, variables.size() - 1);
  return variables.size() - 1;
}

size_t ObjModule::defineVariable(const std::string& n, Value value) {
  if (auto slot = findVariable(n)) {
    variables[*slot] = value;
    return *slot;
  }
  return appendVariable(n, value);
}

// Call once, before the class's own methods are set, since inherited ones overwrite them. Own 2
// fields plus 3 inherited make 5; a foreign class stays at -1.
void ObjClass::bindSuperclass(ObjClass* super) {
  superclass = super;
  if (numFields != -1 && super->numFields > 0) numFields += super->numFields;
  if (methods.size() < super->methods.size()) methods.resize(super->methods.size());
  for (size_t i = 0; i < super->methods.size(); ++i)
    if (super->methods[i].type != MethodType::none) methods[i] = super->methods[i];
}

void ObjFn::codeChanged() {
  size_t n = code.size();
  // No minimum length exceeds 5, so in 20 bytes of code whatever starts up to offset 15 fits. From
  // there each byte is tried as an opcode; a 3-byte one at 18 stops the scan, as 18 + 3 passes 20.
  size_t from = n > kMaxMinLength ? n - kMaxMinLength : 0;
  checkedFrom = from;
  while (checkedFrom < n && checkedFrom + kMinLengths[code[checkedFrom]] <= n) ++checkedFrom;
}

}  // namespace plumo::script
