// Engine operations behind the bridge table, one declaration per number, generated from the table.
// A module implements the ones it owns as plain functions in plumo::bridge::ops; the dispatcher
// carries a weak default for every number that answers "<module>: not built yet".
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "engine/bridge/table.h"

namespace plumo::bridge {

// An operation's error result: status 1 with this text.
struct ErrorText {
  std::string text;
};

inline ErrorText fail(std::string text) { return ErrorText{std::move(text)}; }

template <class T>
class Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Outcome(ErrorText e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, ErrorText> v_;
};

template <>
class Outcome<void> {
 public:
  Outcome() = default;
  Outcome(ErrorText e) : err_(std::move(e.text)), failed_(true) {}
  bool ok() const { return !failed_; }
  const std::string& error() const { return err_; }

 private:
  std::string err_;
  bool failed_ = false;
};

#define PLUMO_PP_TAIL_(x, ...) __VA_ARGS__
#define PLUMO_PP_TAIL(...) PLUMO_PP_TAIL_(__VA_ARGS__)
#define PLUMO_OP_PARAM(d, pair) , PLUMO_PP_PAIR_TYPE pair PLUMO_PP_PAIR_NAME pair
#define PLUMO_OP_PARAMS(...) PLUMO_PP_TAIL(~PLUMO_PP_FOR_EACH(PLUMO_OP_PARAM, ~, __VA_ARGS__))

namespace ops {
#define PLUMO_OP_DECL(num, name, mode, R, fall, ...) Outcome<R> name(PLUMO_OP_PARAMS(__VA_ARGS__));
PLUMO_BRIDGE_TABLE(PLUMO_OP_DECL)
#undef PLUMO_OP_DECL
}  // namespace ops

}  // namespace plumo::bridge
