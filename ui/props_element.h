// The plain element shape most building blocks share: a props struct and a node type.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "ui/element.h"

namespace plumo::ui {

template <class P>
std::vector<El> childrenOfProps(const P& p) {
  if constexpr (requires { p.children; }) {
    return p.children;
  } else if constexpr (requires { p.child; }) {
    if (p.child) return {p.child};
    return {};
  } else {
    return {};
  }
}

template <class P, class N>
class PropsElement : public Element {
 public:
  explicit PropsElement(P p) : props(std::move(p)) {}
  std::unique_ptr<Node> createNode() const override { return std::make_unique<N>(); }
  std::vector<El> children() const override { return childrenOfProps(props); }
  std::optional<std::span<const El>> childView() const override {
    if constexpr (requires { props.children; }) {
      return std::span<const El>(props.children);
    } else if constexpr (requires { props.child; }) {
      return std::span<const El>(&props.child, props.child ? 1 : 0);
    } else {
      return std::span<const El>();
    }
  }
  P props;
};

// The props of the element a node currently shows.
template <class P, class N>
const P& propsOf(const N& n) {
  return static_cast<const PropsElement<P, N>&>(*n.element).props;
}

// `n` as a T, or null: a type compare, cheaper than dynamic_cast for the final node types.
template <class T>
T* exactly(Node* n) {
  static_assert(std::is_final_v<T>);
  return n && typeid(*n) == typeid(T) ? static_cast<T*>(n) : nullptr;
}

template <class P, class N>
El makeElement(P p) {
  return std::make_shared<PropsElement<P, N>>(std::move(p));
}

}  // namespace plumo::ui
