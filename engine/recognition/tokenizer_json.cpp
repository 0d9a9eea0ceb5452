/*
 * Loads a token table and a list of decoder steps from JSON, then turns ids into text by looking
 * up each token and running the steps in order. Every step takes the whole token list and returns
 * a new one, possibly shorter, so the order of the steps affects the result. Settings are checked
 * while loading, where an unsupported decoder is refused, so decoding itself has no error path of
 * its own. Decoding leaves the loaded tables unchanged.
 */
#include "engine/recognition/tokenizer_json.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "engine/recognition/text_util.h"

namespace plumo::recognition {

namespace {

using Json = nlohmann::json;

[[noreturn]] void bad(const std::string& what) { throw TokenizerError("tokenizer: " + what); }

// A key that is missing and one whose value is not a string are treated alike: both give the
// fallback.
std::string stringOr(const Json& j, const char* key, std::string fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Translates one decoder object into a Step. A list entry that is not an object has no type to
// find and ends in the error at the bottom, as does a Sequence nested inside another.
TokenizerJson::Step step(const Json& d) {
  using Step = TokenizerJson::Step;
  const std::string type = stringOr(d, "type", "");
  if (type == "ByteLevel") return Step{Step::byteLevel, {}, {}};
  if (type == "Metaspace") {
    Step s{Step::metaspace, stringOr(d, "replacement", "\u2581"), {}};
    auto prefix = d.find("add_prefix_space");
    if (prefix != d.end() && prefix->is_boolean()) s.flag = prefix->get<bool>();
    // Checked after add_prefix_space so that "never" wins even when that setting is true; any
    // other scheme leaves the flag as it was.
    if (stringOr(d, "prepend_scheme", "always") == "never") s.flag = false;
    return s;
  }
  if (type == "Replace") {
    auto pattern = d.find("pattern");
    if (pattern == d.end() || !pattern->is_object() || !pattern->contains("String"))
      bad("only plain-text Replace patterns are supported");
    return Step{Step::replace, stringOr(*pattern, "String", ""), stringOr(d, "content", "")};
  }
  if (type == "ByteFallback") return Step{Step::byteFallback, {}, {}};
  if (type == "Fuse") return Step{Step::fuse, {}, {}};
  if (type == "Strip") {
    Step s{Step::strip, stringOr(d, "content", " "), {}};
    // A missing count means 0, but one of the wrong JSON type makes value() throw; fromJson turns
    // that into a TokenizerError.
    s.start = d.value("start", size_t{0});
    s.stop = d.value("stop", size_t{0});
    return s;
  }
  bad("decoder " + (type.empty() ? std::string("without a type") : type) + " is not supported");
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // An empty pattern would match at every position and the loop would not end.
  if (from.empty()) return;
  // The search resumes behind the inserted text, so replacing "a" by "aa" ends instead of matching
  // its own output.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Recognises exactly six characters with upper-case hex digits: "<0xE2>" gives 14 * 16 + 2 = 226,
// while "<0xe2>" stays ordinary text. `byte` is written only on success.
bool byteToken(const std::string& t, uint8_t& byte) {
  if (t.size() != 6 || t.compare(0, 3, "<0x") != 0 || t[5] != '>') return false;
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  int hi = hex(t[3]), lo = hex(t[4]);
  if (hi < 0 || lo < 0) return false;
  byte = static_cast<uint8_t>(hi * 16 + lo);
  return true;
}

std::vector<std::string> apply(const TokenizerJson::Step& s, std::vector<std::string> tokens) {
  using Step = TokenizerJson::Step;
  switch (s.kind) {
    case Step::byteLevel: {
      // Bytes of all tokens are joined before the repair because one character may be split across
      // tokens; repairing each token alone would destroy it. The result is a single token, even
      // for an empty list.
      std::string bytes;
      for (const std::string& t : tokens) {
        std::string mapped;
        bool all = true;
        for (char32_t c : decodeUtf8(t)) {
          auto b = byteLevelChars().find(c);
          if (b == byteLevelChars().end()) {
            all = false;
            break;
          }
          mapped.push_back(static_cast<char>(b->second));
        }
        // One character outside the byte alphabet makes the whole token go in as it stands, so a
        // token is never half mapped.
        bytes += all ? mapped : t;
      }
      return {repairUtf8(bytes)};
    }
    case Step::metaspace:
      for (size_t i = 0; i < tokens.size(); ++i) {
        replaceAll(tokens[i], s.a, " ");
        if (i == 0 && s.flag && !tokens[i].empty() && tokens[i][0] == ' ') tokens[i].erase(0, 1);
      }
      return tokens;
    case Step::replace:
      for (std::string& t : tokens) replaceAll(t, s.a, s.b);
      return tokens;
    case Step::byteFallback: {
      std::vector<std::string> out;
      // Collects a run of neighbouring byte tokens, since a character is complete only once all
      // its bytes are there.
      std::string pending;
      auto flush = [&] {
        if (pending.empty()) return;
        std::string fixed = repairUtf8(pending);
        // Repair leaves valid UTF-8 unchanged, so equality serves as the validity test. E2 82 AC
        // comes out as one token; the cut-off E2 82 gives two U+FFFD, one for each byte rather
        // than one for the run.
        if (fixed == pending) out.push_back(fixed);
        else for (size_t i = 0; i < pending.size(); ++i) out.push_back("\xEF\xBF\xBD");
        pending.clear();
      };
      for (std::string& t : tokens) {
        uint8_t byte = 0;
        if (byteToken(t, byte)) {
          pending.push_back(static_cast<char>(byte));
        } else {
          flush();
          out.push_back(std::move(t));
        }
      }
      // A run that reaches the end of the list has no following token to trigger the flush.
      flush();
      return out;
    }
    // Afterwards there is one token, so a later strip or metaspace step acts on the ends of the
    // whole text instead of on each piece.
    case Step::fuse: {
      std::string all;
      for (const std::string& t : tokens) all += t;
      return {all};
    }
    case Step::strip:
      for (std::string& t : tokens) {
        // Removes at most `start` copies and stops at the first mismatch: with a blank and start =
        // 1, two leading blanks leave one.
        for (size_t i = 0; i < s.start && t.starts_with(s.a) && !s.a.empty(); ++i) t.erase(0, s.a.size());
        for (size_t i = 0; i < s.stop && t.ends_with(s.a) && !s.a.empty(); ++i) t.erase(t.size() - s.a.size());
      }
      return tokens;
  }
  return tokens;
}

}  // namespace

TokenizerJson TokenizerJson::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TokenizerError(path + ": cannot be opened");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw TokenizerError(path + ": read failed");
  return fromJson(text);
}

TokenizerJson TokenizerJson::fromJson(std::string_view json) {
  try {
    // JSON errors raised after parsing, such as a setting of the wrong type, are caught here; a
    // TokenizerError passes through unchanged.
    return parseDocument(json);
  } catch (const Json::exception& e) {
    throw TokenizerError(std::string("tokenizer: ") + e.what());
  }
}

TokenizerJson TokenizerJson::parseDocument(std::string_view json) {
  Json doc;
  try {
    doc = Json::parse(json);
  } catch (const Json::exception& e) {
    throw TokenizerError(std::string("tokenizer: ") + e.what());
  }
  if (!doc.is_object()) bad("not a JSON object");
  TokenizerJson out;
  auto model = doc.find("model");
  if (model == doc.end() || !model->is_object()) bad("missing model");
  auto vocab = model->find("vocab");
  if (vocab != model->end() && vocab->is_object()) {
    // Entries whose id is negative, fractional or above 32 bits are skipped. If two texts share an
    // id, the one later in key order stays, because the JSON object iterates sorted by key.
    for (auto it = vocab->begin(); it != vocab->end(); ++it)
      if (it->is_number_unsigned() && it->get<uint64_t>() <= UINT32_MAX)
        out.tokens_[static_cast<uint32_t>(it->get<uint64_t>())] = it.key();
  } else if (vocab != model->end() && vocab->is_array()) {  // [token, score] pairs, id by position
    // The position is the id, so a malformed entry is skipped but still uses up its number and
    // later ids do not shift.
    for (size_t i = 0; i < vocab->size() && i <= UINT32_MAX; ++i) {
      const Json& entry = (*vocab)[i];
      if (entry.is_array() && !entry.empty() && entry[0].is_string())
        out.tokens_[static_cast<uint32_t>(i)] = entry[0].get<std::string>();
    }
  } else {
    bad("missing model.vocab");
  }
  // Read after the vocabulary so that an added token replaces a vocabulary entry with the same id.
  auto added = doc.find("added_tokens");
  if (added != doc.end() && added->is_array()) {
    for (const Json& t : *added) {
      if (!t.is_object()) continue;
      auto id = t.find("id");
      auto content = t.find("content");
      if (id != t.end() && id->is_number_unsigned() && id->get<uint64_t>() <= UINT32_MAX && content != t.end() &&
          content->is_string())
        out.tokens_[static_cast<uint32_t>(id->get<uint64_t>())] = content->get<std::string>();
    }
  }
  auto decoder = doc.find("decoder");
  if (decoder != doc.end() && decoder->is_object()) {
    // Set even if the Sequence turns out to be empty: tokens are then joined without blanks,
    // unlike the case of no decoder object.
    out.hasDecoder_ = true;
    if (stringOr(*decoder, "type", "") == "Sequence") {
      auto list = decoder->find("decoders");
      if (list == decoder->end() || !list->is_array()) bad("Sequence decoder without decoders");
      for (const Json& d : *list) out.decoder_.push_back(step(d));
    } else {
      out.decoder_.push_back(step(*decoder));
    }
  }
  return out;
}

std::string TokenizerJson::decode(std::span<const uint32_t> ids) const {
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (uint32_t id : ids) {
    auto it = tokens_.find(id);
    if (it != tokens_.end()) tokens.push_back(it->second);
  }
  if (!hasDecoder_) {
    std::string joined;
    // Unknown ids are already gone here, so they leave no double blank: "a", unknown, "b" gives "a
    // b".
    for (size_t i = 0; i < tokens.size(); ++i) joined += (i ? " " : "") + tokens[i];
    return joined;
  }
  for (const Step& s : decoder_) tokens = apply(s, std::move(tokens));
  std::string text;
  for (const std::string& t : tokens) text += t;
  return text;
}

}  // namespace plumo::recognition
