// libFuzzer target: the server message decoder must answer a message or an error for any bytes.
#include <cstddef>
#include <cstdint>

#include "engine/tutor/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = plumo::tutor::decodeServerMsg(data, size);
  if (auto* e = std::get_if<plumo::tutor::DecodeError>(&r)) {
    if (e->text.empty()) __builtin_trap();
  }
  return 0;
}
