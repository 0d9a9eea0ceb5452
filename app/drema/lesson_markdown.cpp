// A lesson item's Editor.js content as Markdown. The inline rules run on Oniguruma: its matcher
// keeps its backtracking stack on the heap, so a long paragraph cannot overflow the thread's stack.
#include <oniguruma.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/drema/course_records.h"

namespace plumo::app {
namespace {

using namespace kind;

// Owns one compiled expression and one match region. Each search overwrites the region, so calls
// on the same object must not overlap; copying is disabled because both are freed in the
// destructor.
class Pattern {
 public:
  Pattern(const char* pattern, OnigOptionType options) {
    static std::once_flag once;
    // The library is initialised once per process, before the first expression is compiled.
    std::call_once(once, [] {
      OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
      onig_initialize(encodings, 1);
    });
    OnigErrorInfo info;
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern);
    if (onig_new(&regex_, p, p + std::char_traits<char>::length(pattern), options, ONIG_ENCODING_UTF8,
                 ONIG_SYNTAX_RUBY, &info) != ONIG_NORMAL)
      throw std::logic_error(std::string("bad inline pattern ") + pattern);
    region_ = onig_region_new();
  }
  ~Pattern() {
    onig_region_free(region_, 1);
    onig_free(regex_);
  }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Every match replaced by `replacement`, where "\1" and "\2" stand for the groups.
  std::string replaceAll(const std::string& text, const std::string& replacement) {
    const auto* start = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = start + text.size();
    std::string out;
    size_t at = 0;
    // The end position is included because an empty match may lie there; stepping past it then
    // ends the loop.
    while (at <= text.size()) {
      // The search starts at `at`, but the subject is still the whole text, so the region holds
      // byte offsets from its beginning.
      int r = onig_search(regex_, start, end, start + at, end, region_, ONIG_OPTION_NONE);
      // No match and a matcher error both end the loop, and the rest of the text is copied
      // unchanged.
      if (r < 0) break;
      auto from = static_cast<size_t>(region_->beg[0]);
      auto to = static_cast<size_t>(region_->end[0]);
      out.append(text, at, from - at);
      for (size_t i = 0; i < replacement.size(); ++i) {
        if (replacement[i] == '\\' && i + 1 < replacement.size() && replacement[i + 1] >= '1' &&
            replacement[i + 1] <= '9') {
          int g = replacement[i + 1] - '0';
          // A group that took no part in the match has a negative start and adds nothing.
          if (g < region_->num_regs && region_->beg[g] >= 0)
            out.append(text, static_cast<size_t>(region_->beg[g]), static_cast<size_t>(region_->end[g] - region_->beg[g]));
          ++i;
        } else {
          out += replacement[i];
        }
      }
      if (to == from) {  // an empty match moves on by one character
        if (from < text.size()) out += text[from];
        to = from + 1;
      }
      at = to;
    }
    if (at < text.size()) out.append(text, at, std::string::npos);
    return out;
  }

 private:
  OnigRegex regex_ = nullptr;
  OnigRegion* region_ = nullptr;
};

// Text form of a value, empty for absent or null.
std::string valueText(const Json& o, const char* key) {
  const Json* v = find(o, key);
  return v == nullptr ? std::string() : textForm(*v);
}

}  // namespace

// The order matters: the last rule drops whatever tags remain and keeps the text between them, so
// links and emphasis must be converted before it. For example, <b>Hi</b><br><a href="u">x</a>
// becomes "**Hi**", a line break and "[x](u)".
std::string htmlToMarkdown(const std::string& html) {
  // Compiled once; the UI thread is the only caller, the lock keeps a stray one safe.
  static std::mutex mutex;
  static Pattern lineBreak("<br\\s*/?>", ONIG_OPTION_NONE);
  // The multiline option lets the dot match the line breaks that the first rule has just put into
  // a label. The lazy group stops at the nearest closing tag, so two links are not joined into
  // one.
  static Pattern link("<a[^>]*href=\"([^\"]*)\"[^>]*>(.*?)</a>", ONIG_OPTION_MULTILINE);
  static Pattern bold("</?(b|strong)>", ONIG_OPTION_NONE);
  static Pattern italic("</?(i|em)>", ONIG_OPTION_NONE);
  static Pattern tag("<[^>]+>", ONIG_OPTION_NONE);
  std::lock_guard lock(mutex);
  std::string s = lineBreak.replaceAll(html, "\n");
  s = link.replaceAll(s, "[\\2](\\1)");
  s = bold.replaceAll(s, "**");
  s = italic.replaceAll(s, "*");
  s = tag.replaceAll(s, "");
  return trimmed(s);
}

// Writes the title, then each block followed by a blank line, then the video. Without content or
// blocks, only the title and video remain. A block of unexpected shape raises DremaFormatError
// with its position in the key.
std::string DremaLessonItem::toMarkdown() const {
  std::string md = "# " + title + "\n\n";
  const Json* blocks = content ? find(*content, "blocks") : nullptr;
  if (blocks != nullptr && !blocks->is_array()) fail("content.blocks", "array");
  for (size_t i = 0; blocks != nullptr && i < blocks->size(); ++i) {
    const Json& block = (*blocks)[i];
    if (!block.is_object()) fail("content.blocks[" + std::to_string(i) + "]", "object");
    std::string type;
    Json data;
    try {
      type = kind::text(block, "type");
      data = object(block, "data");
    } catch (const DremaFormatError& e) {
      // Puts the block's position in front of the key, giving for example
      // "content.blocks[2].type".
      throw e.within("content.blocks[" + std::to_string(i) + "]");
    }
    auto inline_ = [&](const char* key) { return htmlToMarkdown(valueText(data, key)); };
    if (type == "header") {
      // A missing or non-numeric level counts as 2, and 9 becomes 6. The lower bound of 1 also
      // keeps the conversion to size_t from seeing a negative number.
      int64_t level = std::clamp<int64_t>(find(data, "level") && data["level"].is_number() ? truncate(data["level"]) : 2, 1, 6);
      md += std::string(static_cast<size_t>(level), '#') + " " + inline_("text") + "\n";
    } else if (type == "paragraph") {
      md += inline_("text") + "\n";
    } else if (type == "list") {
      bool ordered = valueText(data, "style") == "ordered" && data["style"].is_string();
      const Json* items = find(data, "items");
      size_t n = 0;
      // Items that are missing or not an array make an empty list, not a failure.
      for (const Json& item : items != nullptr && items->is_array() ? *items : Json::array()) {
        // An item is either the value itself or an object holding it under "content". The
        // conditional yields a temporary copy, which the reference keeps alive for this pass.
        const Json& source = item.is_object() ? (item.contains("content") ? item["content"] : Json()) : item;
        std::string line = htmlToMarkdown(source.is_null() ? std::string() : textForm(source));
        md += (ordered ? std::to_string(++n) + ". " : std::string("- ")) + line + "\n";
      }
    } else if (type == "quote") {
      md += "> " + inline_("text") + "\n";
    } else if (type == "code") {
      // Code skips htmlToMarkdown(), so anything in it that looks like a tag is kept.
      md += "```\n" + valueText(data, "code") + "\n```\n";
    } else if (type == "delimiter") {
      md += "---\n";
    } else if (type == "image") {
      const Json* file = find(data, "file");
      const Json* url = file != nullptr && file->is_object() ? find(*file, "url") : nullptr;
      // The address under "file" wins over one directly in the data. With neither, the block is
      // skipped along with its blank line.
      if (url == nullptr) url = find(data, "url");
      if (url == nullptr) continue;
      md += "![" + inline_("caption") + "](" + textForm(*url) + ")\n";
    } else {
      // A block of another type is treated as a paragraph if it has text, and otherwise leaves no
      // trace.
      if (find(data, "text") == nullptr) continue;
      md += inline_("text") + "\n";
    }
    md += "\n";
  }
  if (videoUrl && !videoUrl->empty()) md += "@video[" + title + "](" + *videoUrl + ")\n\n";
  // Removes the blank line left after the last block.
  return trimmed(md);
}

}  // namespace plumo::app
