// The bridge table: every numbered engine function, its mode, result and parameters in wire order.
// Both the engine dispatcher and the app client are generated from this one list.
// Row: X(number, name, mode, result, fallibility, (type, param)...)
#pragma once

#include "engine/bridge/records.h"

// Turns one list of rows into compile-time views: the Fn enum, an FnInfo description for each
// function, the array of assigned numbers and the table as text with its digest.
// PLUMO_BRIDGE_TABLE takes the name of a row macro and calls it once per row, so a new view needs
// only its own small macro. Numbers are explicit: 39, 44 and 81 have no row, so a position in the
// list is not a function number. Notes between rows must be block comments, because the lines are
// spliced first and a line comment would swallow the rows below it.
#define PLUMO_BRIDGE_TABLE(X)                                                                                      \
  /* sign-in and token files */                                                                                   \
  X(1, auth_anon, Async, AuthResultDto, Fallible, (Text, base_url), (Text, uid), (Text, display_name),            \
    (Text, challenge), (uint64_t, nonce))                                                                         \
  X(2, auth_clear_drema_token, Sync, void, Infallible)                                                            \
  X(3, auth_clear_token, Sync, void, Infallible)                                                                  \
  X(4, auth_decode_jwt, Sync, std::optional<UserInfoDto>, Infallible, (Text, token))                              \
  X(5, auth_fetch_challenge, Async, ChallengeDto, Fallible, (Text, base_url))                                     \
  X(6, auth_google, Async, AuthResultDto, Fallible, (Text, base_url), (std::optional<Text>, token),               \
    (AppCallback, open_url))                                                                                      \
  X(7, auth_google_fresh_id_token, Async, Text, Fallible)                                                         \
  X(8, auth_load_drema_token, Sync, std::optional<Text>, Infallible)                                              \
  X(9, auth_load_token, Sync, std::optional<Text>, Infallible)                                                    \
  X(10, auth_save_drema_token, Sync, void, Infallible, (Text, token))                                             \
  X(11, auth_save_token, Sync, void, Infallible, (Text, token))                                                   \
  X(12, auth_set_data_dir, Sync, void, Infallible, (Text, dir))                                                   \
  X(13, auth_solve_pow, Async, uint64_t, Infallible, (Text, challenge), (uint64_t, bits))                         \
  /* device keys and sealed boxes */                                                                              \
  X(14, crypto_decrypt, Pooled, Bytes, Fallible, (Bytes, key), (Bytes, data))                                     \
  X(15, crypto_device_keypair, Pooled, DeviceKeyPairDto, Infallible)                                              \
  X(16, crypto_device_keypair_from_secret, Pooled, DeviceKeyPairDto, Fallible, (Bytes, secret))                   \
  X(17, crypto_encrypt, Pooled, Bytes, Fallible, (Bytes, key), (Bytes, data))                                     \
  X(18, crypto_fingerprint, Pooled, Text, Infallible, (Bytes, public_key))                                        \
  X(19, crypto_generate_key, Pooled, Bytes, Infallible)                                                           \
  X(20, crypto_seal_to, Pooled, Bytes, Fallible, (Bytes, public_key), (Bytes, data))                              \
  X(21, crypto_unseal, Pooled, Bytes, Fallible, (Bytes, secret_key), (Bytes, sealed))                             \
  /* curriculum, device, language model, ink generation */                                                        \
  X(22, ruvo_build_curriculum, Async, CurriculumResultDto, Fallible, (Text, base_url), (Text, goal),              \
    (Text, source), (std::optional<Text>, file_mime), (std::optional<Bytes>, file_data))                          \
  X(23, ruvo_refine_curriculum, Async, CurriculumResultDto, Fallible, (Text, base_url), (uint64_t, course_id),    \
    (Text, instruction))                                                                                          \
  X(24, device_mac, Pooled, std::optional<Text>, Infallible)                                                      \
  X(25, gemma_complete, Pooled, Text, Fallible, (Text, prompt), (uint32_t, max_tokens))                           \
  X(26, gemma_load, Pooled, void, Fallible, (Text, model_dir))                                                    \
  X(27, pelmor_load, Pooled, void, Fallible, (Text, model_dir))                                                   \
  X(28, pelmor_strokes, Pooled, std::vector<GhostStroke>, Fallible, (Text, text), (Text, lang),                   \
    (float, height_fraction))                                                                                     \
  /* recognition engines */                                                                                       \
  X(29, inkmath_is_loaded, Pooled, bool, Infallible)                                                              \
  X(30, inkmath_load, Pooled, void, Fallible, (Text, model_dir))                                                  \
  X(31, inkmath_recognize, Pooled, MathRecognition, Fallible, (std::vector<InkPoint>, points),                    \
    (std::vector<uint32_t>, stroke_lens))                                                                         \
  X(32, inkroute_classify, Pooled, std::vector<float>, Fallible, (std::vector<InkPoint>, points),                 \
    (std::vector<uint32_t>, stroke_lens))                                                                         \
  X(33, inkroute_is_loaded, Pooled, bool, Infallible)                                                             \
  X(34, inkroute_load, Pooled, void, Fallible, (Bytes, model), (uint32_t, classes))                               \
  X(35, inkscript_classify, Pooled, ScriptGuess, Fallible, (std::vector<InkPoint>, points),                       \
    (std::vector<uint32_t>, stroke_lens))                                                                         \
  X(36, inkscript_is_loaded, Pooled, bool, Infallible)                                                            \
  X(37, inkscript_load, Pooled, void, Fallible, (Text, model_dir))                                                \
  X(38, inkscript_load_bytes, Pooled, void, Fallible, (Bytes, model))                                             \
  X(40, inkscript_unload, Pooled, void, Infallible)                                                               \
  X(41, inkvision_is_loaded, Pooled, bool, Infallible)                                                            \
  X(42, inkvision_load, Pooled, void, Fallible, (Text, model_dir), (InkScript, script))                           \
  X(43, inkvision_load_bytes, Pooled, void, Fallible, (Bytes, vision_model), (Bytes, step_model),                 \
    (Text, vocab_json), (InkScript, script))                                                                      \
  X(45, inkvision_loaded_script, Pooled, std::optional<Text>, Infallible)                                         \
  X(46, inkvision_memory_positions, Pooled, std::optional<uint32_t>, Infallible)                                  \
  X(47, inkvision_read, Pooled, InkVisionReading, Fallible, (std::vector<InkPoint>, points),                      \
    (std::vector<uint32_t>, stroke_lens))                                                                         \
  X(48, inkvision_render_png, Pooled, Bytes, Fallible, (std::vector<InkPoint>, points),                           \
    (std::vector<uint32_t>, stroke_lens))                                                                         \
  X(49, inkvision_unload, Pooled, void, Infallible)                                                               \
  X(50, inkwrite_load, Pooled, void, Fallible, (Bytes, model), (Text, charset), (Text, char_lm))                  \
  X(51, inkwrite_recognize, Pooled, Recognition, Fallible, (std::vector<InkPoint>, points),                       \
    (std::vector<uint32_t>, stroke_lens))                                                                         \
  /* tutor transport */                                                                                           \
  X(52, ruvo_close_mic, Sync, void, Infallible)                                                                   \
  X(53, ruvo_connect, Sync, void, Infallible, (Text, addr), (Text, voice), (Text, lang),                          \
    (std::optional<Text>, token), (bool, greet))                                                                  \
  X(54, ruvo_disconnect, Sync, void, Infallible)                                                                  \
  X(55, ruvo_init, Sync, void, Infallible)                                                                        \
  X(56, ruvo_open_mic, Sync, void, Infallible)                                                                    \
  X(57, ruvo_poll_event, Sync, std::optional<RuvoEventDto>, Infallible)                                           \
  X(58, ruvo_send_audio_chunk, Sync, void, Infallible, (Bytes, pcm))                                              \
  X(59, ruvo_send_context, Sync, void, Infallible, (Bytes, packet))                                               \
  X(60, ruvo_send_control, Sync, void, Infallible, (Text, control_json))                                          \
  X(61, ruvo_send_text, Sync, void, Infallible, (Text, text))                                                     \
  X(62, ruvo_take_shaping, Sync, Text, Infallible, (uint32_t, step))                                              \
  /* notebook library and log sink */                                                                             \
  X(63, library_create, Pooled, NotebookMetaDto, Fallible, (Text, name), (uint32_t, color), (Text, subject))      \
  X(64, library_delete, Pooled, void, Fallible, (Text, id))                                                       \
  X(65, library_duplicate, Pooled, NotebookMetaDto, Fallible, (Text, id))                                         \
  X(66, library_list, Pooled, std::vector<NotebookMetaDto>, Fallible)                                             \
  X(67, library_mark_opened, Pooled, void, Fallible, (Text, id))                                                  \
  X(68, library_open, Pooled, std::vector<NotebookMetaDto>, Fallible, (Text, dir))                                \
  X(69, library_rename, Pooled, void, Fallible, (Text, id), (Text, name))                                         \
  X(70, library_set_color, Pooled, void, Fallible, (Text, id), (uint32_t, color))                                 \
  X(71, library_set_subject, Pooled, void, Fallible, (Text, id), (Text, subject))                                 \
  X(72, log_close, Pooled, void, Infallible)                                                                      \
  X(73, log_init, Pooled, void, Fallible, (Text, host), (uint16_t, port), (Text, psk_hex), (Text, identity))      \
  X(74, log_send, Pooled, void, Infallible, (Bytes, message))                                                     \
  /* model-set handle */                                                                                          \
  X(75, ModelSet_auto_accessor_get_approx_bytes, Sync, uint64_t, Infallible, (ModelSetHandle, that))              \
  X(76, ModelSet_auto_accessor_set_approx_bytes, Sync, void, Infallible, (ModelSetHandle, that),                  \
    (uint64_t, approx_bytes))                                                                                     \
  /* model files and photo capture */                                                                             \
  X(77, models_approx_bytes, Pooled, uint64_t, Fallible, (Text, model_id))                                        \
  X(78, models_base_url, Pooled, Text, Fallible, (Text, model_id))                                                \
  X(79, models_clear, Pooled, void, Fallible, (Text, model_dir), (Text, model_id))                                \
  X(80, models_clear_math, Pooled, void, Fallible, (Text, model_dir))                                             \
  X(82, models_fetch_file, Async, void, Fallible, (Text, model_dir), (Text, file), (Text, model_id),              \
    (Text, base_url))                                                                                             \
  X(83, models_fetch_math_file, Async, void, Fallible, (Text, model_dir), (Text, file), (Text, base_url))         \
  X(84, models_files, Pooled, std::vector<Text>, Fallible, (Text, model_id))                                      \
  X(85, models_math_missing, Pooled, std::vector<Text>, Infallible, (Text, model_dir))                            \
  X(86, models_missing, Pooled, std::vector<Text>, Fallible, (Text, model_dir), (Text, model_id))                 \
  X(87, pv_capture, Pooled, PvCaptureDto, Fallible, (Bytes, jpeg))                                                \
  X(88, pv_init, Pooled, void, Fallible, (Text, model_path), (float, width), (float, height))                     \
  X(89, pv_reset, Pooled, void, Fallible)                                                                         \
  X(90, pv_warp_jpeg, Pooled, Bytes, Fallible, (Bytes, jpeg), (std::vector<float>, corners), (uint32_t, width),   \
    (uint32_t, height), (uint32_t, rotation))                                                                     \
  /* engine start-up */                                                                                           \
  X(91, greet, Sync, Text, Infallible, (Text, name))                                                              \
  X(92, init_app, Pooled, void, Infallible)                                                                       \
  /* object store */                                                                                              \
  X(93, storage_add_page, Pooled, uint32_t, Fallible, (double, time), (Text, label))                              \
  X(94, storage_checkpoint, Pooled, void, Fallible)                                                               \
  X(95, storage_clear_baked_strokes, Pooled, uint32_t, Fallible, (Text, script_uuid), (double, time),             \
    (Text, label))                                                                                                \
  X(96, storage_clear_recognitions, Pooled, void, Fallible, (uint32_t, page_index))                               \
  X(97, storage_close, Sync, void, Infallible)                                                                    \
  X(98, storage_delete_board_session, Pooled, void, Fallible, (int32_t, id), (double, time), (Text, label))       \
  X(99, storage_delete_page, Pooled, uint32_t, Fallible, (uint32_t, page_index), (double, time), (Text, label))   \
  X(100, storage_delete_script, Pooled, void, Fallible, (int32_t, id), (double, time), (Text, label))             \
  X(101, storage_delete_stroke, Pooled, void, Fallible, (int32_t, id), (double, time), (Text, label))             \
  X(102, storage_load_board_sessions, Pooled, std::vector<BoardSessionDto>, Fallible, (uint32_t, page_index))     \
  X(103, storage_load_oscal_script, Pooled, std::optional<Text>, Fallible, (uint32_t, page_index))                \
  X(104, storage_load_recognitions, Pooled, std::optional<PageRecognitionsDto>, Fallible,                         \
    (uint32_t, page_index))                                                                                       \
  X(105, storage_load_scripts, Pooled, std::vector<ScriptDto>, Fallible, (uint32_t, page_index))                  \
  X(106, storage_load_strokes, Pooled, std::vector<RawStrokeDto>, Fallible, (uint32_t, page_index))               \
  X(107, storage_load_text_blocks, Pooled, std::vector<TextBlockDto>, Fallible, (uint32_t, page_index))           \
  X(108, storage_mark_stroke_derived, Pooled, void, Fallible, (int32_t, id), (Text, script_uuid),                 \
    (int32_t, script_rev))                                                                                        \
  X(109, storage_merge, Pooled, MergeReportDto, Fallible, (Bytes, other), (double, time), (Text, label))          \
  X(110, storage_merge_snapshots, Pooled, MergedDocumentDto, Fallible, (Bytes, local), (Bytes, other),            \
    (double, time), (Text, label))                                                                                \
  X(111, storage_move_page, Pooled, uint32_t, Fallible, (uint32_t, from), (uint32_t, to))                         \
  X(112, storage_open, Pooled, uint32_t, Fallible, (Text, path))                                                  \
  X(113, storage_page_count, Sync, uint32_t, Infallible)                                                          \
  X(114, storage_page_meta, Pooled, PageMetaDto, Fallible, (uint32_t, page_index))                                \
  X(115, storage_pending_page_decisions, Pooled, std::vector<PendingDecisionDto>, Fallible)                       \
  X(116, storage_place_script, Pooled, int32_t, Fallible, (int32_t, id), (float, x), (float, y), (float, width),  \
    (float, height), (double, time), (Text, label))                                                               \
  X(117, storage_resolve_page_decision, Pooled, void, Fallible, (Text, page_uuid), (bool, keep), (double, time),  \
    (Text, label))                                                                                                \
  X(118, storage_restore, Pooled, uint32_t, Fallible, (Bytes, snapshot))                                          \
  X(119, storage_save_board_session, Pooled, int32_t, Fallible, (uint32_t, page_index), (Text, json),             \
    (double, time), (Text, label))                                                                                \
  X(120, storage_save_oscal_script, Pooled, void, Fallible, (uint32_t, page_index), (Text, slot))                 \
  X(121, storage_save_recognitions, Pooled, void, Fallible, (uint32_t, page_index), (Text, model_version),        \
    (std::vector<RecognitionDto>, recognitions), (double, time))                                                  \
  X(122, storage_save_script, Pooled, int32_t, Fallible, (uint32_t, page_index), (Text, title), (Text, source),   \
    (uint8_t, origin), (double, time), (Text, label))                                                             \
  X(123, storage_save_stroke, Pooled, int32_t, Fallible, (uint32_t, page_index), (RawStrokeDto, stroke),          \
    (double, time), (Text, label))                                                                                \
  X(124, storage_search_recognitions, Pooled, std::vector<RecognitionHitDto>, Fallible, (Text, query),            \
    (uint32_t, limit))                                                                                            \
  X(125, storage_set_script_bytecode, Pooled, void, Fallible, (int32_t, id), (Bytes, bytecode), (double, time),   \
    (Text, label))                                                                                                \
  X(126, storage_set_script_text, Pooled, void, Fallible, (int32_t, id), (Text, text), (double, time),            \
    (Text, label))                                                                                                \
  X(127, storage_snapshot, Pooled, Bytes, Fallible)                                                               \
  X(128, storage_stroke_origin_script, Pooled, std::optional<StrokeOriginDto>, Fallible, (int32_t, id))           \
  X(129, storage_touch_page, Pooled, void, Fallible, (uint32_t, page_index), (double, time), (Text, label))       \
  X(130, storage_update_board_session, Pooled, void, Fallible, (int32_t, id), (Text, json), (double, time),       \
    (Text, label))                                                                                                \
  X(131, storage_update_script, Pooled, int32_t, Fallible, (int32_t, id), (Text, title), (Text, source),          \
    (double, time), (Text, label))                                                                                \
  /* stroke processing */                                                                                         \
  X(132, process_stroke, Sync, std::vector<StrokePoint>, Infallible, (std::vector<RawPoint>, points),             \
    (float, min_radius), (float, max_radius))                                                                     \
  /* wake word */                                                                                                 \
  X(133, wake_counters, Pooled, WakeCounters, Infallible)                                                         \
  X(134, wake_counters_default, Pooled, WakeCounters, Infallible)                                                 \
  X(135, wake_default_config, Pooled, WakeConfig, Infallible)                                                     \
  X(136, wake_is_loaded, Pooled, bool, Infallible)                                                                \
  X(137, wake_load, Pooled, void, Fallible, (Bytes, stage1), (Bytes, stage2), (WakeConfig, config))               \
  X(138, wake_push, Pooled, std::vector<WakeTrigger>, Fallible, (std::vector<float>, samples))                    \
  X(139, wake_reset, Pooled, void, Fallible)                                                                      \
  X(140, wake_set_trace, Pooled, void, Infallible, (bool, on))                                                    \
  X(141, wake_take_trace, Pooled, std::vector<float>, Infallible)                                                 \
  X(142, wake_unload, Pooled, void, Infallible)

namespace plumo::bridge {

// How a function is to be run, chosen per row. Rows hold the bare word and PLUMO_FN_INFO puts
// Mode:: in front of it, so a misspelt mode fails to compile instead of falling back to a default.
// Jobs in the pool of threads.h start in the order they were queued but can overlap when it has
// more than one worker, so calls that depend on each other cannot rely on Pooled alone to keep
// them in order.
enum class Mode { Sync, Pooled, Async };
// Rows state fallibility as a word, and this constant and the next turn it into the bool that
// FnInfo stores as fallible. Both must be declared above the expansion of PLUMO_FN_INFO, which
// uses the word as an ordinary name. storage_open is marked Fallible, so its FnInfo has fallible
// == true, while storage_page_count is marked Infallible and has false.
inline constexpr bool Fallible = true;
// Infallible does not mean that there is always a value; absence is carried by the result type.
// auth_load_token is Infallible and returns std::optional<Text>, so an empty optional is an
// ordinary answer there. storage_load_oscal_script is Fallible and optional as well, which keeps a
// failure apart from an empty answer. Decide the two separately when adding a row.
inline constexpr bool Infallible = false;

// Function numbers by name: Fn::storage_save_stroke == 123.
enum class Fn : int32_t {
// Uses the first two fields of a row and lets the variadic part swallow the mode, result,
// fallibility and parameters, so the row of storage_open becomes storage_open = 112. The explicit
// value is what keeps the numbering stable across gaps: without it the enumerators would count up
// from 0, giving auth_anon 0 instead of 1 and inkscript_unload 38 instead of 40.
#define PLUMO_FN_ENUM(num, name, ...) name = num,
  // Two rows with the same name stop the build here. Two rows with the same number pass here,
  // since an enum may repeat a value, and fail further down, where both would specialise FnInfo
  // for the same argument. The comma left after the last row is allowed in an enumerator list. The
  // fixed underlying type lets any int32_t be cast to Fn, including 81, which has no row, so
  // holding an Fn does not prove that the function exists.
  PLUMO_BRIDGE_TABLE(PLUMO_FN_ENUM)
#undef PLUMO_FN_ENUM
};

// Compile-time facts of one function: FnInfo<Fn::greet>::name, ::mode, ::Result, ::Args.
template <Fn F>
struct FnInfo;

#define PLUMO_FN_ARG_TYPE(d, pair) , PLUMO_PP_PAIR_TYPE pair
// Writes one full specialisation of FnInfo from one row. For storage_move_page it gives number
// 111, mode Pooled, fallible true, Result uint32_t and Args std::tuple<uint32_t, uint32_t>. The
// parameters name_ and mode_ end in an underscore because the preprocessor would otherwise replace
// the members name and mode as well. A type with a bare comma, such as a two-argument template,
// cannot stand in a row: angle brackets do not protect it, and the preprocessor would split it
// into two arguments. Give such a type an alias first.
#define PLUMO_FN_INFO(num, name_, mode_, R, fall, ...)                                            \
  template <>                                                                                     \
  struct FnInfo<Fn::name_> {                                                                      \
    static constexpr int32_t number = num;                                                        \
    static constexpr std::string_view name = #name_;                                              \
    static constexpr Mode mode = Mode::mode_;                                                     \
    static constexpr bool fallible = fall;                                                        \
    using Result = R;                                                                             \
    using Args = decltype(std::tuple_cat(std::tuple<>() PLUMO_PP_FOR_EACH(PLUMO_FN_TUPLE_ARG, ~,  \
                                                                          __VA_ARGS__)));         \
  };
// Adds one parameter to the tuple_cat call in PLUMO_FN_INFO. The pair arrives with its own
// parentheses, so writing PLUMO_PP_PAIR_TYPE before it forms a macro call. The leading comma works
// because the list already starts with std::tuple<>(), and a row without parameters simply leaves
// Args as std::tuple<>. Wrapping each type in a one-element tuple makes it a single entry of Args,
// in row order. The declval calls stand inside decltype, so nothing is constructed and no
// parameter type needs a default constructor.
#define PLUMO_FN_TUPLE_ARG(d, pair) , std::declval<std::tuple<PLUMO_PP_PAIR_TYPE pair>>()
// Creates the specialisations, one per row. This is where the macros above are really expanded, so
// PLUMO_FN_TUPLE_ARG may be defined after the macro that mentions it, but not after this line. The
// types named in the rows must be declared by now too, which is why records.h is included first.
// The primary template has no body, so asking for FnInfo of a number without a row is a compile
// error and not an empty description.
PLUMO_BRIDGE_TABLE(PLUMO_FN_INFO)
#undef PLUMO_FN_INFO

// Every assigned number, ascending.
inline constexpr int32_t kAssignedNumbers[] = {
#define PLUMO_FN_NUMBER(num, ...) num,
    PLUMO_BRIDGE_TABLE(PLUMO_FN_NUMBER)
#undef PLUMO_FN_NUMBER
};

// The normalised table text, pinned by a digest test so the two sides cannot drift apart.
#define PLUMO_PP_STR_(...) #__VA_ARGS__
// The extra level is needed because an argument used with # is quoted before it is expanded. This
// macro has no # of its own, so its arguments are expanded first and PLUMO_PP_STR_ then quotes the
// result. Called directly, PLUMO_PP_STR_ would give just the words PLUMO_BRIDGE_TABLE(X)
// PLUMO_BRIDGE_RECORDS(R), which stay the same whatever the rows say, and the digest would no
// longer notice an edit.
#define PLUMO_PP_STR(...) PLUMO_PP_STR_(__VA_ARGS__)
// As long as no macro is called X or R, those letters stay in the text and each row appears as
// written, for example X(91, greet, Sync, Text, Infallible, (Text, name)). Line splices and
// comments are gone before quoting, and a run of white space between tokens becomes one space, so
// realigning the columns or rewording a note leaves the text alone. Adding a space where there was
// none does change it. The record list is part of the text, so an edit there counts as well.
inline constexpr std::string_view kTableText = PLUMO_PP_STR(PLUMO_BRIDGE_TABLE(X) PLUMO_BRIDGE_RECORDS(R));

// Folds the whole of kTableText into 64 bits, one byte at a time, with an exclusive or followed by
// a multiplication. It is constexpr, so it can be compared with a pinned value while compiling as
// well as at run time. Any deliberate change to a row or record alters the text, and the pinned
// digest then has to be renewed together with it.
constexpr uint64_t tableDigest() {
  uint64_t h = 1469598103934665603ull;  // FNV-1a 64
  // Bytes are taken in text order, so position counts as well as content: swapping two rows gives
  // a different text to digest although the enum values and FnInfo members stay the same. The
  // view's length leaves out the zero that ends the literal, so that byte is not mixed in.
  for (char c : kTableText) {
    // The cast matters because plain char is signed on some platforms and unsigned on others.
    // Without it a byte such as 0xC3 would be -61 where char is signed and would widen to
    // 0xFFFFFFFFFFFFFFC3, flipping the upper 56 bits too, and two builds of the same text could
    // disagree. With the cast only the low 8 bits of h are touched here.
    h ^= static_cast<uint8_t>(c);
    // The product is meant to wrap modulo 2^64, which is well defined for unsigned types; a signed
    // overflow would not even be allowed in a constant expression. The multiplier is odd, so
    // different values of h stay different after this step. A change of one single byte, such as
    // number 91 becoming 92, therefore always changes the final digest, while larger edits could
    // in principle collide. Swapping this line with the one above would give other digests for the
    // same text.
    h *= 1099511628211ull;
  }
  // The value is returned at full width, so a pinned copy has to be held as uint64_t; an int32_t
  // would lose the upper half. kContentHash is a literal of its own and is not computed from this
  // result, so the two change independently.
  return h;
}

// Compatibility tag both sides compare at start-up.
inline constexpr int32_t kContentHash = static_cast<int32_t>(0xCAB18324u);

}  // namespace plumo::bridge
