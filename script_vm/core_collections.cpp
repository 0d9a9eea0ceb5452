// List, Map and Range primitives, and the range-to-slice rule shared with String subscripts.
#include <cmath>

#include "script_vm/core.h"

namespace plumo::script {

// Implements the List, Map and Range primitives and turns a script range into a start, count and
// step for slicing. List and map iteration hands a position back to the script and takes it in
// again on the next call, while a range uses the current number itself as the iterator. Primitives
// that add a single element charge the VM before the container grows. bindList and bindMap also
// bind constructors on classObj, so the metaclass must be set before they run.
std::optional<SliceRange> calculateRange(Vm& vm, const ObjRange& range, size_t length) {
  double n = static_cast<double>(length);
  // A range starting just past the last element is allowed when it is empty: for length 5 these
  // are 5...5 and 5..-1. This is tested first because validateIndexValue would reject 5 as a
  // start. It also lets 0..-1 slice an empty list.
  if (range.from == n && range.to == (range.isInclusive ? -1.0 : n)) return SliceRange{0, 0, 0};
  auto start = validateIndexValue(vm, length, range.from, "Range start");
  if (!start) return std::nullopt;
  if (!validateIntValue(vm, range.to, "Range end")) return std::nullopt;
  double to = range.to < 0 ? range.to + n : range.to;
  double s = static_cast<double>(*start);
  // An exclusive end is moved one step back towards the start, giving an inclusive one. 1...4 ends
  // at 3 and 4...1 ends at 2. Equal ends have no such element, so they return an empty slice
  // first.
  if (!range.isInclusive) {
    if (to == s) return SliceRange{*start, 0, 0};
    to += to > s ? -1 : 1;
  }
  // Checked after the exclusive adjustment, so for length 5 the range 1...5 passes with end 4
  // while 1..5 fails. An infinite end passes the integer check and is caught here, before the
  // conversion to size_t.
  if (!(to >= 0 && to < n)) {
    vm.runtimeError("Range end out of bounds.");
    return std::nullopt;
  }
  auto end = static_cast<size_t>(to);
  SliceRange r;
  r.start = *start;
  // Both ends are included by now, so 1 to 3 gives count 3. The count is at least 1 from here on;
  // empty slices returned earlier.
  r.count = (*start > end ? *start - end : end - *start) + 1;
  // A slice of one element gets step -1, which has no effect because no second element is read.
  r.step = *start < end ? 1 : -1;
  return r;
}

namespace {

ObjList* listOf(const Value& v) { return v.as<ObjList>(); }
ObjMap* mapOf(const Value& v) { return v.as<ObjMap>(); }
Value count(size_t n) { return Value::number(static_cast<double>(n)); }

bool listNew(Vm& vm, Value* a) { return ret(a, Value::object(vm.newList())); }
// The integer check lets infinity through, and the heap comparison below then refuses it. Every
// slot receives the same value, so an object passed as a[2] is shared by all of them.
bool listFilled(Vm& vm, Value* a) {
  if (!validateInt(vm, a[1], "Size")) return false;
  if (a[1].num < 0) return vm.runtimeError("Size cannot be negative.");
  // The heap cap is asked before anything is sized from the script's number.
  if (a[1].num > static_cast<double>(vm.heapLimit() / sizeof(Value))) return vm.runtimeError("Out of memory.");
  auto n = static_cast<size_t>(a[1].num);
  ObjList* l = vm.newList(n);
  l->elements.assign(n, a[2]);
  return ret(a, Value::object(l));
}
bool listSubscript(Vm& vm, Value* a) {
  ObjList* l = listOf(a[0]);
  if (a[1].isNum()) {
    auto i = validateIndex(vm, a[1], l->elements.size(), "Subscript");
    if (!i) return false;
    return ret(a, l->elements[*i]);
  }
  if (!a[1].is(ObjKind::range)) return vm.runtimeError("Subscript must be a number or a range.");
  auto r = calculateRange(vm, *a[1].as<ObjRange>(), l->elements.size());
  if (!r) return false;
  // The receiver stays in a[0] until the copy is complete, so the source list is still held there
  // while the new list is allocated. Slicing a five-element list with 4..2 copies positions 4, 3
  // and 2.
  ObjList* out = vm.newList(r->count);
  size_t p = r->start;
  for (size_t k = 0; k < r->count; ++k, p = static_cast<size_t>(static_cast<std::ptrdiff_t>(p) + r->step))
    out->elements.push_back(l->elements[p]);
  return ret(a, Value::object(out));
}
// Replaces an existing element only; the index must be inside the list, so assignment cannot
// extend it.
bool listSubscriptSet(Vm& vm, Value* a) {
  ObjList* l = listOf(a[0]);
  auto i = validateIndex(vm, a[1], l->elements.size(), "Subscript");
  if (!i) return false;
  l->elements[*i] = a[2];
  return ret(a, a[2]);
}
bool listAdd(Vm& vm, Value* a) {
  vm.charge(sizeof(Value));
  listOf(a[0])->elements.push_back(a[1]);
  return ret(a, a[1]);
}
// Leaves a[0] alone, so the result is the list itself and further elements can be added to it in a
// chain. listAdd returns the added value instead.
bool listAddCore(Vm& vm, Value* a) {
  vm.charge(sizeof(Value));
  listOf(a[0])->elements.push_back(a[1]);
  return true;
}
bool listInsert(Vm& vm, Value* a) {
  ObjList* l = listOf(a[0]);
  // The extra position allows inserting at the end. It also shifts negative indexes: in a list of
  // 3 the count is 4, so -1 becomes 3 and appends.
  auto i = validateIndex(vm, a[1], l->elements.size() + 1, "Index");
  if (!i) return false;
  vm.charge(sizeof(Value));
  l->elements.insert(l->elements.begin() + static_cast<std::ptrdiff_t>(*i), a[2]);
  return ret(a, a[2]);
}
bool listRemoveAt(Vm& vm, Value* a) {
  ObjList* l = listOf(a[0]);
  auto i = validateIndex(vm, a[1], l->elements.size(), "Index");
  if (!i) return false;
  // Copied out before erase shifts the later elements over it.
  Value v = l->elements[*i];
  l->elements.erase(l->elements.begin() + static_cast<std::ptrdiff_t>(*i));
  return ret(a, v);
}
// Removes only the first equal element and returns the stored one, which may be a different object
// from the argument. Null means no match, or that the removed element was null.
bool listRemove(Vm&, Value* a) {
  auto& e = listOf(a[0])->elements;
  for (size_t i = 0; i < e.size(); ++i)
    if (wrenValuesEqual(e[i], a[1])) {
      Value v = e[i];
      e.erase(e.begin() + static_cast<std::ptrdiff_t>(i));
      return ret(a, v);
    }
  return ret(a, Value());
}
bool listIndexOf(Vm&, Value* a) {
  auto& e = listOf(a[0])->elements;
  for (size_t i = 0; i < e.size(); ++i)
    if (wrenValuesEqual(e[i], a[1])) return ret(a, count(i));
  return ret(a, Value::number(-1));
}
// Both indexes are validated before anything moves, so a bad second index leaves the list as it
// was.
bool listSwap(Vm& vm, Value* a) {
  auto& e = listOf(a[0])->elements;
  auto i = validateIndex(vm, a[1], e.size(), "Index 0");
  if (!i) return false;
  auto j = validateIndex(vm, a[2], e.size(), "Index 1");
  if (!j) return false;
  std::swap(e[*i], e[*j]);
  return ret(a, Value());
}
bool listClear(Vm&, Value* a) {
  std::vector<Value>().swap(listOf(a[0])->elements);  // gives the memory back to the heap cap
  return ret(a, Value());
}
bool listCount(Vm&, Value* a) { return ret(a, count(listOf(a[0])->elements.size())); }

// The iteration step of lists and maps over positions 0 .. n-1.
bool iteratePositions(Vm& vm, Value* a, size_t n) {
  // Null starts the loop and false ends it. For n = 3 the answers are 0, 1, 2 and then false,
  // since 2 + 1 is not below 3. Callers pass the current size each time, so a list that shrinks
  // during the loop ends it early.
  if (a[1].isNull()) return ret(a, n == 0 ? Value::boolean(false) : Value::number(0));
  if (!validateInt(vm, a[1], "Iterator")) return false;
  double v = a[1].num;
  if (v < 0) return ret(a, Value::boolean(false));
  double next = v + 1;
  return ret(a, next < static_cast<double>(n) ? Value::number(next) : Value::boolean(false));
}
bool listIterate(Vm& vm, Value* a) { return iteratePositions(vm, a, listOf(a[0])->elements.size()); }
bool listIteratorValue(Vm& vm, Value* a) {
  auto& e = listOf(a[0])->elements;
  auto i = validateIndex(vm, a[1], e.size(), "Iterator");
  if (!i) return false;
  return ret(a, e[*i]);
}

bool mapNew(Vm& vm, Value* a) { return ret(a, Value::object(vm.newMap())); }
// A missing key and a key stored with null both answer null; containsKey tells them apart.
bool mapSubscript(Vm& vm, Value* a) {
  if (!validateKey(vm, a[1])) return false;
  ObjMap* m = mapOf(a[0]);
  auto i = m->find(a[1]);
  return ret(a, i ? m->entries[*i].second : Value());
}
bool mapSubscriptSet(Vm& vm, Value* a) {
  if (!validateKey(vm, a[1])) return false;
  // The same amount is charged on each set, also when the key exists and only its value is
  // replaced.
  vm.charge(64);
  mapOf(a[0])->set(a[1], a[2]);
  return ret(a, a[2]);
}
// Leaves the map in a[0] as the result, as listAddCore does for lists.
bool mapAddCore(Vm& vm, Value* a) {
  if (!validateKey(vm, a[1])) return false;
  vm.charge(64);
  mapOf(a[0])->set(a[1], a[2]);
  return true;
}
bool mapContainsKey(Vm& vm, Value* a) {
  if (!validateKey(vm, a[1])) return false;
  return ret(a, Value::boolean(mapOf(a[0])->find(a[1]).has_value()));
}
bool mapRemove(Vm& vm, Value* a) {
  if (!validateKey(vm, a[1])) return false;
  auto v = mapOf(a[0])->remove(a[1]);
  return ret(a, v ? *v : Value());
}
bool mapClear(Vm&, Value* a) {
  mapOf(a[0])->clear();
  return ret(a, Value());
}
bool mapCount(Vm&, Value* a) { return ret(a, count(mapOf(a[0])->entries.size())); }
bool mapIterate(Vm& vm, Value* a) {
  size_t n = mapOf(a[0])->entries.size();
  // An empty map answers false before the iterator is looked at, so even an iterator of the wrong
  // type raises no error here.
  if (n == 0) return ret(a, Value::boolean(false));
  return iteratePositions(vm, a, n);
}
// Reads the same position in entries as mapValueValue, so one iterator yields a matching key and
// value as long as the map is not changed between the two calls.
bool mapKeyValue(Vm& vm, Value* a) {
  auto& e = mapOf(a[0])->entries;
  auto i = validateIndex(vm, a[1], e.size(), "Iterator");
  if (!i) return false;
  return ret(a, e[*i].first);
}
bool mapValueValue(Vm& vm, Value* a) {
  auto& e = mapOf(a[0])->entries;
  auto i = validateIndex(vm, a[1], e.size(), "Iterator");
  if (!i) return false;
  return ret(a, e[*i].second);
}

ObjRange* rangeOf(const Value& v) { return v.as<ObjRange>(); }
bool rangeFrom(Vm&, Value* a) { return ret(a, Value::number(rangeOf(a[0])->from)); }
bool rangeTo(Vm&, Value* a) { return ret(a, Value::number(rangeOf(a[0])->to)); }
bool rangeIsInclusive(Vm&, Value* a) { return ret(a, Value::boolean(rangeOf(a[0])->isInclusive)); }
// NaN on either side gives NaN. Zeros are handled apart because -0 < 0 is false: here one negative
// zero is enough for -0, while larger needs both to be negative.
double smaller(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::nan("");
  if (x == 0 && y == 0) return std::signbit(x) || std::signbit(y) ? -0.0 : 0.0;
  return x < y ? x : y;
}
double larger(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::nan("");
  if (x == 0 && y == 0) return std::signbit(x) && std::signbit(y) ? -0.0 : 0.0;
  return x > y ? x : y;
}
bool rangeMin(Vm&, Value* a) { return ret(a, Value::number(smaller(rangeOf(a[0])->from, rangeOf(a[0])->to))); }
bool rangeMax(Vm&, Value* a) { return ret(a, Value::number(larger(rangeOf(a[0])->from, rangeOf(a[0])->to))); }
bool rangeIterate(Vm& vm, Value* a) {
  ObjRange* r = rangeOf(a[0]);
  if (r->from == r->to && !r->isInclusive) return ret(a, Value::boolean(false));
  if (a[1].isNull()) return ret(a, Value::number(r->from));
  if (!validateNum(vm, a[1], "Iterator")) return false;
  bool ascending = r->from <= r->to;
  double candidate = a[1].num + (ascending ? 1 : -1);
  if (ascending ? candidate > r->to : candidate < r->to) return ret(a, Value::boolean(false));
  if (!r->isInclusive && candidate == r->to) return ret(a, Value::boolean(false));
  return ret(a, Value::number(candidate));
}
// The iterator already is the element, so it is returned as it came.
bool rangeIteratorValue(Vm&, Value* a) { return ret(a, a[1]); }
bool rangeToString(Vm& vm, Value* a) { return ret(a, vm.stringValue(wrenValueToString(a[0]))); }

}  // namespace

// The constructors are called on the class itself and so go on the metaclass; the table below
// holds methods of list instances.
void bindList(Vm& vm, ObjClass* list) {
  bindPrimitive(vm, list->classObj, "new()", listNew);
  bindPrimitive(vm, list->classObj, "filled(_,_)", listFilled);
  const std::pair<const char*, PrimitiveFn> methods[] = {
      {"[_]", listSubscript},   {"[_]=(_)", listSubscriptSet}, {"add(_)", listAdd},
      {"addCore_(_)", listAddCore}, {"insert(_,_)", listInsert}, {"removeAt(_)", listRemoveAt},
      {"remove(_)", listRemove}, {"indexOf(_)", listIndexOf},   {"swap(_,_)", listSwap},
      {"clear()", listClear},   {"count", listCount},           {"iterate(_)", listIterate},
      {"iteratorValue(_)", listIteratorValue},
  };
  for (auto& [sig, fn] : methods) bindPrimitive(vm, list, sig, fn);
}

void bindMap(Vm& vm, ObjClass* map) {
  bindPrimitive(vm, map->classObj, "new()", mapNew);
  const std::pair<const char*, PrimitiveFn> methods[] = {
      {"[_]", mapSubscript},       {"[_]=(_)", mapSubscriptSet}, {"addCore_(_,_)", mapAddCore},
      {"containsKey(_)", mapContainsKey}, {"remove(_)", mapRemove}, {"clear()", mapClear},
      {"count", mapCount},         {"iterate(_)", mapIterate},   {"keyIteratorValue_(_)", mapKeyValue},
      {"valueIteratorValue_(_)", mapValueValue},
  };
  for (auto& [sig, fn] : methods) bindPrimitive(vm, map, sig, fn);
}

void bindRange(Vm& vm, ObjClass* range) {
  const std::pair<const char*, PrimitiveFn> methods[] = {
      {"from", rangeFrom},       {"to", rangeTo},           {"isInclusive", rangeIsInclusive},
      {"min", rangeMin},         {"max", rangeMax},         {"iterate(_)", rangeIterate},
      {"iteratorValue(_)", rangeIteratorValue}, {"toString", rangeToString},
  };
  for (auto& [sig, fn] : methods) bindPrimitive(vm, range, sig, fn);
}

}  // namespace plumo::script
