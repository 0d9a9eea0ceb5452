// Every module call wrapper: its function number, its entry, and the exact argument bytes,
// the fixed ones included. The dispatch entries are intercepted, so nothing runs in the engine.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/bridge/engine_calls.h"
#include "tests/app/bridge/engine_fixture.h"

namespace plumo::app::test {
namespace {

using namespace plumo::bridge;

// One call as it arrived at a dispatch entry: which entry, which function number, and a copy of
// the argument bytes.
struct Captured {
  bool sync;
  int32_t fn;
  Bytes args;
};
// Global because the shims are installed as plain function pointers and have no object to write
// to.
std::vector<Captured> captured;
void (*realFree)(uint8_t*, int32_t) = nullptr;

// The callee owns the message buffer, so the shim copies the used length and then frees the block
// with its full capacity. The port is ignored: no reply is posted, and a task waiting for one
// stays unfinished.
void capturePrimary(int32_t fn, int64_t, uint8_t* msg, int32_t capacity, int32_t length) {
  captured.push_back({false, fn, Bytes(msg, msg + length)});
  realFree(msg, capacity);
}
SyncResult captureSync(int32_t fn, uint8_t* msg, int32_t capacity, int32_t length) {
  captured.push_back({true, fn, Bytes(msg, msg + length)});
  realFree(msg, capacity);
  // The caller expects a reply buffer even from a fake, so it gets one zero byte.
  auto* ok = static_cast<uint8_t*>(std::malloc(1));
  ok[0] = 0;
  return SyncResult{ok, 1};
}

// Swaps both dispatch entries for the capturing shims during each test; the Intercept members put
// the real ones back when the fixture is destroyed.
class Wrappers : public ::testing::Test {
 protected:
  Wrappers()
      : primary_("bridge_dispatcher_primary", reinterpret_cast<void*>(&capturePrimary)),
        sync_("bridge_dispatcher_sync", reinterpret_cast<void*>(&captureSync)) {
    // Has to be set before the first wrapper call, because both shims release their message
    // through it.
    realFree = reinterpret_cast<void (*)(uint8_t*, int32_t)>(engine().library().symbol("bridge_buffer_free"));
    captured.clear();
  }

  // Calls the wrapper, ignoring what comes back (the fake sync reply may not decode).
  template <class Call>
  Captured run(Call&& call) {
    captured.clear();
    try {
      (void)call();
    } catch (const std::exception&) {
    }
    // Exactly one dispatch per wrapper call: a wrapper that refuses early gives 0, one that calls
    // twice gives 2.
    EXPECT_EQ(captured.size(), 1u);
    // front() on an empty vector is undefined, so a call that captured nothing yields a zeroed
    // record and the later checks fail normally.
    return captured.empty() ? Captured{} : captured.front();
  }

  // Takes the expected number and mode from the function table, so a wrapper that uses the wrong
  // entry fails as well as one that sends wrong bytes. Comparing hex text makes a mismatch
  // readable in the test output.
  template <Fn F>
  void expectCall(const Captured& c, const Bytes& args, const std::string& name) {
    EXPECT_EQ(c.fn, FnInfo<F>::number) << name;
    EXPECT_EQ(c.sync, FnInfo<F>::mode == Mode::Sync) << name;
    EXPECT_EQ(hex(c.args), hex(args)) << name;
  }

 private:
  Intercept primary_;
  Intercept sync_;
};

// Deterministic argument values of every table type.
template <class T>
T sample();
// Chooses a value by type: true, 7, the enumerator with value 1, or "ab". Whatever is left is
// taken as a record and filled field by field through eachField, which calls sample() again for
// nested types; that is why sample() is declared above and defined below the specialisations.
template <class T>
struct Sample {
  static T make() {
    if constexpr (std::is_same_v<T, bool>) {
      return true;
    } else if constexpr (std::is_arithmetic_v<T>) {
      return static_cast<T>(7);
    } else if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(1);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "ab";
    } else {
      T v{};
      T::eachField(v, [](auto& f) { f = sample<std::remove_cvref_t<decltype(f)>>(); });
      return v;
    }
  }
};
// Two elements, so the count and the repetition both show in the bytes.
template <class T>
struct Sample<std::vector<T>> {
  static std::vector<T> make() { return {sample<T>(), sample<T>()}; }
};
// Filled rather than empty, so the contained value is encoded too.
template <class T>
struct Sample<std::optional<T>> {
  static std::optional<T> make() { return sample<T>(); }
};
template <class T>
T sample() {
  return Sample<T>::make();
}

template <class Tuple>
struct Samples;
// Unpacks the argument tuple of a function into one sample per parameter, in parameter order.
template <class... P>
struct Samples<std::tuple<P...>> {
  static std::tuple<P...> make() { return {sample<P>()...}; }
};

TEST_F(Wrappers, PassThroughWrappersSendTheirArgumentsUnchanged) {
  int checked = 0;
// Builds one tuple of samples, passes it to the wrapper and also encodes it directly with
// wireBytes; the captured bytes must equal that encoding. The count after the expansion guards
// against a list that has silently become shorter.
#define PLUMO_CHECK_WRAPPER(wrapper, function)                                               \
  {                                                                                          \
    auto args = Samples<FnInfo<Fn::function>::Args>::make();                                 \
    Captured c = run([&] { return std::apply(wrapper, args); });                             \
    expectCall<Fn::function>(c, std::apply([](const auto&... a) { return wireBytes(a...); }, args), #wrapper); \
    ++checked;                                                                               \
  }
  PLUMO_APP_PASS_THROUGH_WRAPPERS(PLUMO_CHECK_WRAPPER)
#undef PLUMO_CHECK_WRAPPER
  EXPECT_EQ(checked, 91);
}

TEST_F(Wrappers, FixedArgumentsAreSuppliedByTheWrapper) {
  // The bases are shared by the whole process. Two different addresses show which service a
  // wrapper picks, and they are cleared again at the end of the test.
  setServiceBases({"https://api.test", "https://tutor.test"});
  const std::string api = "https://api.test";
  struct Case {
    std::string name;
    std::function<Captured()> call;
    std::function<void(const Captured&, const std::string&)> check;
  };
  const Case cases[] = {
      {"authAnon", [&] { return run([] { return authAnon("u", "Ada", "ch", 9); }); },
       [&](const Captured& c, const std::string& n) {
         expectCall<Fn::auth_anon>(c, wireBytes(api, Text("u"), Text("Ada"), Text("ch"), uint64_t{9}), n);
       }},
      {"authFetchChallenge", [&] { return run([] { return authFetchChallenge(); }); },
       [&](const Captured& c, const std::string& n) { expectCall<Fn::auth_fetch_challenge>(c, wireBytes(api), n); }},
      {"ruvoBuildCurriculum",
       [&] { return run([] { return ruvoBuildCurriculum("goal", "", Text("application/pdf"), Bytes{1}); }); },
       [&](const Captured& c, const std::string& n) {
         expectCall<Fn::ruvo_build_curriculum>(
             c, wireBytes(api, Text("goal"), Text(""), std::optional<Text>("application/pdf"), std::optional<Bytes>(Bytes{1})),
             n);
       }},
      {"ruvoRefineCurriculum", [&] { return run([] { return ruvoRefineCurriculum(~0ull, "shorter"); }); },
       [&](const Captured& c, const std::string& n) {
         // ~0ull sets all 64 bits, so an id narrowed on its way to the engine would show.
         expectCall<Fn::ruvo_refine_curriculum>(c, wireBytes(api, ~0ull, Text("shorter")), n);
       }},
      {"ruvoConnect",
       [&] {
         return run([] {
           ruvoConnect("Puck", "en-US", std::nullopt, true);
           return 0;
         });
       },
       [&](const Captured& c, const std::string& n) {
         expectCall<Fn::ruvo_connect>(
             c, wireBytes(Text("https://tutor.test"), Text("Puck"), Text("en-US"), std::optional<Text>(), true), n);
       }},
      {"gemmaComplete", [&] { return run([] { return gemmaComplete("2+2="); }); },
       [&](const Captured& c, const std::string& n) {
         expectCall<Fn::gemma_complete>(c, wireBytes(Text("2+2="), uint32_t{8}), n);
       }},
      {"pelmorStrokes", [&] { return run([] { return pelmorStrokes("hi"); }); },
       [&](const Captured& c, const std::string& n) {
         // Written as raw bytes, so the check does not lean on the encoder it tests: 02000000 is
         // the length 2 in little-endian order, 6869 is "hi", and 9a99193f is 0x3f19999a, the
         // float 0.6.
         expectCall<Fn::pelmor_strokes>(c, unhex("02000000686902000000656e9a99193f"), n);  // "hi", "en", 0.6f
       }},
      {"pvInit", [&] { return run([] { return pvInit("m"); }); },
       [&](const Captured& c, const std::string& n) {
         expectCall<Fn::pv_init>(c, unhex("010000006d0000404400008044"), n);  // "m", 768.0f, 1024.0f
       }},
      {"storageSetScriptBytecode", [&] { return run([] { return storageSetScriptBytecode(4, Bytes{9}, 1.5); }); },
       [&](const Captured& c, const std::string& n) {
         expectCall<Fn::storage_set_script_bytecode>(c, wireBytes(int32_t{4}, Bytes{9}, 1.5, Text("plumo authoring")),
                                                     n);
       }},
  };
  // Each call runs to its end before its check, since the captured record is passed to the check
  // as an argument.
  for (const auto& c : cases) c.check(c.call(), c.name);
  setServiceBases({});
}

TEST_F(Wrappers, AuthGoogleSendsTheOpenerAsAnEngineHandle) {
  setServiceBases({"https://api.test", "https://tutor.test"});
  Captured c = run([] { return authGoogle(Text("old"), [](std::string) -> async::Task<void> { co_return; }); });
  setServiceBases({});
  // The handle is chosen at run time, so the test compares the bytes before it exactly and then
  // asks only that the last eight are not zero.
  Bytes prefix = wireBytes(Text("https://api.test"), std::optional<Text>("old"));
  ASSERT_EQ(c.args.size(), prefix.size() + 8);
  EXPECT_EQ(Bytes(c.args.begin(), c.args.begin() + static_cast<long>(prefix.size())), prefix);
  uint64_t handle = 0;
  // memcpy because the handle follows variable-length strings and may lie at an unaligned offset.
  std::memcpy(&handle, c.args.data() + prefix.size(), 8);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(c.fn, 6);
  EXPECT_FALSE(c.sync);
}

// Drops each underscore and raises the letter after it: "auth_fetch_challenge" becomes
// "authFetchChallenge".
std::string camelCase(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char ch : snake) {
    if (ch == '_') {
      upper = true;
    } else {
      // toupper is undefined for negative values, hence the cast to unsigned char.
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      upper = false;
    }
  }
  return out;
}

TEST(WrapperNames, EveryWrapperIsNamedAfterItsFunction) {
  std::map<Fn, std::string_view> names;
#define PLUMO_NAME(num, name, ...) names[Fn::name] = #name;
  PLUMO_BRIDGE_TABLE(PLUMO_NAME)
#undef PLUMO_NAME
  std::set<std::string_view> seen;
  for (const auto& w : kWrapperNames) {
    EXPECT_EQ(w.name, camelCase(names.at(w.fn)));
    // insert reports false in second for a name already present, so a wrapper listed twice fails
    // here.
    EXPECT_TRUE(seen.insert(w.name).second) << w.name;
  }
  // The 91 pass-through wrappers, the nine fixed-argument cases and authGoogle add up to 101. A
  // new wrapper changes this number and one of the tests above.
  EXPECT_EQ(seen.size(), 101u);
  EXPECT_EQ(seen.count("initApp"), 0u);  // the initialiser is EngineLib's own
}

}  // namespace
}  // namespace plumo::app::test
