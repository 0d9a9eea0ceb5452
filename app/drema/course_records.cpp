/*
 * Builds the account, course and catalogue records from parsed reply objects, with nested lists
 * built by the fromJson of their element type. Several keys are read and the result dropped: the
 * read still puts the key through its kind check, so a malformed reply fails here although no
 * field keeps the value. Control runs one way, from a top-level fromJson down through strictList
 * to the elements, and no state is shared between calls.
 */
#include "app/drema/course_records.h"

namespace plumo::app {

using namespace kind;

DremaMe DremaMe::fromJson(const Json& j) {
  // The name sits on the reply itself, but goal and standard, which isOnboarded() needs both of,
  // come from the nested profile.
  Json profile = object(j, "profile");
  return {trimmedText(find(j, "name")), trimmedText(find(profile, "goal")), trimmedText(find(profile, "standard"))};
}

// kind::text is written out in full because the record's own member text would hide the plain
// name.
DremaTutorTurn DremaTutorTurn::fromJson(const Json& j) { return {kind::text(j, "role"), kind::text(j, "text")}; }

DremaCourse DremaCourse::fromJson(const Json& j) {
  DremaCourse c;
  c.id = required(j, "id");
  // Either key may name the course, title first; no field keeps it, so this is a kind check alone.
  if (find(j, "title") != nullptr) {
    kind::text(j, "title");
  } else {
    kind::text(j, "name");
  }
  c.examType = kind::text(j, "examType");
  return c;
}

DremaDashSubject DremaDashSubject::fromJson(const Json& j) {
  return {kind::text(j, "subject"), whole(j, "completed"), whole(j, "total")};
}

DremaDashTask DremaDashTask::fromJson(const Json& j) {
  DremaDashTask t{required(j, "itemId"), kind::text(j, "title"), kind::text(j, "subject")};
  kind::text(j, "type");
  return t;
}

DremaSubjectLevel DremaSubjectLevel::fromJson(const Json& j) { return {kind::text(j, "subject"), kind::text(j, "level")}; }

DremaStudyDashboard DremaStudyDashboard::fromJson(const Json& j) {
  DremaStudyDashboard d;
  d.courseId = whole(j, "courseId");
  // GENERAL is the fallback here and in DremaSyllabus; DremaCourse passes none.
  d.examType = kind::text(j, "examType", "GENERAL");
  kind::text(j, "level");
  optText(j, "examDate");
  // Kept optional so that a missing count is not mistaken for 0 days.
  d.daysToExam = optWhole(j, "daysToExam");
  d.completed = whole(j, "completed");
  d.total = whole(j, "total");
  d.subjects = strictList<DremaDashSubject>(j, "subjects");
  d.today = strictList<DremaDashTask>(j, "today");
  d.overallLevel = kind::text(j, "overallLevel");
  d.levels = strictList<DremaSubjectLevel>(j, "levels");
  return d;
}

DremaTopic DremaTopic::fromJson(const Json& j) {
  DremaTopic t;
  t.id = required(j, "id");
  t.title = kind::text(j, "title");
  kind::text(j, "type");
  optWhole(j, "position");
  t.completed = flag(j, "completed");
  return t;
}

DremaSubject DremaSubject::fromJson(const Json& j) {
  // The id is required although no field keeps it.
  required(j, "id");
  DremaSubject s;
  s.title = kind::text(j, "title");
  s.topics = strictList<DremaTopic>(j, "topics");
  s.completed = whole(j, "completed");
  return s;
}

DremaSyllabus DremaSyllabus::fromJson(const Json& j) {
  DremaSyllabus s;
  s.courseId = required(j, "courseId");
  kind::text(j, "title");
  s.examType = kind::text(j, "examType", "GENERAL");
  s.level = kind::text(j, "level");
  s.subjects = strictList<DremaSubject>(j, "subjects");
  s.hasProgress = flag(j, "hasProgress");
  return s;
}

DremaNotification DremaNotification::fromJson(const Json& j) {
  // Values fill the fields by position, so this order must follow the struct's; two swapped
  // strings would still compile.
  return {kind::text(j, "id"),   kind::text(j, "kind"),         kind::text(j, "title"),  kind::text(j, "body"),
          kind::text(j, "time"), optWhole(j, "itemId"), kind::text(j, "action")};
}

DremaLessonItem DremaLessonItem::fromJson(const Json& j) {
  required(j, "id");
  DremaLessonItem item;
  item.title = kind::text(j, "title");
  kind::text(j, "type");
  // Kept as JSON, because toMarkdown() renders the blocks later.
  item.content = optObject(j, "content");
  item.videoUrl = optText(j, "videoUrl");
  optText(j, "youtubeId");
  return item;
}

DremaPublicCourse DremaPublicCourse::fromJson(const Json& j) {
  DremaPublicCourse c;
  c.id = whole(j, "id");
  c.title = kind::text(j, "title");
  kind::text(j, "description");
  c.examType = kind::text(j, "examType");
  c.topicCount = whole(j, "topicCount");
  c.language = kind::text(j, "language");
  c.classLevel = kind::text(j, "classLevel");
  c.subject = kind::text(j, "subject");
  return c;
}

DremaPublicTopic DremaPublicTopic::fromJson(const Json& j) { return {whole(j, "itemId"), kind::text(j, "title")}; }

DremaPublicChapter DremaPublicChapter::fromJson(const Json& j) {
  return {kind::text(j, "title"), strictList<DremaPublicTopic>(j, "topics")};
}

DremaPublicCourseDetail DremaPublicCourseDetail::fromJson(const Json& j) {
  DremaPublicCourseDetail d;
  d.id = whole(j, "id");
  d.title = kind::text(j, "title");
  kind::text(j, "description");
  d.chapters = strictList<DremaPublicChapter>(j, "chapters");
  return d;
}

DremaEncyclopediaResult DremaEncyclopediaResult::fromJson(const Json& j) {
  DremaEncyclopediaResult r;
  r.itemId = whole(j, "itemId");
  r.title = kind::text(j, "title");
  kind::text(j, "itemType");
  r.courseId = whole(j, "courseId");
  r.courseTitle = kind::text(j, "courseTitle");
  r.chapter = kind::text(j, "chapter");
  return r;
}

DremaEdition DremaEdition::fromJson(const Json& j) {
  // Both ids are int64_t and filled by position, so a swap would compile and name the wrong item.
  DremaEdition e{whole(j, "courseId"), whole(j, "itemId")};
  kind::text(j, "language");
  return e;
}

}  // namespace plumo::app
