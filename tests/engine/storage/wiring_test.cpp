// Every store function answers from the store itself: a signature that drifted from the bridge
// table would leave the dispatcher's "not built yet" default in place.
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

// Value-initialises the argument tuple the bridge declares for F, encodes it and returns the reply
// envelope. Because the tuple comes from FnInfo, a changed signature needs no edit here.
template <Fn F>
Bytes callWithDefaults() {
  typename bridge::FnInfo<F>::Args args{};
  Bytes encoded = std::apply([](const auto&... a) { return EngineHost::encode(a...); }, args);
  auto& host = EngineHost::instance();
  // The declared mode picks the entry point, so a function is tried through the route it is
  // registered for.
  return bridge::FnInfo<F>::mode == bridge::Mode::Sync ? host.callSync(static_cast<int32_t>(F), encoded)
                                                       : host.call(static_cast<int32_t>(F), encoded);
}

// The comma fold runs one lambda per function, strictly in the order listed, so a call that ends
// the session has to stand last.
template <Fn... Fs>
void expectWired() {
  (
      [] {
        Bytes env = callWithDefaults<Fs>();
        // Zeroed arguments may well be refused, so status 1 passes too; only its text tells a real
        // refusal from the dispatcher's default.
        EXPECT_TRUE(statusOf(env) == 0 || statusOf(env) == 1) << bridge::FnInfo<Fs>::name << ": " << textOf(env);
        if (statusOf(env) == 1) {
          EXPECT_EQ(textOf(env).find("not built yet"), std::string::npos) << bridge::FnInfo<Fs>::name;
        }
      }(),
      ...);
}

TEST_F(StoreTest, EveryStoreFunctionIsWired) {
  open(path());
  // storage_close ends the list so that the calls before it still find the notebook open.
  expectWired<Fn::storage_add_page, Fn::storage_checkpoint, Fn::storage_clear_baked_strokes,
              Fn::storage_clear_recognitions, Fn::storage_delete_board_session, Fn::storage_delete_page,
              Fn::storage_delete_script, Fn::storage_delete_stroke, Fn::storage_load_board_sessions,
              Fn::storage_load_oscal_script, Fn::storage_load_recognitions, Fn::storage_load_scripts,
              Fn::storage_load_strokes, Fn::storage_load_text_blocks, Fn::storage_mark_stroke_derived,
              Fn::storage_move_page, Fn::storage_page_count, Fn::storage_page_meta, Fn::storage_pending_page_decisions,
              Fn::storage_place_script, Fn::storage_resolve_page_decision, Fn::storage_save_board_session,
              Fn::storage_save_oscal_script, Fn::storage_save_recognitions, Fn::storage_save_script,
              Fn::storage_save_stroke, Fn::storage_search_recognitions, Fn::storage_set_script_bytecode,
              Fn::storage_set_script_text, Fn::storage_stroke_origin_script, Fn::storage_touch_page,
              Fn::storage_update_board_session, Fn::storage_update_script, Fn::process_stroke, Fn::storage_close>();
  expectWired<Fn::storage_open>();  // "" opens an in-memory notebook
}

}  // namespace
}  // namespace plumo::test
