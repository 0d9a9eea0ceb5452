// Records of the student's account, the courses of their goals (dashboard, syllabus, notifications,
// lesson items) and the public catalogue. Immutable values, each built by fromJson from one reply
// object; a key of the wrong kind raises DremaFormatError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/drema_json.h"

namespace plumo::app {

struct DremaMe {
  std::optional<std::string> name;
  std::optional<std::string> goal;
  std::optional<std::string> standard;  // the school stage
  bool isOnboarded() const { return goal.has_value() && standard.has_value(); }
  static DremaMe fromJson(const Json& j);
};

struct DremaTutorTurn {
  std::string role;  // "user" for the student
  std::string text;
  static DremaTutorTurn fromJson(const Json& j);
};

struct DremaCourse {
  int64_t id = 0;
  std::string examType;
  static DremaCourse fromJson(const Json& j);
};

struct DremaDashSubject {
  std::string subject;
  int64_t completed = 0;
  int64_t total = 0;
  static DremaDashSubject fromJson(const Json& j);
};

struct DremaDashTask {
  int64_t itemId = 0;
  std::string title;
  std::string subject;
  static DremaDashTask fromJson(const Json& j);
};

struct DremaSubjectLevel {
  std::string subject;
  std::string level;
  static DremaSubjectLevel fromJson(const Json& j);
};

struct DremaStudyDashboard {
  int64_t courseId = 0;
  std::string examType;
  std::optional<int64_t> daysToExam;
  int64_t completed = 0;
  int64_t total = 0;
  std::vector<DremaDashSubject> subjects;
  std::vector<DremaDashTask> today;
  std::string overallLevel;
  std::vector<DremaSubjectLevel> levels;
  static DremaStudyDashboard fromJson(const Json& j);
};

struct DremaTopic {
  int64_t id = 0;
  std::string title;
  bool completed = false;
  static DremaTopic fromJson(const Json& j);
};

struct DremaSubject {
  std::string title;
  std::vector<DremaTopic> topics;
  int64_t completed = 0;  // topics done
  static DremaSubject fromJson(const Json& j);
};

struct DremaSyllabus {
  int64_t courseId = 0;
  std::string examType;
  std::string level;
  std::vector<DremaSubject> subjects;
  bool hasProgress = false;
  static DremaSyllabus fromJson(const Json& j);
};

struct DremaNotification {
  std::string id;
  std::string kind;
  std::string title;
  std::string body;
  std::string time;
  std::optional<int64_t> itemId;  // the curriculum item an action opens
  std::string action;
  static DremaNotification fromJson(const Json& j);
};

struct DremaLessonItem {
  std::string title;
  std::optional<Json> content;  // an Editor.js document
  std::optional<std::string> videoUrl;
  // The item as Markdown: title, the content's blocks, the video line.
  std::string toMarkdown() const;
  static DremaLessonItem fromJson(const Json& j);
};

struct DremaPublicCourse {
  int64_t id = 0;
  std::string title;
  std::string examType;
  int64_t topicCount = 0;
  std::string language;
  std::string classLevel;
  std::string subject;
  static DremaPublicCourse fromJson(const Json& j);
};

struct DremaPublicTopic {
  int64_t itemId = 0;
  std::string title;
  static DremaPublicTopic fromJson(const Json& j);
};

struct DremaPublicChapter {
  std::string title;
  std::vector<DremaPublicTopic> topics;
  static DremaPublicChapter fromJson(const Json& j);
};

struct DremaPublicCourseDetail {
  int64_t id = 0;
  std::string title;
  std::vector<DremaPublicChapter> chapters;
  static DremaPublicCourseDetail fromJson(const Json& j);
};

struct DremaEncyclopediaResult {
  int64_t itemId = 0;
  std::string title;
  int64_t courseId = 0;
  std::string courseTitle;
  std::string chapter;
  static DremaEncyclopediaResult fromJson(const Json& j);
};

// Where the same item lives in another language.
struct DremaEdition {
  int64_t courseId = 0;
  int64_t itemId = 0;
  static DremaEdition fromJson(const Json& j);
};

// The inline HTML of Editor.js text as Markdown (bold, italics, links, line breaks; other tags
// dropped, entities kept).
std::string htmlToMarkdown(const std::string& html);

}  // namespace plumo::app
