/*
 * Calls the core classes' methods from C++ and compares results and error messages, mostly as
 * text, with the stress on edge values. Each fixture test gets a fresh ScriptVm. value() gives
 * results that later calls can use, and text() gives either the result or the error, so one table
 * can mix successes and failures; cls(), list() and range() build the operands through the same
 * VM. The last test does without the fixture and starts a bare Vm from a core that defines no
 * classes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/script_vm/vm_fixture.h"

namespace plumo::script::test {
namespace {

class Core : public ::testing::Test {
 protected:
  ScriptVm s;
  // The call's value, or the error message when it failed.
  std::string text(Value receiver, const std::string& sig, std::vector<Value> args = {}) {
    // Makes errors.at(0) below the report of this call and not of an earlier one.
    s.errors.clear();
    auto r = s.call(receiver, sig, std::move(args));
    // Cuts a fixed five characters from the front of the report, so a change in the length of that
    // prefix would shift every expected error here.
    if (r.result != InterpretResult::success) return "error: " + s.errors.at(0).substr(5);
    return wrenValueToString(r.value.get());
  }
  Value value(Value receiver, const std::string& sig, std::vector<Value> args = {}) {
    auto r = s.call(receiver, sig, std::move(args));
    // A failure is only recorded, and the test goes on with whatever value came back.
    EXPECT_EQ(r.result, InterpretResult::success) << sig;
    return s.keep(r.value.get());
  }
  Value cls(const std::string& name) {
    ObjModule* core = s.vm->getModule(std::nullopt);
    return s.keep(core->variables[*core->findVariable(name)]);
  }
  Value list(std::vector<double> items) {
    Value l = value(cls("List"), "new()");
    for (double d : items) value(l, "add(_)", {s.num(d)});
    return l;
  }
  Value range(double from, double to, bool inclusive = true) {
    return value(s.num(from), inclusive ? "..(_)" : "...(_)", {s.num(to)});
  }
};

TEST_F(Core, ShippedCoreSetsEveryClass) {
  Vm& vm = *s.vm;
  // Asserted, not just expected, because numClass is dereferenced right after.
  for (ObjClass* c : {vm.boolClass, vm.classClass, vm.fiberClass, vm.fnClass, vm.listClass, vm.mapClass, vm.nullClass,
                      vm.numClass, vm.objectClass, vm.rangeClass, vm.stringClass})
    ASSERT_NE(c, nullptr);
  EXPECT_EQ(vm.numClass->name->text(), "Num");
  EXPECT_EQ(text(cls("Object"), "type"), "Object metaclass");
  EXPECT_EQ(text(cls("Object"), "supertype"), "null");
}

TEST_F(Core, ObjectPrimitives) {
  Value nan = s.num(std::nan(""));
  // same(_,_) is neither C++ equality nor a comparison of bits: 0 and -0 count as the same, and so
  // does NaN with NaN, while two lists with equal items do not.
  EXPECT_EQ(text(cls("Object"), "same(_,_)", {s.num(0), s.num(-0.0)}), "true");
  EXPECT_EQ(text(cls("Object"), "same(_,_)", {nan, nan}), "true");
  EXPECT_EQ(text(cls("Object"), "same(_,_)", {list({1}), list({1})}), "false");
  EXPECT_EQ(text(s.num(1), "is(_)", {s.num(3)}), "error: Right operand must be a class.");
  for (Value v : {Value(), s.num(2), cls("List"), s.str("x")}) EXPECT_EQ(text(v, "is(_)", {cls("Object")}), "true");
  EXPECT_EQ(text(s.num(2), "is(_)", {cls("String")}), "false");
  EXPECT_EQ(text(range(1, 3), "toString"), "1..3");
  EXPECT_EQ(text(range(1, 3, false), "toString"), "1...3");
  // Ranges compare by ends and inclusiveness, unlike the two equal lists above, which are told
  // apart by identity.
  EXPECT_EQ(text(range(1, 3), "==(_)", {range(1, 3)}), "true");
  EXPECT_EQ(text(range(1, 3), "==(_)", {range(1, 3, false)}), "false");
  EXPECT_EQ(text(list({1, 2}), "toString"), "[1, 2]");
}

TEST_F(Core, SystemWritesUpToTheFirstNul) {
  // The length is passed because the constructor would otherwise stop at the NUL and the string
  // would have 2 bytes, not 5.
  Value withNul = s.str(std::string("ab\0cd", 5));
  auto r = s.call(cls("System"), "writeString_(_)", {withNul});
  EXPECT_EQ(s.output, "ab");
  // Only the printing stops at the NUL; the returned string still has all its bytes.
  EXPECT_EQ(r.value.get().as<ObjString>()->bytes.size(), 5u);
  s.output.clear();
  s.call(cls("System"), "print(_)", {list({1.5, 2})});
  EXPECT_EQ(s.output, "[1.5, 2]\n");
}

TEST_F(Core, FiberAbort) {
  // Aborting with null is no error: the call succeeds and gives back its receiver, the Fiber
  // class.
  EXPECT_EQ(text(cls("Fiber"), "abort(_)", {Value()}), "Fiber");
  EXPECT_EQ(text(cls("Fiber"), "abort(_)", {s.str("boom")}), "error: boom");
  EXPECT_EQ(text(cls("Fiber"), "abort(_)", {s.num(3)}), "error: error object: 3");
}

TEST_F(Core, NumPrimitives) {
  // Halves round away from zero (2.5 to 3, -2.5 to -3), and -0.4 keeps its sign as -0. Bit
  // operations work on unsigned 32-bit values: -1 shifted right by 28 leaves 15, and a shift by 32
  // acts as a shift by 0. Operands such as 1e300, infinity and NaN count as 0, so ~NaN has all 32
  // bits set.
  struct Case {
    double receiver;
    const char* sig;
    std::vector<double> args;
    const char* result;
  } cases[] = {
      {-0.5, "round", {}, "-1"},     {2.5, "round", {}, "3"},       {-0.4, "round", {}, "-0"},
      {-2.5, "round", {}, "-3"},     {-3, "fraction", {}, "-0"},    {-8, "cbrt", {}, "-2"},
      {-0.0, "abs", {}, "0"},        {INFINITY, "isInteger", {}, "false"},
      {-1, "&(_)", {255}, "255"},    {0, "~", {}, "4294967295"},    {1, "<<(_)", {31}, "2147483648"},
      {1, "<<(_)", {32}, "1"},       {-1, ">>(_)", {28}, "15"},     {1e300, "&(_)", {1}, "0"},
      {INFINITY, "|(_)", {0}, "0"},  {std::nan(""), "~", {}, "4294967295"},
      {0, "min(_)", {std::nan("")}, "nan"}, {std::nan(""), "min(_)", {0}, "0"},
      {3, "clamp(_,_)", {1, 2}, "2"}, {7, "%(_)", {-3}, "1"},       {-7, "%(_)", {3}, "-1"},
      {std::nan(""), "sign", {}, "0"}, {1, "/(_)", {0}, "infinity"}, {1e15, "toString", {}, "1e+15"},
  };
  // Among the rows, min(_) with a NaN on either side gives the argument, so the order of operands
  // matters: 0 with NaN is nan, NaN with 0 is 0. The remainder takes the receiver's sign, so 7 %
  // -3 is 1 and -7 % 3 is -1.
  for (const auto& c : cases) {
    std::vector<Value> args;
    for (double a : c.args) args.push_back(s.num(a));
    EXPECT_EQ(text(s.num(c.receiver), c.sig, args), c.result) << c.receiver << " " << c.sig;
  }
  EXPECT_EQ(text(s.num(1), "+(_)", {s.str("a")}), "error: Right operand must be a number.");
  EXPECT_EQ(text(s.num(1), "pow(_)", {s.str("a")}), "error: Power value must be a number.");
  EXPECT_EQ(text(s.num(1), "clamp(_,_)", {s.num(0), Value()}), "error: Max value must be a number.");
  // Equality with another type is simply false, where arithmetic reports an error.
  EXPECT_EQ(text(s.num(1), "==(_)", {s.str("1")}), "false");
  EXPECT_EQ(text(s.num(1), "!=(_)", {s.str("1")}), "true");
}

TEST_F(Core, NumFromString) {
  // Surrounding blanks are accepted, but text that is not wholly a decimal number gives null. A
  // number too large for a double is an error and not null.
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {{" 12 ", "12"}, {"12a", "null"}, {"0x1A", "null"}, {"", "null"}, {"  ", "null"},
               {"1e999", "error: Number literal is too large."}, {"-3e4", "-30000"}};
  for (const auto& c : cases) EXPECT_EQ(text(cls("Num"), "fromString(_)", {s.str(c.text)}), c.result) << c.text;
  EXPECT_EQ(text(cls("Num"), "fromString(_)", {s.num(1)}), "error: Argument must be a string.");
}

TEST_F(Core, StringPositionsAreBytes) {
  // The é takes two bytes, so h is at 0, é at 1 and 2, the two l at 3 and 4, and o at 5. A range
  // adds a character only at its first byte: 2..2 is empty, and 3..0 gives l, é, h with the é
  // intact.
  Value hello = s.str("h\xC3\xA9llo");
  struct Case {
    Value arg;
    const char* result;
  } cases[] = {
      {s.num(1), "\xC3\xA9"},
      {s.num(-1), "o"},
      {range(0, 2), "h\xC3\xA9"},
      {range(2, 2), ""},
      {range(3, 0), "l\xC3\xA9h"},
      {s.num(6), "error: Subscript out of bounds."},
      {s.num(1.5), "error: Subscript must be an integer."},
      {s.str("x"), "error: Subscript must be a number or a range."},
  };
  for (const auto& c : cases) EXPECT_EQ(text(hello, "[_]", {c.arg}), c.result);
  // A single index into the middle of a character gives that raw byte, whereas the range 2..2
  // gives an empty string.
  Value raw = value(hello, "[_]", {s.num(2)});
  EXPECT_EQ(raw.as<ObjString>()->bytes, "\xA9");
  EXPECT_EQ(text(hello, "codePointAt_(_)", {s.num(2)}), "-1");
  EXPECT_EQ(text(hello, "byteCount_"), "6");
  std::vector<std::string> visited;
  // Iteration starts from null and ends with false, so a bool is the stop sign. Position 2 is
  // skipped because it lies inside the é.
  Value it;
  while (true) {
    it = value(hello, "iterate(_)", {it});
    if (it.isBool()) break;
    visited.push_back(wrenValueToString(it));
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"0", "1", "3", "4", "5"}));
  EXPECT_EQ(text(hello, "indexOf(_)", {s.str("")}), "0");
  EXPECT_EQ(text(hello, "indexOf(_,_)", {s.str(""), s.num(2)}), "2");
  EXPECT_EQ(text(hello, "indexOf(_)", {s.str("llo")}), "3");
  // The start must be below the byte length, so an empty string has no valid start, not even 0.
  EXPECT_EQ(text(s.str(""), "indexOf(_,_)", {s.str(""), s.num(0)}), "error: Start out of bounds.");
  EXPECT_EQ(text(hello, "contains(_)", {s.str("")}), "true");
  EXPECT_EQ(text(hello, "+(_)", {s.num(1)}), "error: Right operand must be a string.");
  EXPECT_EQ(text(cls("String"), "fromCodePoint(_)", {s.num(0x110000)}),
            "error: Code point cannot be greater than 0x10ffff.");
  EXPECT_EQ(value(cls("String"), "fromCodePoint(_)", {s.num(0x10FFFF)}).as<ObjString>()->bytes.size(), 4u);
  // A surrogate has no valid UTF-8 form and becomes U+FFFD, whose three bytes are expected here.
  EXPECT_EQ(value(cls("String"), "fromCodePoint(_)", {s.num(0xD800)}).as<ObjString>()->bytes, "\xEF\xBF\xBD");
  Value byte = value(cls("String"), "fromByte(_)", {s.num(255)});
  // text() shows the replacement character for the invalid byte, while bytes keeps the original
  // 0xFF.
  EXPECT_EQ(byte.as<ObjString>()->text(), "\xEF\xBF\xBD");
  EXPECT_EQ(byte.as<ObjString>()->bytes, "\xFF");
}

TEST_F(Core, ListSlicesFollowTheRangeRule) {
  // Negative ends count from the back, so 0..-1 is the whole list and -1..0 is the list reversed.
  // A start equal to the size is allowed only when the slice is empty, as in 3..-1 and 3...3; 4..4
  // is out of bounds.
  struct Case {
    Value range;
    const char* result;
  } cases[] = {
      {range(0, -1), "[1, 2, 3]"},
      {range(0, 3, false), "[1, 2, 3]"},
      {range(3, -1), "[]"},
      {range(3, 3, false), "[]"},
      {range(-1, 0), "[3, 2, 1]"},
      {range(2, 0, false), "[3, 2]"},
      {range(1, 1, false), "[]"},
      {range(0, 4, false), "error: Range end out of bounds."},
      {range(4, 4), "error: Range start out of bounds."},
      {range(0.5, 1), "error: Range start must be an integer."},
      {range(0, 1e300), "error: Range end out of bounds."},
  };
  Value three = list({1, 2, 3});
  for (const auto& c : cases) {
    std::string got = text(three, "[_]", {c.range});
    // A list result needs its own toString call, so the slice is taken a second time, once it is
    // known not to fail.
    if (got.rfind("error", 0) != 0) got = text(value(three, "[_]", {c.range}), "toString");
    EXPECT_EQ(got, c.result);
  }
  Value empty = list({});
  // The whole-list range 0..-1 must work on an empty list as well, though 0..0 asks for an item
  // that isn't there.
  EXPECT_EQ(text(value(empty, "[_]", {range(0, -1)}), "toString"), "[]");
  EXPECT_EQ(text(empty, "[_]", {range(0, 0)}), "error: Range start out of bounds.");
}

TEST_F(Core, ListEditing) {
  Value l = list({1, 2, 3});
  EXPECT_EQ(text(l, "insert(_,_)", {s.num(4), s.num(9)}), "error: Index out of bounds.");
  // For insert(_,_), -1 means after the last item, so this appends 4 to the three items. An index
  // equal to the size appends too, as the next line does.
  value(l, "insert(_,_)", {s.num(-1), s.num(4)});
  value(l, "insert(_,_)", {s.num(4), s.num(5)});
  EXPECT_EQ(text(l, "toString"), "[1, 2, 3, 4, 5]");
  EXPECT_EQ(text(l, "[_]=(_)", {range(0, 1), s.num(0)}), "error: Subscript must be a number.");
  EXPECT_EQ(text(l, "indexOf(_)", {s.num(3)}), "2");
  // These can't be converted to an index, so they must be refused as out of bounds while still
  // doubles.
  for (double huge : {1e300, -1e300, double(INFINITY)})
    EXPECT_EQ(text(l, "[_]", {s.num(huge)}), "error: Subscript out of bounds.") << huge;
  EXPECT_EQ(text(l, "remove(_)", {s.num(9)}), "null");
  EXPECT_EQ(text(l, "removeAt(_)", {s.num(0)}), "1");
  EXPECT_EQ(text(cls("List"), "filled(_,_)", {s.num(-1), Value()}), "error: Size cannot be negative.");
  EXPECT_EQ(text(cls("List"), "filled(_,_)", {s.num(2.5), Value()}), "error: Size must be an integer.");
  EXPECT_EQ(text(value(cls("List"), "filled(_,_)", {s.num(2), s.num(7)}), "toString"), "[7, 7]");
}

TEST_F(Core, MapKeys) {
  Value m = value(cls("Map"), "new()");
  value(m, "[_]=(_)", {s.num(0), s.str("zero")});
  value(m, "[_]=(_)", {Value(), s.str("nothing")});
  Value r = range(1, 2);
  value(m, "[_]=(_)", {r, s.str("range")});
  EXPECT_EQ(text(m, "[_]", {s.num(-0.0)}), "zero");
  EXPECT_EQ(text(m, "[_]", {Value()}), "nothing");
  EXPECT_EQ(text(m, "[_]", {r}), "range");
  // Range keys are matched by identity: the same object finds its entry, an equal new range
  // doesn't, although == calls them equal.
  EXPECT_EQ(text(m, "[_]", {range(1, 2)}), "null");
  EXPECT_EQ(text(m, "[_]=(_)", {list({}), s.num(1)}), "error: Key must be a value type.");
  EXPECT_EQ(text(m, "remove(_)", {Value()}), "nothing");
  EXPECT_EQ(text(m, "toString"), "{0: zero, 1..2: range}");
  // After the removal two entries remain, at 0 and 1, which makes 2 the first invalid iterator.
  EXPECT_EQ(text(m, "keyIteratorValue_(_)", {s.num(2)}), "error: Iterator out of bounds.");
}

TEST_F(Core, RangeIteration) {
  struct Case {
    Value range;
    std::vector<double> values;
  } cases[] = {{range(1, 3), {1, 2, 3}}, {range(1, 3, false), {1, 2}}, {range(3, 1), {3, 2, 1}},
               {range(1.5, 3), {1.5, 2.5}}, {range(1, 1), {1}}, {range(1, 1, false), {}}};
  for (const auto& c : cases) {
    std::vector<double> got;
    Value it;
    // The limit keeps an iterate(_) that never returns false from hanging the test; the longest
    // expected run is 3 values.
    for (int guard = 0; guard < 10; ++guard) {
      it = value(c.range, "iterate(_)", {it});
      if (!it.isNum()) break;
      got.push_back(it.num);
    }
    EXPECT_EQ(got, c.values);
  }
  EXPECT_EQ(text(range(3, 1), "min"), "1");
  // With ends that differ only in the sign of zero, min and max both report the second end.
  EXPECT_EQ(text(range(0, -0.0), "min"), "-0");
  EXPECT_EQ(text(range(-0.0, 0), "max"), "0");
}

TEST(CoreBootstrap, ReportsAMissingClass) {
  // This core's top function returns at once and defines nothing, so the check for its classes
  // fails at Bool.
  auto core = wasm::assemble(".bundle\n.core\n.module \"core\"\n.fn \"c\"\nNULL\nRETURN\nEND\n.end\n");
  Vm vm({}, {}, {});
  try {
    initializeCore(vm, core);
    FAIL();
  } catch (const VmStateError& e) {
    EXPECT_STREQ(e.what(), "core is missing Bool");
  }
}

}  // namespace
}  // namespace plumo::script::test
