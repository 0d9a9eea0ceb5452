/*
 * Checks the VM's heap from outside: its size over many host calls, its behaviour at the limit and
 * what a collection keeps. Each test drives a fresh VM with list or map calls, with smaller sizes
 * when stress mode is on.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/script_vm/vm_fixture.h"

namespace plumo::script::test {
namespace {

// Unset, empty, or text starting with '0' means off.
bool stressed() {
  const char* s = std::getenv("PLUMO_VM_GC_STRESS");
  return s && *s && *s != '0';
}

TEST(Heap, ManyHostCallsKeepTheLiveHeapSmall) {
  ScriptVm s;
  Value list = Value::object(s.vm->listClass);
  int calls = stressed() ? 2000 : 1000000;
  size_t peak = 0;
  for (int i = 0; i < calls; ++i) {
    auto r = s.call(list, "filled(_,_)", {s.num(100), s.num(i)});
    ASSERT_EQ(r.result, InterpretResult::success);
    peak = std::max(peak, s.vm->heapBytes());
  }
  // The bound is 4 MiB. A million kept lists of 100 numbers would need at least 800 MB, so dropped
  // results must really be freed.
  EXPECT_LT(peak, size_t(4) << 20);
}

TEST(Heap, AllocationPastTheCapIsARuntimeError) {
  ScriptVm s;
  s.vm->setHeapLimit(stressed() ? size_t(256) << 10 : size_t(8) << 20);
  Value list = Value::object(s.vm->listClass);
  auto huge = s.call(list, "filled(_,_)", {s.num(1e9), s.num(0)});
  EXPECT_EQ(huge.result, InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Out of memory.");
  // Growth one element at a time hits the same cap; the failed run's list is garbage afterwards.
  s.errors.clear();
  EXPECT_EQ(s.runMain("LOAD_MODULE_VAR List\nCALL_0 \"new()\"\ntop:\nLOAD_LOCAL_1\nCONSTANT \"x\"\nCALL_1 \"add(_)\"\n"
                      "POP\nLOOP top"),
            InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Out of memory.");
  EXPECT_EQ(s.call(list, "filled(_,_)", {s.num(10), s.num(0)}).result, InterpretResult::success);
}

TEST(Heap, CollectionKeepsEverythingReachable) {
  ScriptVm s;
  // Collecting at each allocation frees a key or entry the collector fails to trace at once, not
  // by chance later.
  s.vm->setCollectEveryAllocation(true);
  ASSERT_EQ(s.runMain("LOAD_MODULE_VAR Map\nCALL_0 \"new()\"\nSTORE_MODULE_VAR m\nPOP"), InterpretResult::success);
  Value m = s.global("m");
  for (int i = 0; i < 50; ++i) s.call(m, "[_]=(_)", {s.str("k" + std::to_string(i)), s.num(i)});
  s.vm->collectGarbage();
  EXPECT_EQ(wrenValueToString(s.call(m, "[_]", {s.str("k42")}).value.get()), "42");
  EXPECT_EQ(s.call(m, "count").value.get().num, 50);
}

}  // namespace
}  // namespace plumo::script::test
