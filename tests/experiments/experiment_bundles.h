// Test experiments: bundles of module "main" whose `sim` (a class with static methods) answers
// "controls", "status" and "machine" with values written as JSON (an object key "#3" becomes
// the number key 3), records update and pointer calls, and draws one circle per call of draw().
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "script_vm/asm/wbc_writer.h"
#include "tests/script_vm/vm_fixture.h"

namespace plumo::experiments::test {

// Each field decides what simBundleText writes into the class. An unset status or machine leaves
// that method undefined, while one set to JSON null defines a method that returns null; controls
// is written in either case, as an empty list by default.
struct SimSpec {
  nlohmann::ordered_json controls = nlohmann::ordered_json::array();
  std::optional<nlohmann::ordered_json> status = std::nullopt;
  std::optional<nlohmann::ordered_json> machine = std::nullopt;
  bool pointer = false;
  // When false, the class Sim is still built with its methods, but the module variable sim is not
  // stored.
  bool defineSim = true;
  // Leave status unset with this on, since each of the two writes its own method named status.
  bool statusEchoesCalls = false;  // status: {"message": the recorded calls joined by "|"}
};

// Instructions that leave the value on the stack.
inline std::string pushValue(const nlohmann::ordered_json& v) {
  // Recurses through lists and maps. The text for any value, however deep, nets one value on the
  // stack, which is what lets the pieces be joined end to end.
  if (v.is_null()) return "NULL\n";
  if (v.is_boolean()) return v.get<bool>() ? "TRUE\n" : "FALSE\n";
  // The trip through double gives integers a fraction as well: 3 is written as 3.0.
  if (v.is_number()) return "CONSTANT " + nlohmann::json(v.get<double>()).dump() + "\n";
  // Dumping as JSON adds the quotes and escapes inner quotes and newlines, so the operand stays on
  // one line.
  if (v.is_string()) return "CONSTANT " + nlohmann::json(v.get<std::string>()).dump() + "\n";
  if (v.is_array()) {
    std::string t = "LOAD_MODULE_VAR List\nCALL_0 \"new()\"\n";
    // addCore_ returns the list itself, so no POP is needed between elements: [1, 2] becomes
    // new(), 1.0, addCore_, 2.0, addCore_.
    for (const auto& e : v) t += pushValue(e) + "CALL_1 \"addCore_(_)\"\n";
    return t;
  }
  std::string t = "LOAD_MODULE_VAR Map\nCALL_0 \"new()\"\n";
  for (const auto& [k, e] : v.items()) {
    // What follows the # is copied unquoted, so it has to be a number literal.
    t += k.starts_with("#") ? "CONSTANT " + k.substr(1) + "\n" : "CONSTANT " + nlohmann::json(k).dump() + "\n";
    t += pushValue(e) + "CALL_2 \"addCore_(_,_)\"\n";
  }
  return t;
}

// Writes a nested function, then binds it to Sim, so the text belongs inside "(main)" after Sim is
// stored. The body must leave one value for RETURN, and its parameters start at local 1 because
// slot 0 holds the receiver.
inline std::string staticMethod(const std::string& sig, int arity, const std::string& body) {
  return ".fn \"" + sig + "\" arity=" + std::to_string(arity) + "\n" + body + "RETURN\nEND\n.end\nCLOSURE \"" + sig +
         "\"\nLOAD_MODULE_VAR Sim\nMETHOD_STATIC \"" + sig + "\"\n";
}

// Binding circle to a string instead of a closure marks it as a foreign method, which the host has
// to supply.
inline std::string simBundleText(const SimSpec& spec) {
  std::string t = ".bundle\n.module \"main\"\n.fn \"(main)\" arity=0\n.line 1\n"
                  "NULL\nCONSTANT \"Drawing\"\nLOAD_MODULE_VAR Object\nCLASS 0\nSTORE_MODULE_VAR Drawing\nEND_CLASS\n"
                  "CONSTANT \"circle(_,_,_,_,_,_)\"\nLOAD_MODULE_VAR Drawing\nMETHOD_STATIC \"circle(_,_,_,_,_,_)\"\n"
                  "LOAD_MODULE_VAR List\nCALL_0 \"new()\"\nSTORE_MODULE_VAR calls\nPOP\n"
                  "NULL\nCONSTANT \"Sim\"\nLOAD_MODULE_VAR Object\nCLASS 0\nSTORE_MODULE_VAR Sim\nEND_CLASS\n";
  t += staticMethod("controls", 0, pushValue(spec.controls));
  // update records "u:<step>:<the map's text>"
  t += staticMethod("update(_,_)", 2,
                    "LOAD_MODULE_VAR calls\nCONSTANT \"u:\"\nLOAD_LOCAL_1\nCALL_0 \"toString\"\nCALL_1 \"+(_)\"\n"
                    "CONSTANT \":\"\nCALL_1 \"+(_)\"\nLOAD_LOCAL_2\nCALL_0 \"toString\"\nCALL_1 \"+(_)\"\n"
                    "CALL_1 \"add(_)\"\n");
  // The circle's first argument is the number of recorded calls, so a drawing shows how many came
  // before it: after one reset and two updates it is 3. draw() itself is not recorded.
  t += staticMethod("draw()", 0,
                    "LOAD_MODULE_VAR Drawing\nLOAD_MODULE_VAR calls\nCALL_0 \"count\"\nCONSTANT 2\nCONSTANT 3\n"
                    "CONSTANT \"#00ff00\"\nCONSTANT \"fill\"\nCONSTANT 1\nCALL_6 \"circle(_,_,_,_,_,_)\"\n");
  // Adds an entry and keeps the earlier ones, so the order of calls around a reset can be read
  // back.
  t += staticMethod("reset()", 0, "LOAD_MODULE_VAR calls\nCONSTANT \"reset\"\nCALL_1 \"add(_)\"\n");
  if (spec.status) t += staticMethod("status", 0, pushValue(*spec.status));
  if (spec.statusEchoesCalls)
    t += staticMethod("status", 0,
                      "LOAD_MODULE_VAR Map\nCALL_0 \"new()\"\nCONSTANT \"message\"\nLOAD_MODULE_VAR calls\n"
                      "CONSTANT \"|\"\nCALL_1 \"join(_)\"\nCALL_2 \"addCore_(_,_)\"\n");
  if (spec.machine) t += staticMethod("machine", 0, pushValue(*spec.machine));
  if (spec.pointer)
    t += staticMethod("pointer(_,_,_)", 3,
                      "LOAD_MODULE_VAR calls\nLOAD_MODULE_VAR List\nCALL_0 \"new()\"\nLOAD_LOCAL_1\n"
                      "CALL_1 \"addCore_(_)\"\nLOAD_LOCAL_2\nCALL_1 \"addCore_(_)\"\nLOAD_LOCAL_3\n"
                      "CALL_1 \"addCore_(_)\"\nCALL_0 \"toString\"\nCALL_1 \"add(_)\"\n");
  // sim holds the class itself, so calls on it reach the static methods.
  if (spec.defineSim) t += "LOAD_MODULE_VAR Sim\nSTORE_MODULE_VAR sim\nPOP\n";
  t += "NULL\nRETURN\nEND\n.end\n";
  return t;
}

// The text uses Object, List and Map without defining them, so the core's bytes are passed as a
// link.
inline std::vector<uint8_t> simBundle(const SimSpec& spec) {
  script::wasm::AssembleOptions a;
  a.links.push_back(script::test::coreBytes());
  return script::wasm::assemble(simBundleText(spec), a);
}

}  // namespace plumo::experiments::test
