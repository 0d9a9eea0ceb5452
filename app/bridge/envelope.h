// Reading a result envelope: status 0 value, 1 error text, 3 panic text; 2 belongs to streams
// (none here); any other status is rejected. Bytes after the payload are not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/bridge/errors.h"
#include "engine/bridge/records.h"

namespace plumo::app {

// Decoding of a reply's value; the shared codec except where the app's rules differ.
template <class T>
struct ReplyDecoder {
  static T read(wire::Reader& r) { return wire::get<T>(r); }
};

// An unknown tutor event tag is an "unimplemented" error, not a format error.
template <>
struct ReplyDecoder<bridge::RuvoEventDto> {
  static bridge::RuvoEventDto read(wire::Reader& r) {
    int32_t tag = r.scalar<int32_t>();
    if (tag < 0 || tag >= static_cast<int32_t>(std::variant_size_v<bridge::RuvoEventDto>)) throw UnimplementedError();
    return at(r, tag, std::make_index_sequence<std::variant_size_v<bridge::RuvoEventDto>>{});
  }

 private:
  template <size_t... I>
  static bridge::RuvoEventDto at(wire::Reader& r, int32_t tag, std::index_sequence<I...>) {
    bridge::RuvoEventDto out;
    ((tag == static_cast<int32_t>(I)
          ? (void)(out.emplace<I>(wire::get<std::variant_alternative_t<I, bridge::RuvoEventDto>>(r)))
          : void()),
     ...);
    return out;
  }
};

template <>
struct ReplyDecoder<std::optional<bridge::RuvoEventDto>> {
  static std::optional<bridge::RuvoEventDto> read(wire::Reader& r) {
    if (r.scalar<uint8_t>() == 0) return std::nullopt;
    return ReplyDecoder<bridge::RuvoEventDto>::read(r);
  }
};

std::string hexBytes(const uint8_t* p, size_t n);

template <class R, bool Fallible>
R decodeEnvelope(const uint8_t* data, size_t size) {
  wire::Reader r(data, size);
  const uint8_t status = r.scalar<uint8_t>();
  switch (status) {
    case 0:
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return ReplyDecoder<R>::read(r);
      }
    case 1:
      if constexpr (Fallible) {
        throw EngineCallError(wire::get<std::string>(r));
      } else {
        throw BridgeError("an error message arrived for a call that declares no error decoding: " +
                          hexBytes(data, size));
      }
    case 2:
      throw BridgeError("stream closed: status 2 arrived on a call that is not a stream");
    case 3:
      throw EnginePanicError(wire::get<std::string>(r));
    default:
      throw BridgeError("Unsupported message (action=" + std::to_string(status) + ")");
  }
}

}  // namespace plumo::app
