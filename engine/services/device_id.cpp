/*
 * Derives a device id from the network interfaces: device_mac walks the getifaddrs list and copies
 * out the link-layer addresses, then macFromInterfaces picks one and writes it as hex.
 */
#include "engine/services/device_id.h"

#include <ifaddrs.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "engine/bridge/ops.h"

namespace plumo::services {

std::optional<std::string> macFromInterfaces(const std::vector<InterfaceAddress>& interfaces) {
  for (const auto& a : interfaces) {
    if (!a.linkLayer || a.hardware.size() != 6) continue;
    // The Linux loopback interface reports six zero bytes, which would give different devices the
    // same id.
    if (std::all_of(a.hardware.begin(), a.hardware.end(), [](uint8_t b) { return b == 0; })) continue;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : a.hardware) {
      // High nibble first and no skipped zeros: 0x0a gives "0a".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace plumo::services

namespace plumo::bridge::ops {

Outcome<std::optional<Text>> device_mac() {
  ifaddrs* raw = nullptr;
  // A failed listing is reported as "no address", not as an error.
  if (::getifaddrs(&raw) != 0) return std::optional<Text>{};
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, &::freeifaddrs);
  std::vector<services::InterfaceAddress> found;
  for (ifaddrs* i = raw; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    // sll_addr holds 8 bytes, so a longer stated length is clamped to keep the copy inside it.
    found.push_back({true, std::vector<uint8_t>(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8))});
  }
  return services::macFromInterfaces(found);
}

}  // namespace plumo::bridge::ops
