// The core library: bootstrap of Object, Class and the Object metaclass, the core bundle, and
// the primitives every class shares (value text, equality, argument checks).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "script_vm/vm.h"

namespace plumo::script {

void initializeCore(Vm& vm, std::span<const uint8_t> coreBundle);

std::string wrenValueToString(const Value& v);
bool wrenValuesEqual(const Value& a, const Value& b);

// Binding and result helpers shared by the primitive files.
void bindPrimitive(Vm& vm, ObjClass* cls, const std::string& signature, PrimitiveFn fn);
inline bool ret(Value* args, Value v) {
  args[0] = v;
  return true;
}

bool failNotNum(Vm& vm, const char* name);
inline bool validateNum(Vm& vm, const Value& v, const char* name) { return v.isNum() || failNotNum(vm, name); }
bool validateString(Vm& vm, const Value& v, const char* name);
bool validateIntValue(Vm& vm, double v, const char* name);
bool validateInt(Vm& vm, const Value& v, const char* name);
std::optional<size_t> validateIndexValue(Vm& vm, size_t count, double v, const char* name);
std::optional<size_t> validateIndex(Vm& vm, const Value& v, size_t count, const char* name);
bool validateKey(Vm& vm, const Value& v);
bool validateFn(Vm& vm, const Value& v);

struct SliceRange {
  size_t start = 0;
  size_t count = 0;
  int step = 0;
};
std::optional<SliceRange> calculateRange(Vm& vm, const ObjRange& range, size_t length);

void bindNum(Vm& vm, ObjClass* num);
void bindString(Vm& vm, ObjClass* str);
void bindList(Vm& vm, ObjClass* list);
void bindMap(Vm& vm, ObjClass* map);
void bindRange(Vm& vm, ObjClass* range);

}  // namespace plumo::script
