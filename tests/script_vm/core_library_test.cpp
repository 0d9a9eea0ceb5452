// The script-level methods of the shipped core library, each run through callMethod with
// closures from one assembled module, and a check that every method the bundle declares is run
// by some case.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "tests/script_vm/vm_fixture.h"

namespace plumo::script::test {
namespace {

// The helper closures, one module variable each.
const char* kClosures = R"wasm(.chunk "main"
.fn "main"
.line 1
  LOAD_MODULE_VAR List
  CALL_0 "new()"
  STORE_MODULE_VAR seen
  POP
  .fn "isOdd" arity=1
    LOAD_LOCAL_1
    CONSTANT 2
    CALL_1 "%(_)"
    CONSTANT 1
    CALL_1 "==(_)"
    RETURN
    END
  .end
  CLOSURE "isOdd"
  STORE_MODULE_VAR isOdd
  POP
  .fn "square" arity=1
    LOAD_LOCAL_1
    LOAD_LOCAL_1
    CALL_1 "*(_)"
    RETURN
    END
  .end
  CLOSURE "square"
  STORE_MODULE_VAR square
  POP
  .fn "greater" arity=2
    LOAD_LOCAL_1
    LOAD_LOCAL_2
    CALL_1 ">(_)"
    RETURN
    END
  .end
  CLOSURE "greater"
  STORE_MODULE_VAR greater
  POP
  .fn "plus" arity=2
    LOAD_LOCAL_1
    LOAD_LOCAL_2
    CALL_1 "+(_)"
    RETURN
    END
  .end
  CLOSURE "plus"
  STORE_MODULE_VAR plus
  POP
  .fn "remember" arity=1
    LOAD_MODULE_VAR seen
    LOAD_LOCAL_1
    CALL_1 "add(_)"
    RETURN
    END
  .end
  CLOSURE "remember"
  STORE_MODULE_VAR remember
  POP
  NULL
  RETURN
  END
.end
)wasm";

// One call in a chain. Its receiver is the result of the step before, and its args are specs that
// make() turns into values.
struct Step {
  std::string signature;
  std::vector<std::string> args;
};

// Values are written "n:3", "s:text", "f:closure", "g:module variable", "c:core class",
// "l:1,2,3" (numbers), "r:1..5" or "r:1...5", "m:a=1,b=2" (string keys, number values), "null".
struct Case {
  // With no steps, the receiver itself is turned into text, as in the "g:seen" case.
  std::string receiver;
  std::vector<Step> steps;
  std::string expected;  // the result's toString, or "error: " and the runtime report
  // Compared exactly with everything printed during the case, so leaving it empty also asserts
  // that the case prints nothing.
  std::string output = "";
  // Entries are written as declaredMethods() writes them, "Class.signature" or "Class static
  // signature". The coverage test counts them as run by name alone, so add one only where the case
  // really gets there.
  std::vector<std::string> alsoRuns = {};  // methods reached only from inside other methods
};

// The order matters in one place: the each(_) case with f:remember adds 1 and 2 to the module's
// `seen` list, and the "g:seen" case after it expects "[1, 2]". Another case that uses f:remember
// before it would change that result.
const std::vector<Case> kCases = {
    // Interpolation lowered to List.new(), addCore_ per piece and join().
    {"c:List", {{"new()", {}}, {"addCore_(_)", {"s:x"}}, {"addCore_(_)", {"n:2"}}, {"addCore_(_)", {"s:y"}}, {"join()", {}}},
     "x2y", "", {"Sequence.join(_)"}},
    {"r:1..5", {{"where(_)", {"f:isOdd"}}, {"map(_)", {"f:square"}}, {"toList", {}}}, "[1, 9, 25]", "",
     {"MapSequence static new(_,_)", "MapSequence.iterate(_)", "MapSequence.iteratorValue(_)", "WhereSequence.iterate(_)",
      "WhereSequence.iteratorValue(_)"}},
    {"l:3,1,2", {{"sort()", {}}}, "[1, 2, 3]", "", {"List.sort_(_,_,_)"}},
    {"l:3,1,2", {{"sort(_)", {"f:greater"}}}, "[3, 2, 1]"},
    {"l:5,4,3,2,1,0,9,8,7,6", {{"sort()", {}}}, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"},
    {"l:3,1", {{"sort(_)", {"n:1"}}}, "error: Comparer must be a function."},
    {"s:a,b,,c", {{"split(_)", {"s:,"}}, {"count", {}}}, "4"},
    {"s:a,b,,c,", {{"split(_)", {"s:,"}}}, "[a, b, , c, ]"},
    {"s:abc", {{"split(_)", {"s:"}}}, "error: Delimiter must be a non-empty string."},
    {"s:héllo", {{"bytes", {}}, {"count", {}}}, "6", "", {"StringByteSequence static new(_)"}},
    {"s:héllo", {{"bytes", {}}, {"toList", {}}}, "[104, 195, 169, 108, 108, 111]", "",
     {"StringByteSequence.iterate(_)", "StringByteSequence.iteratorValue(_)"}},
    {"s:héllo", {{"bytes", {}}, {"[_]", {"n:1"}}}, "195"},
    {"s:héllo", {{"codePoints", {}}, {"toList", {}}}, "[104, 233, 108, 108, 111]", "",
     {"StringCodePointSequence static new(_)", "StringCodePointSequence.iterate(_)",
      "StringCodePointSequence.iteratorValue(_)"}},
    {"s:héllo", {{"codePoints", {}}, {"[_]", {"n:1"}}}, "233"},
    {"s:héllo", {{"codePoints", {}}, {"count", {}}}, "5"},
    {"r:1..3", {{"take(_)", {"n:-1"}}}, "error: Count must be a non-negative integer."},
    {"r:1..5", {{"take(_)", {"n:2"}}, {"toList", {}}}, "[1, 2]", "",
     {"TakeSequence.iterate(_)", "TakeSequence.iteratorValue(_)"}},
    {"r:1..5", {{"take(_)", {"n:0"}}, {"toList", {}}}, "[]"},
    {"r:1..5", {{"skip(_)", {"n:2"}}, {"toList", {}}}, "[3, 4, 5]", "",
     {"SkipSequence.iterate(_)", "SkipSequence.iteratorValue(_)"}},
    {"r:1..2", {{"skip(_)", {"n:5"}}, {"toList", {}}}, "[]"},
    {"r:1..5", {{"skip(_)", {"n:1.5"}}}, "error: Count must be a non-negative integer."},
    {"r:1..5", {{"skip(_)", {"s:1"}}}, "error: Count must be a non-negative integer."},
    {"r:1..5", {{"all(_)", {"f:isOdd"}}}, "false"},
    {"l:1,3", {{"all(_)", {"f:isOdd"}}}, "true"},
    {"l:2,4", {{"any(_)", {"f:isOdd"}}}, "false"},
    {"l:2,3", {{"any(_)", {"f:isOdd"}}}, "true"},
    {"r:1..3", {{"contains(_)", {"n:2"}}}, "true"},
    {"r:1..3", {{"contains(_)", {"n:5"}}}, "false"},
    {"r:1..4", {{"count", {}}}, "4"},
    {"r:1..5", {{"count(_)", {"f:isOdd"}}}, "3"},
    {"r:1..5", {{"all(_)", {"n:1"}}}, "error: Num does not implement 'call(_)'."},
    {"l:1,2", {{"each(_)", {"f:remember"}}}, "null"},
    {"g:seen", {}, "[1, 2]"},
    {"r:1...1", {{"isEmpty", {}}}, "true"},
    {"l:1", {{"isEmpty", {}}}, "false"},
    {"r:1..4", {{"reduce(_)", {"f:plus"}}}, "10"},
    {"l:", {{"reduce(_)", {"f:plus"}}}, "error: Can't reduce an empty sequence."},
    {"r:1..3", {{"reduce(_,_)", {"n:10", "f:plus"}}}, "16"},
    {"l:1,2,3", {{"join(_)", {"s:-"}}}, "1-2-3"},
    {"l:1,2,3", {{"join(_)", {"n:3"}}}, "error: Right operand must be a string."},
    {"l:1,2", {{"+(_)", {"r:3..4"}}}, "[1, 2, 3, 4]", "", {"List.addAll(_)"}},
    {"l:1", {{"addAll(_)", {"l:2,3"}}}, "[2, 3]"},
    {"l:1,2", {{"*(_)", {"n:2"}}}, "[1, 2, 1, 2]"},
    {"l:1,2", {{"*(_)", {"n:-1"}}}, "error: Count must be a non-negative integer."},
    {"m:a=1,b=2", {{"keys", {}}, {"toList", {}}}, "[a, b]", "",
     {"MapKeySequence static new(_)", "MapKeySequence.iterate(_)", "MapKeySequence.iteratorValue(_)"}},
    {"m:a=1,b=2", {{"values", {}}, {"toList", {}}}, "[1, 2]", "", {"MapValueSequence static new(_)", "MapValueSequence.iterate(_)", "MapValueSequence.iteratorValue(_)"}},
    {"m:a=1,b=2", {{"toList", {}}}, "[a:1, b:2]", "", {"Map.iteratorValue(_)", "MapEntry static new(_,_)", "MapEntry.toString"}},
    {"m:a=1,b=2", {{"toList", {}}, {"[_]", {"n:1"}}, {"key", {}}}, "b"},
    {"m:a=1,b=2", {{"toList", {}}, {"[_]", {"n:1"}}, {"value", {}}}, "2"},
    {"m:a=1,b=2", {}, "{a: 1, b: 2}"},
    {"s:a-b--c", {{"replace(_,_)", {"s:-", "s:+"}}}, "a+b++c"},
    {"s:aXbX", {{"replace(_,_)", {"s:X", "s:"}}}, "ab"},
    {"s:ab", {{"replace(_,_)", {"s:", "s:x"}}}, "error: From must be a non-empty string."},
    {"s:ab", {{"replace(_,_)", {"s:a", "n:1"}}}, "error: To must be a string."},
    {"s:  hé \n", {{"trim()", {}}}, "hé", "", {"String.trim_(_,_,_)"}},
    {"s:  hé \n", {{"trimStart()", {}}}, "hé \n"},
    {"s:  hé \n", {{"trimEnd()", {}}}, "  hé"},
    {"s: \t ", {{"trim()", {}}}, ""},
    {"s:xyhéyx", {{"trim(_)", {"s:yx"}}}, "hé"},
    {"s:xxhix", {{"trimStart(_)", {"s:x"}}}, "hix"},
    {"s:xxhéx", {{"trimEnd(_)", {"s:xé"}}}, "xxh"},
    {"s:ab", {{"trim(_)", {"n:1"}}}, "error: Characters must be a string."},
    {"s:ab", {{"*(_)", {"n:3"}}}, "ababab"},
    {"s:ab", {{"*(_)", {"n:0.5"}}}, "error: Count must be a non-negative integer."},
    {"c:System", {{"printAll(_)", {"l:1,2"}}}, "null", "12\n"},
    {"c:System", {{"writeAll(_)", {"r:1..3"}}}, "null", "123"},
    {"c:System", {{"print(_)", {"s:a"}}}, "a", "a\n"},
    {"c:System", {{"print()", {}}}, "null", "\n"},
    {"c:System", {{"write(_)", {"n:4"}}}, "4", "4"},
    {"c:ClassAttributes", {{"new(_,_)", {"n:1", "null"}}}, "attributes:1 methods:null"},
    {"c:ClassAttributes", {{"new(_,_)", {"n:1", "n:2"}}, {"self", {}}}, "1"},
    {"c:ClassAttributes", {{"new(_,_)", {"n:1", "n:2"}}, {"methods", {}}}, "2"},
};

class CoreLibrary : public ::testing::Test {
 protected:
  // Each test has its own fixture, so the helper module runs again and `seen` starts empty every
  // time. Within one test all cases share this VM and its module variables.
  void SetUp() override {
    if (!s.vm) return;
    ASSERT_EQ(s.run(kClosures), InterpretResult::success) << (s.errors.empty() ? "" : s.errors[0]);
  }

  // The core module is the one looked up without a name. A missing variable is recorded as a
  // failure and gives null, because gtest's ASSERT macros can't be used in a function that returns
  // a value.
  Value coreVar(const std::string& name) {
    ObjModule* core = s.vm->getModule(std::nullopt);
    auto slot = core->findVariable(name);
    EXPECT_TRUE(slot) << name;
    return slot ? core->variables[*slot] : Value();
  }

  // Calls one method, noting the script-level closure it lands on.
  bool call(Value receiver, const std::string& sig, const std::vector<Value>& args, Value& out) {
    // The method table is indexed by symbol and may be shorter than the symbol's number, hence the
    // size check. Only block methods have a closure to note; primitives are passed over. The note
    // is made before the call, so a method that ends in a runtime error still counts as run.
    if (auto sym = s.vm->findSymbol(sig)) {
      ObjClass* c = s.vm->classOf(receiver);
      if (*sym < static_cast<int>(c->methods.size()) && c->methods[*sym].type == MethodType::block)
        ran.insert(c->methods[*sym].closure->fn);
    }
    auto r = s.call(receiver, sig, args);
    // On failure `out` keeps its old value, and the report is left in s.errors for runCase to
    // read.
    if (r.result != InterpretResult::success) return false;
    out = s.keep(r.value.get());
    return true;
  }

  // The first two characters choose the kind and the rest is taken whole, so "s:a,b,,c" is a
  // single string and "s:" an empty one. Any prefix not tested for below ends up in the map
  // branch. Ranges, lists and maps are built through call(), so script-level methods used to build
  // them are also noted in `ran`.
  Value make(const std::string& spec) {
    if (spec == "null") return Value();
    std::string kind = spec.substr(0, 2), body = spec.substr(2);
    Value v;
    if (kind == "n:") return s.num(std::stod(body));
    if (kind == "s:") return s.str(body);
    if (kind == "f:" || kind == "g:") return s.global(body);
    if (kind == "c:") return s.keep(coreVar(body));
    if (kind == "r:") {
      // The three dots have to be looked for separately, since a search for ".." also matches the
      // start of "...". For "1...5" the dots are found at 1 and three characters are skipped,
      // leaving "5"; for "1..5" only two are skipped.
      bool inclusive = body.find("...") == std::string::npos;
      size_t dots = body.find("..");
      call(s.num(std::stod(body.substr(0, dots))), inclusive ? "..(_)" : "...(_)",
           {s.num(std::stod(body.substr(dots + (inclusive ? 2 : 3))))}, v);
      return v;
    }
    std::stringstream items(body);
    std::string item;
    if (kind == "l:") {
      call(coreVar("List"), "new()", {}, v);
      // An empty body yields no items, so "l:" makes the empty list that the reduce(_) error case
      // needs.
      while (std::getline(items, item, ',')) {
        // What add(_) returns is dropped so that v stays the list itself.
        Value ignored;
        call(v, "add(_)", {s.num(std::stod(item))}, ignored);
      }
      return v;
    }
    call(coreVar("Map"), "new()", {}, v);
    while (std::getline(items, item, ',')) {
      Value ignored;
      // For "a=1" the sign is at 1: the key is the string "a" and the value the number 1.
      size_t eq = item.find('=');
      call(v, "[_]=(_)", {s.str(item.substr(0, eq)), s.num(std::stod(item.substr(eq + 1)))}, ignored);
    }
    return v;
  }

  // Runs the steps in order, feeding each result to the next, and gives the last one as text. The
  // first failing step ends the case, and its report becomes the result.
  std::string runCase(const Case& c) {
    // Both logs belong to the shared VM; without clearing, s.errors.at(0) and s.output could hold
    // what an earlier case left.
    s.errors.clear();
    s.output.clear();
    Value v = make(c.receiver);
    for (const Step& step : c.steps) {
      std::vector<Value> args;
      for (const auto& a : step.args) args.push_back(make(a));
      Value next;
      // Only what follows the first ": " of the report is kept, so the expected text holds the
      // message without what precedes it.
      if (!call(v, step.signature, args, next)) return "error: " + s.errors.at(0).substr(s.errors[0].find(": ") + 2);
      v = next;
    }
    Value text;
    // The text comes from a script call and not from a C++ conversion, so a toString written in
    // script is exercised and noted in `ran` too.
    if (!call(v, "toString", {}, text)) return "error in toString: " + s.errors.at(0);
    return text.as<ObjString>()->text();
  }

  ScriptVm s;
  // Holds functions and not names, so a Sequence method run on a range or list counts for
  // Sequence, provided the subclass's table holds the same function.
  std::set<ObjFn*> ran;  // method bodies that ran
};

// "List.sort()" or "List static new()" for each method the core bundle's top function binds.
std::vector<std::string> declaredMethods() {
  // Works on the disassembly's text: the latest LOAD_MODULE_VAR gives the class, and each METHOD_
  // line is credited to it. This depends on the class being loaded after any other variable and
  // before its method is bound, and on the spelling of these instruction names.
  std::istringstream text(wasm::disassemble(coreBytes()));
  std::vector<std::string> out;
  std::string line, lastClass;
  while (std::getline(text, line)) {
    // Takes what lies between the first quote after `from` and the last quote on the line.
    auto unquote = [&](size_t from) {
      std::string s = line.substr(line.find('"', from) + 1);
      return s.substr(0, s.rfind('"'));
    };
    if (line.find("LOAD_MODULE_VAR ") != std::string::npos) lastClass = unquote(0);
    if (line.find("METHOD_INSTANCE ") != std::string::npos) out.push_back(lastClass + "." + unquote(0));
    if (line.find("METHOD_STATIC ") != std::string::npos) out.push_back(lastClass + " static " + unquote(0));
  }
  return out;
}

TEST_F(CoreLibrary, EveryCase) {
  for (const Case& c : kCases) {
    // The trace names the failing row by receiver and signatures, such as "l:3,1,2 .sort()".
    std::string name = c.receiver;
    for (const auto& st : c.steps) name += " ." + st.signature;
    SCOPED_TRACE(name);
    EXPECT_EQ(runCase(c), c.expected);
    // Has to follow runCase, which clears the output at its start and fills it during the steps
    // and the final toString.
    EXPECT_EQ(s.output, c.output);
  }
}

TEST_F(CoreLibrary, EveryDeclaredMethodIsRunBySomeCase) {
  std::set<std::string> named;
  for (const Case& c : kCases) {
    // The result is ignored here, since EveryCase checks it. The cases are run again because `ran`
    // belongs to this test's own fixture.
    runCase(c);
    named.insert(c.alsoRuns.begin(), c.alsoRuns.end());
  }
  auto declared = declaredMethods();
  // Without a lower bound, a change in the disassembly's wording could leave the list empty and
  // the loop below would pass with nothing checked.
  ASSERT_GT(declared.size(), 60u);
  // Turns a declared name back into its table entry. "MapEntry static new(_,_)" splits into
  // "MapEntry" and "new(_,_)", the 8 being the length of " static "; "List.sort()" is cut at the
  // first dot.
  auto methodOf = [&](const std::string& m) -> const Method& {
    bool isStatic = m.find(" static ") != std::string::npos;
    std::string cls = m.substr(0, m.find(isStatic ? ' ' : '.'));
    std::string sig = m.substr(m.find(isStatic ? " static " : ".") + (isStatic ? 8 : 1));
    ObjClass* target = coreVar(cls).as<ObjClass>();
    // Static methods sit in the table of the class's own class.
    if (isStatic) target = target->classObj;
    return target->methods.at(*s.vm->findSymbol(sig));
  };
  for (const std::string& m : named) ran.insert(methodOf(m).closure->fn);
  // Gathers all gaps so that one failure names every method still without a case.
  std::string missing;
  for (const std::string& m : declared) {
    const Method& method = methodOf(m);
    if (method.type != MethodType::block) continue;  // replaced by a primitive
    if (!ran.count(method.closure->fn)) missing += " " + m;
  }
  EXPECT_EQ(missing, "") << "declared but run by no case";
}

// A call is resolved in the table of the receiver's own class, so inherited Sequence methods must
// be present there too. A slot of type none means the signature is known but this class has no
// such method; a table too short for the symbol makes at() throw, which also fails the test.
TEST_F(CoreLibrary, SequenceIsCompleteInItsSubclasses) {
  for (const char* cls : {"List", "Map", "Range", "String", "MapSequence", "StringByteSequence"}) {
    ObjClass* c = coreVar(cls).as<ObjClass>();
    for (const char* sig : {"where(_)", "reduce(_,_)", "join()", "toList", "skip(_)"}) {
      auto sym = s.vm->findSymbol(sig);
      ASSERT_TRUE(sym);
      EXPECT_NE(c->methods.at(*sym).type, MethodType::none) << cls << " " << sig;
    }
  }
}

}  // namespace
}  // namespace plumo::script::test
