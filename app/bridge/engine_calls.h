// The module call wrappers: the app's whole vocabulary of engine calls. Each looks up the
// process's EngineLib, refuses the call at once when the bridge is not initialised (nothing is
// encoded then), fills in the arguments no caller chooses, and returns what the API returns:
// the value for synchronous functions, a Task for the others.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/bridge/engine_lib.h"

namespace plumo::app {




// The author every notebook change carries, and the one stored with script bytecode.
inline constexpr const char* kOriginLabel = "plumo on Linux";
// storageSetScriptBytecode appends this as its last argument, so callers cannot store bytecode
// under the notebook label above by mistake. It is a plain C string and becomes the parameter's
// own type at the call.
inline constexpr const char* kAuthoringOriginLabel = "plumo authoring";

// Base addresses of the product web API, the tutor service and the learning service (settings, so a
// fake can stand in; PLUMO_WEB_API_URL, PLUMO_TUTOR_URL and PLUMO_DREMA_URL override them).
struct ServiceBases {
  // Sent as the first argument by authAnon, authFetchChallenge, authGoogle, ruvoBuildCurriculum
  // and ruvoRefineCurriculum. It has no closing slash, which is also the form an environment
  // override is trimmed to.
  std::string webApi = "https://api.plumo.app";
  // Among the wrappers below, only ruvoConnect sends this one. Because it is a separate field,
  // setting PLUMO_TUTOR_URL alone gives a local tutor while webApi keeps its default.
  std::string tutorService = "https://tutor.plumo.app";
  std::string learningService = "https://learn.plumo.app";
  // The hosted language model of the whiteboard lab's simulated student (PLUMO_HOSTED_MODEL_URL overrides).
  std::string hostedModel = "https://generativelanguage.googleapis.com";
};
// Returns a reference to the live object, not a copy. After setServiceBases the same reference
// shows the new values, and pointers or views into the old strings may no longer be valid. Copy
// the struct if a value has to stay the same across a change. Neither function takes a lock, so a
// replacement must not overlap with a read or a wrapper call on another thread.
const ServiceBases& serviceBases();
// Replaces the whole struct. A field left alone in a fresh ServiceBases goes back to its built-in
// default, even if the environment had overridden it. To change one address, copy serviceBases(),
// edit that field and pass the copy. The strings are stored as given, without the slash trimming
// done for environment values. Calls already made are not affected, since their base was encoded
// at the time of the call.
void setServiceBases(ServiceBases bases);

// Declared without a body: its only job is to fetch the function's argument tuple from the bridge
// table as a default argument, so that the specialization below can unpack it. Users name just
// PassThrough<F>. A table entry whose Args is not a std::tuple would match no definition and fail
// to compile.
template <Fn F, class Params = typename FnInfo<F>::Args>
struct PassThrough;
// P comes from the table's tuple and not from the call, so the parameter list of operator() is
// fixed. For an Args of std::tuple<uint64_t, Text>, the operator takes (const uint64_t&, const
// Text&), and a string literal passed second is converted to Text at the call. A changed table row
// therefore changes the wrapper's signature with no edit here, and callers that no longer fit stop
// compiling.
template <Fn F, class... P>
struct PassThrough<F, std::tuple<P...>> {
  // Lets code that holds a wrapper get back to its table entry at compile time: authLoadToken.fn
  // equals Fn::auth_load_token, which can then be used as the argument of FnInfo.
  static constexpr Fn fn = F;
  // The binding is looked up on each call and not stored, which lets the wrapper objects be empty
  // constants that exist before init(). The arguments are encoded before this returns, so a caller
  // may let them go while a Task is still pending. Errors arrive in two ways: a synchronous
  // function throws them here, while for a Task function the engine's error rejects the Task and
  // only a failure to look up the binding or encode the arguments is thrown at once.
  ResultOf<F> operator()(const AppArgT<P>&... a) const { return EngineLib::instance().api().call<F>(a...); }
};

// Wrappers that pass every argument through: W(wrapper, engine function).
#define PLUMO_APP_PASS_THROUGH_WRAPPERS(W)                                                                     \
  W(authClearDremaToken, auth_clear_drema_token)                                                               \
  W(authClearToken, auth_clear_token)                                                                          \
  W(authDecodeJwt, auth_decode_jwt)                                                                            \
  W(authGoogleFreshIdToken, auth_google_fresh_id_token)                                                        \
  W(authLoadDremaToken, auth_load_drema_token)                                                                 \
  W(authLoadToken, auth_load_token)                                                                            \
  W(authSaveDremaToken, auth_save_drema_token)                                                                 \
  W(authSaveToken, auth_save_token)                                                                            \
  W(authSetDataDir, auth_set_data_dir)                                                                         \
  W(authSolvePow, auth_solve_pow)                                                                              \
  W(cryptoDecrypt, crypto_decrypt)                                                                             \
  W(cryptoDeviceKeypair, crypto_device_keypair)                                                                \
  W(cryptoDeviceKeypairFromSecret, crypto_device_keypair_from_secret)                                          \
  W(cryptoEncrypt, crypto_encrypt)                                                                             \
  W(cryptoFingerprint, crypto_fingerprint)                                                                     \
  W(cryptoGenerateKey, crypto_generate_key)                                                                    \
  W(cryptoSealTo, crypto_seal_to)                                                                              \
  W(cryptoUnseal, crypto_unseal)                                                                               \
  W(deviceMac, device_mac)                                                                                     \
  W(gemmaLoad, gemma_load)                                                                                     \
  W(pelmorLoad, pelmor_load)                                                                                   \
  W(inkrouteClassify, inkroute_classify)                                                                       \
  W(inkrouteIsLoaded, inkroute_is_loaded)                                                                      \
  W(inkrouteLoad, inkroute_load)                                                                               \
  W(inkscriptClassify, inkscript_classify)                                                                     \
  W(inkscriptIsLoaded, inkscript_is_loaded)                                                                    \
  W(inkscriptLoad, inkscript_load)                                                                             \
  W(inkvisionLoad, inkvision_load)                                                                             \
  W(inkvisionLoadedScript, inkvision_loaded_script)                                                            \
  W(inkvisionRead, inkvision_read)                                                                             \
  W(inkwriteLoad, inkwrite_load)                                                                               \
  W(inkwriteRecognize, inkwrite_recognize)                                                                     \
  W(ruvoCloseMic, ruvo_close_mic)                                                                              \
  W(ruvoDisconnect, ruvo_disconnect)                                                                           \
  W(ruvoInit, ruvo_init)                                                                                       \
  W(ruvoOpenMic, ruvo_open_mic)                                                                                \
  W(ruvoPollEvent, ruvo_poll_event)                                                                            \
  W(ruvoSendAudioChunk, ruvo_send_audio_chunk)                                                                 \
  W(ruvoSendContext, ruvo_send_context)                                                                        \
  W(ruvoSendControl, ruvo_send_control)                                                                        \
  W(ruvoSendText, ruvo_send_text)                                                                              \
  W(ruvoTakeShaping, ruvo_take_shaping)                                                                        \
  W(libraryCreate, library_create)                                                                             \
  W(libraryDelete, library_delete)                                                                             \
  W(libraryDuplicate, library_duplicate)                                                                       \
  W(libraryList, library_list)                                                                                 \
  W(libraryMarkOpened, library_mark_opened)                                                                    \
  W(libraryOpen, library_open)                                                                                 \
  W(libraryRename, library_rename)                                                                             \
  W(librarySetColor, library_set_color)                                                                        \
  W(modelsApproxBytes, models_approx_bytes)                                                                    \
  W(modelsBaseUrl, models_base_url)                                                                            \
  W(modelsClear, models_clear)                                                                                 \
  W(modelsFetchFile, models_fetch_file)                                                                        \
  W(modelsMissing, models_missing)                                                                             \
  W(pvCapture, pv_capture)                                                                                     \
  W(pvReset, pv_reset)                                                                                         \
  W(pvWarpJpeg, pv_warp_jpeg)                                                                                  \
  W(storageAddPage, storage_add_page)                                                                          \
  W(storageCheckpoint, storage_checkpoint)                                                                     \
  W(storageClearRecognitions, storage_clear_recognitions)                                                      \
  W(storageClose, storage_close)                                                                               \
  W(storageDeleteBoardSession, storage_delete_board_session)                                                   \
  W(storageDeletePage, storage_delete_page)                                                                    \
  W(storageDeleteStroke, storage_delete_stroke)                                                                \
  W(storageLoadBoardSessions, storage_load_board_sessions)                                                     \
  W(storageLoadOscalScript, storage_load_oscal_script)                                                         \
  W(storageLoadRecognitions, storage_load_recognitions)                                                        \
  W(storageLoadScripts, storage_load_scripts)                                                                  \
  W(storageLoadStrokes, storage_load_strokes)                                                                  \
  W(storageMergeSnapshots, storage_merge_snapshots)                                                            \
  W(storageMovePage, storage_move_page)                                                                        \
  W(storageOpen, storage_open)                                                                                 \
  W(storagePendingPageDecisions, storage_pending_page_decisions)                                               \
  W(storageResolvePageDecision, storage_resolve_page_decision)                                                 \
  W(storageSaveBoardSession, storage_save_board_session)                                                       \
  W(storageSaveOscalScript, storage_save_oscal_script)                                                         \
  W(storageSaveRecognitions, storage_save_recognitions)                                                        \
  W(storageSaveStroke, storage_save_stroke)                                                                    \
  W(storageTouchPage, storage_touch_page)                                                                      \
  W(storageSnapshot, storage_snapshot)                                                                         \
  W(storageUpdateBoardSession, storage_update_board_session)                                                   \
  W(processStroke, process_stroke)                                                                             \
  W(wakeCounters, wake_counters)                                                                               \
  W(wakeDefaultConfig, wake_default_config)                                                                    \
  W(wakeLoad, wake_load)                                                                                       \
  W(wakePush, wake_push)                                                                                       \
  W(wakeReset, wake_reset)                                                                                     \
  W(wakeSetTrace, wake_set_trace)                                                                              \
  W(wakeTakeTrace, wake_take_trace)                                                                            \
  W(wakeUnload, wake_unload)

// Wrappers that supply arguments of their own (declared below).
#define PLUMO_APP_FIXED_WRAPPERS(W)               \
  W(authAnon, auth_anon)                          \
  W(authFetchChallenge, auth_fetch_challenge)     \
  W(authGoogle, auth_google)                      \
  W(ruvoBuildCurriculum, ruvo_build_curriculum)   \
  W(ruvoRefineCurriculum, ruvo_refine_curriculum) \
  W(ruvoConnect, ruvo_connect)                    \
  W(gemmaComplete, gemma_complete)                \
  W(pelmorStrokes, pelmor_strokes)                \
  W(pvInit, pv_init)                              \
  W(storageSetScriptBytecode, storage_set_script_bytecode)

// Turns a row into a function object: W(authLoadToken, auth_load_token) becomes an inline
// constexpr PassThrough<Fn::auth_load_token> named authLoadToken. The inline keyword makes it one
// shared object across all the sources that include this header. As these are variables and not
// functions, a name cannot be overloaded. To give such a wrapper an argument of its own, move its
// row to the fixed list, then declare and define a function.
#define PLUMO_APP_DEFINE_WRAPPER(wrapper, function) inline constexpr PassThrough<Fn::function> wrapper{};
// Only the pass-through list is expanded here. The fixed names are declared as functions below,
// and defining objects with the same names would clash with them. A row naming a function that is
// not in Fn fails to compile at this point.
PLUMO_APP_PASS_THROUGH_WRAPPERS(PLUMO_APP_DEFINE_WRAPPER)
#undef PLUMO_APP_DEFINE_WRAPPER

// The web API base first.
async::Task<bridge::AuthResultDto> authAnon(const Text& uid, const Text& displayName, const Text& challenge,
                                            uint64_t nonce);
// The base is read when the call is made, not when the Task completes. If setServiceBases runs
// between this call and a later authAnon, the two go to different addresses, so settle the bases
// before starting a sign-in.
async::Task<bridge::ChallengeDto> authFetchChallenge();
// The token is passed on as given, including when it is absent. The opener is copied and wrapped
// into a handle while the arguments are encoded, and the first wrap also opens the callback port.
// The engine asks for it later through a message handled on the main context, not inside this
// call, so whatever the opener captures by reference must outlive the sign-in and not just this
// statement.
async::Task<bridge::AuthResultDto> authGoogle(const std::optional<Text>& token, const UrlOpener& openUrl);
// The two file arguments are separate optionals and are forwarded as they are. Nothing here checks
// that they are given together, so a caller attaching a file has to set both. The file's bytes are
// copied into the engine buffer before the Task is returned, so the caller's buffer can be
// released at once.
async::Task<bridge::CurriculumResultDto> ruvoBuildCurriculum(const Text& goal, const Text& source,
                                                             const std::optional<Text>& fileMime,
                                                             const std::optional<Bytes>& fileData);
// The course is named by id alone, and the id is not checked on this side. The result has the same
// type as that of ruvoBuildCurriculum, so one handler can take both.
async::Task<bridge::CurriculumResultDto> ruvoRefineCurriculum(uint64_t courseId, const Text& instruction);
// The tutor service base first.
void ruvoConnect(const Text& voice, const Text& lang, const std::optional<Text>& token, bool greet);
// At most 8 tokens.
async::Task<Text> gemmaComplete(const Text& prompt);
// English at height fraction 0.6.
async::Task<std::vector<bridge::GhostStroke>> pelmorStrokes(const Text& text);
// The notebook page size, 768 x 1024.
async::Task<void> pvInit(const Text& modelPath);
// Always stored as "plumo authoring".
async::Task<void> storageSetScriptBytecode(int32_t id, const Bytes& bytecode, double time);

// Every wrapper's name with its function, for checks against the table.
struct WrapperName {
  // The app-side spelling, such as authLoadToken, not the table's auth_load_token. It views a
  // string literal, so it stays valid for the whole run and can be copied freely.
  std::string_view name;
  // The table's number for the function, which is the field to compare when looking for functions
  // that have no wrapper.
  Fn fn;
};
// The # operator makes the wrapper's name into text, so it cannot drift from the identifier in the
// list. The closing comma belongs to the entry: the row for authLoadToken gives
// WrapperName{"authLoadToken", Fn::auth_load_token}, and the next row follows directly.
#define PLUMO_APP_WRAPPER_NAME(wrapper, function) WrapperName{#wrapper, Fn::function},
// The pass-through rows come first, then the fixed ones, joined without a separator because each
// entry ends in its own comma; the last comma is allowed in an initializer. The size follows from
// the lists. The compiler checks only that each function named exists in Fn. A table function left
// out of both lists, or listed twice, still compiles and shows up only when this array is compared
// with the table. The array is constexpr, so that comparison can be a static_assert.
inline constexpr WrapperName kWrapperNames[] = {PLUMO_APP_PASS_THROUGH_WRAPPERS(PLUMO_APP_WRAPPER_NAME)
                                                    PLUMO_APP_FIXED_WRAPPERS(PLUMO_APP_WRAPPER_NAME)};
#undef PLUMO_APP_WRAPPER_NAME

}  // namespace plumo::app
