// The app's accessible tree read straight from the accessibility bus, in rounds: every call of a round is
// sent before the first reply is awaited, so a read costs a few round trips per level of the tree instead
// of ten per node (a journey reads the tree hundreds of times).
#pragma once

#include <string>

#include "tests/journeys/accessible.h"

typedef struct DBusConnection DBusConnection;

namespace plumo::journey {

// The tree below the object at path of the bus client name, in depth-first order with the same fields as
// the library's getters give; false when a call failed (the tree changed under the read).
bool readBusTree(DBusConnection* bus, const std::string& name, const std::string& path, Tree& out);

}  // namespace plumo::journey
