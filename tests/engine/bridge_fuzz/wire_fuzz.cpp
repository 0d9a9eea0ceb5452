// Feeds arbitrary bytes to the argument decoder of every bridge function and to the envelope
// decoders the app uses. Decoding may fail with WireError; it must never crash or over-allocate.
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "engine/bridge/table.h"

namespace {

using namespace plumo;
using namespace plumo::bridge;

template <class Tuple>
struct Decode;
template <class... A>
struct Decode<std::tuple<A...>> {
  static void run(wire::Reader& r) { std::tuple<A...> t{wire::get<A>(r)...}; (void)t; }
};

template <class R>
void decodeResult(wire::Reader& r) {
  if constexpr (!std::is_void_v<R>) (void)wire::get<R>(r);
}

template <Fn F>
void fuzzOne(const uint8_t* data, size_t size) {
  try {
    wire::Reader r(data, size);
    Decode<typename FnInfo<F>::Args>::run(r);
    r.end();
  } catch (const wire::WireError&) {
  }
  try {
    wire::Reader r(data, size);
    decodeResult<typename FnInfo<F>::Result>(r);
    r.end();
  } catch (const wire::WireError&) {
  }
}

using FuzzFn = void (*)(const uint8_t*, size_t);
constexpr FuzzFn kFns[] = {
#define PLUMO_FUZZ_ROW(num, name, ...) &fuzzOne<Fn::name>,
    PLUMO_BRIDGE_TABLE(PLUMO_FUZZ_ROW)
#undef PLUMO_FUZZ_ROW
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kFns[data[0] % std::size(kFns)](data + 1, size - 1);
  return 0;
}
