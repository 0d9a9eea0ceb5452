// A plan panel headless on a real state (real engine, preferences in a temporary directory, the
// fake clock) and the fake learning service on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/native_field.h"
#include "ui/root.h"

namespace plumo::desk::test {

// A reply the fake holds until released.
inline plumo::test::FakeDrema::Reply held(std::string body) { return {200, std::move(body), true, false, {}}; }

struct PanelTest : app::test::DeskTest {
  ~PanelTest() override { root.reset(); }
  ui::UiRoot& show(ui::El el, ui::Size size = {1280, 1400}) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(std::move(el));
    root->flush();
    clock.runDue();
    root->flush();
    return *root;
  }
  // Pumps replies and frames until `f` holds (at most 5 s).
  bool until(const std::function<bool()>& f) {
    return pumpUntil([&] {
      clock.runDue();
      root->flush();
      return f();
    });
  }
  std::vector<ui::SemanticNode> nodes(const std::string& role) {
    std::vector<ui::SemanticNode> out;
    for (const auto& n : root->semantics())
      if (n.role == role) out.push_back(n);
    return out;
  }
  std::string labelOf(const std::string& role) {
    auto all = nodes(role);
    return all.empty() ? "(none)" : all.front().label;
  }
  bool showsText(const std::string& label) { return test::shows(*root, label); }
  void tapNode(const std::string& role, const std::string& label) {
    auto n = test::find(*root, role, label);
    if (!n) {
      ADD_FAILURE() << "no " << role << " '" << label << "'";
      return;
    }
    test::tap(*root, *n);
  }
  std::shared_ptr<ui::TextFieldController> field(size_t i = 0) {
    auto& placed = root->nativeFields().placed();
    return i < placed.size() ? placed[i].props->controller : nullptr;
  }
  size_t gets(const std::string& path) { return fake.count("GET /api/v1" + path); }
  std::vector<plumo::test::FakeDrema::Seen> seen(const std::string& method, const std::string& path) {
    std::vector<plumo::test::FakeDrema::Seen> out;
    for (auto& s : fake.log())
      if (s.method == method && s.path == "/api/v1" + path) out.push_back(s);
    return out;
  }

  std::unique_ptr<ui::UiRoot> root;
};

}  // namespace plumo::desk::test
