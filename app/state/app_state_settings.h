// The student's settings: enumerations stored by index and the preference keys they live under.
#pragma once

namespace plumo::app {

// Holds the choices a student can make in the settings and the string keys that settings and desk
// data are stored under. The enumerators have no explicit values, so their order fixes their
// numbers: text is 0, subtitle 1, off 2. Inserting or reordering one changes what an index already
// stored means, so new choices belong at the end.
enum class RuvoReplyMode { text, subtitle, off };
enum class ThemeMode { system, light, dark };
enum class ThemeAccent { marigold, teal, rose, violet, sky };

namespace prefkeys {
inline constexpr const char* kProfileName = "profile_name";
inline constexpr const char* kProfileStage = "profile_stage";
inline constexpr const char* kProfileGoal = "profile_goal";
inline constexpr const char* kProfileAge = "profile_age";
inline constexpr const char* kRuvoLang = "pref_ruvo_lang";
inline constexpr const char* kReplyMode = "pref_reply_mode";
inline constexpr const char* kRememberPage = "pref_remember_page";
inline constexpr const char* kTouchDefault = "pref_touch_default";
inline constexpr const char* kThemeMode = "pref_theme_mode";
inline constexpr const char* kAccent = "pref_accent";
inline constexpr const char* kVoiceGender = "pref_voice_gender";
// The desk's own stores.
inline constexpr const char* kNotifSeen = "notif_seen";
inline constexpr const char* kNotifDismissed = "notif_dismissed";
inline constexpr const char* kLocalTodos = "local_todos";
// A prefix, not a whole key: the lesson's item id is appended, so item 42 keeps its marks under
// lesson_marks_42.
inline constexpr const char* kLessonMarksPrefix = "lesson_marks_";
inline constexpr const char* kLessonInkPrefix = "lesson_ann_";
}  // namespace prefkeys

}  // namespace plumo::app
