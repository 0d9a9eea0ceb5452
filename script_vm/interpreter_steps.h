// The interpreter's steps kept out of its loop (interpreter_steps.cpp), for the loop to call.
#pragma once

#include <cstddef>
#include <string>

#include "script_vm/vm.h"

namespace plumo::script {

// Failures are kept out of line so the checks in the dispatch loop stay a compare and a branch.
[[noreturn, gnu::cold, gnu::noinline]] void fail(const std::string& message);
[[noreturn, gnu::cold, gnu::noinline]] void fail(const char* message);
[[noreturn, gnu::cold, gnu::noinline]] void failOutOfRange(const char* what, size_t index);

std::string moduleNameOf(const ObjModule* m);

// Binds a method body (a closure, or a foreign signature the binder resolves) on the class or its
// metaclass; false with the runtime error set when a foreign method is not found.
bool bindMethod(Vm& vm, ObjFn* running, bool isStatic, size_t sym, ObjClass* cls, const Value& body);

enum class Import { present, body, failed };

// Imports stay out of the dispatch loop: their strings must not live across an indirect goto.
Import importModule(Vm& vm, ObjFn* fn, size_t k, bool depthLeft, ObjClosure*& body);
bool importVariable(Vm& vm, ObjFn* fn, size_t k, Value& out);

// The name is below the superclass at the top; the class replaces the name. False with the
// runtime error set when the superclass cannot be inherited from.
bool makeClass(Vm& vm, Value* sp, int numFields);

}  // namespace plumo::script
