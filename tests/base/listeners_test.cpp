// Telling listeners while they add and remove listeners.
#include "base/listeners.h"

#include <gtest/gtest.h>

#include <string>

namespace plumo {
namespace {

TEST(Listeners, OneRemovedDuringAWalkIsNotCalledAndOneAddedWaitsForTheNext) {
  Listeners listeners;
  std::string told;
  int second = 0;
  listeners.add([&] {
    told += "a";
    // `second` is read when the walk runs, by which time the add below has filled it in.
    listeners.remove(second);
    listeners.add([&] { told += "c"; });
  });
  second = listeners.add([&] { told += "b"; });
  listeners.notify();
  EXPECT_EQ(told, "a");
  listeners.notify();
  // The second walk calls the first listener again and then the "c" it added in the first walk:
  // "a" + "ac". The "c" added now waits in turn.
  EXPECT_EQ(told, "aac");
}

TEST(Listeners, OneThatRemovesItselfRunsToItsEnd) {
  Listeners listeners;
  std::string told;
  int self = 0;
  // `note` lives inside the callable, so reading it after remove works only if the running
  // callable is kept until it returns.
  self = listeners.add([&, note = std::string("still here")] {
    listeners.remove(self);
    told = note;
  });
  listeners.notify();
  listeners.notify();
  EXPECT_EQ(told, "still here");
}

}  // namespace
}  // namespace plumo
