// The device id from the first network interface with a non-zero hardware address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plumo::services {

// One interface address as the system lists it: hardware addresses carry their six bytes.
struct InterfaceAddress {
  bool linkLayer = false;
  std::vector<uint8_t> hardware;
};

// 12 lower-case hex digits of the first non-zero 6-byte link-layer address, in listing order.
std::optional<std::string> macFromInterfaces(const std::vector<InterfaceAddress>& interfaces);

}  // namespace plumo::services
