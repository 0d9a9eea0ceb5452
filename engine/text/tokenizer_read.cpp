// Reading a tokenizer.json into its parts: the normalizers, pre-tokenizers, the model, the post-processor,
// truncation and padding.
#include "engine/text/tokenizer_parts.h"

#include <algorithm>

namespace plumo::text::tokenizer_parts {
namespace {

// ---- Reading -------------------------------------------------------------------------------------

DecodeStep decodeStep(const Json& d) {
  const std::string type = stringOr(d, "type", "");
  if (type == "ByteLevel") return DecodeStep{DecodeStep::byteLevel, {}, {}};
  if (type == "Metaspace") {
    DecodeStep s{DecodeStep::metaspace, stringOr(d, "replacement", "\u2581"), {}};
    auto prefix = d.find("add_prefix_space");
    if (prefix != d.end() && prefix->is_boolean()) s.flag = prefix->get<bool>();
    // add_prefix_space sets the flag first and a prepend_scheme of "never" then overrules it: true
    // plus "never" gives false. Other schemes leave the flag as it is, and with neither key it
    // keeps the DecodeStep default.
    if (stringOr(d, "prepend_scheme", "always") == "never") s.flag = false;
    return s;
  }
  if (type == "Replace") {
    auto p = d.find("pattern");
    if (p == d.end() || !p->is_object() || !p->contains("String")) bad("only plain-text Replace patterns are supported");
    return DecodeStep{DecodeStep::replace, stringOr(*p, "String", ""), stringOr(d, "content", "")};
  }
  if (type == "ByteFallback") return DecodeStep{DecodeStep::byteFallback, {}, {}};
  if (type == "Fuse") return DecodeStep{DecodeStep::fuse, {}, {}};
  if (type == "WordPiece") {
    DecodeStep s{DecodeStep::wordPiece, stringOr(d, "prefix", "##"), {}};
    s.flag = boolOr(d, "cleanup", true);
    return s;
  }
  if (type == "Strip") {
    DecodeStep s{DecodeStep::strip, stringOr(d, "content", " "), {}};
    s.start = d.value("start", size_t{0});
    s.stop = d.value("stop", size_t{0});
    return s;
  }
  // An absent type also lands here, as an empty string. The call must not return, since the
  // function has no value to give back after it.
  unsupported("decoder", type);
}

// A part that may be a Sequence of parts under `listKey`; null means none.
template <class F>
void eachPart(const Json& j, const char* listKey, const char* part, F&& f) {
  if (j.is_null()) return;
  if (!j.is_object()) bad(std::string(part) + " is not an object");
  if (stringOr(j, "type", "") == "Sequence") {
    auto list = j.find(listKey);
    if (list == j.end() || !list->is_array()) bad(std::string("Sequence ") + part + " without " + listKey);
    // Parts go through the same function, so nested Sequences flatten in document order:
    // Sequence[A, Sequence[B, C]] calls f with A, B and C. An empty list never reaches f, and null
    // entries are skipped.
    for (const Json& p : *list) eachPart(p, listKey, part, f);
    return;
  }
  f(j);
}

void readNormalizer(const Json& j, std::vector<Normalizer>& out) {
  const std::string type = stringOr(j, "type", "");
  Normalizer n;
  // Replace does not set kind, so it relies on the default kind of Normalizer. An absent pattern
  // is passed on as null for pattern() to judge.
  if (type == "Replace") {
    n.pattern = pattern(j.value("pattern", Json()), "Replace");
    n.content = stringOr(j, "content", "");
  } else if (type == "Prepend") {
    n.kind = Normalizer::prepend;
    n.content = stringOr(j, "prepend", "");
  } else if (type == "NFC") {
    n.kind = Normalizer::nfc;
  } else if (type == "NFKC") {
    n.kind = Normalizer::nfkc;
  } else if (type == "NFD") {
    n.kind = Normalizer::nfd;
  } else if (type == "NFKD") {
    n.kind = Normalizer::nfkd;
  } else if (type == "Lowercase") {
    n.kind = Normalizer::lowercase;
  } else if (type == "Strip") {
    n.kind = Normalizer::strip;
    n.left = boolOr(j, "strip_left", true);
    n.right = boolOr(j, "strip_right", true);
  } else {
    unsupported("normalizer", type);
  }
  out.push_back(std::move(n));
}

Behavior behavior(const Json& p) {
  const std::string b = stringOr(p, "behavior", "Isolated");
  if (b == "Removed") return Behavior::removed;
  if (b == "Isolated") return Behavior::isolated;
  if (b == "MergedWithPrevious") return Behavior::mergedWithPrevious;
  if (b == "MergedWithNext") return Behavior::mergedWithNext;
  if (b == "Contiguous") return Behavior::contiguous;
  bad("Split behavior " + b + " is not supported");
}

// GPT-2's split of text into words, numbers, punctuation and blanks.
constexpr const char* kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

void readPreTokenizer(const Json& p, std::vector<PreTokenizer>& out) {
  const std::string type = stringOr(p, "type", "");
  PreTokenizer t;
  if (type == "Split") {
    t.pattern = pattern(p.value("pattern", Json()), "Split");
    t.behavior = behavior(p);
    t.invert = boolOr(p, "invert", false);
  } else if (type == "ByteLevel") {
    t.kind = PreTokenizer::byteLevel;
    t.addPrefixSpace = boolOr(p, "add_prefix_space", true);
    t.useRegex = boolOr(p, "use_regex", true);
    if (t.useRegex) t.pattern.regex = std::make_shared<Regex>(kByteLevelPattern);
  } else if (type == "Metaspace") {
    t.kind = PreTokenizer::metaspace;
    t.replacement = stringOr(p, "replacement", "\u2581");
    // prepend_scheme wins when present, and add_prefix_space only supplies its fallback: false
    // alone gives "never", false with "first" gives "first".
    std::string scheme = stringOr(p, "prepend_scheme", boolOr(p, "add_prefix_space", true) ? "always" : "never");
    if (scheme == "always") t.prepend = PreTokenizer::always;
    else if (scheme == "first") t.prepend = PreTokenizer::first;
    else if (scheme == "never") t.prepend = PreTokenizer::never;
    else bad("Metaspace prepend_scheme " + scheme + " is not supported");
    t.splitOnReplacement = boolOr(p, "split", true);
    // With split on, the cut is made at the replacement sign, which stays with the text after it:
    // "▁new▁car" becomes "▁new" and "▁car".
    t.pattern.literal = t.replacement;
    t.behavior = Behavior::mergedWithNext;
  } else if (type == "Whitespace") {
    t.kind = PreTokenizer::whitespace;
    // The regex matches the words, not the gaps, so invert turns the gaps into what Removed drops:
    // "Hi, you" leaves "Hi", "," and "you". Without invert the words themselves would be dropped.
    t.pattern.regex = std::make_shared<Regex>(R"(\w+|[^\w\s]+)");
    t.behavior = Behavior::removed;
    t.invert = true;
  } else if (type == "WhitespaceSplit") {
    t.kind = PreTokenizer::whitespace;
    t.pattern.regex = std::make_shared<Regex>(R"(\s+)");
    t.behavior = Behavior::removed;
  } else if (type == "Punctuation") {
    t.kind = PreTokenizer::punctuation;
    // Unicode punctuation and every ASCII punctuation sign (some of which Unicode files as symbols).
    t.pattern.regex = std::make_shared<Regex>(R"([\p{P}!-/:-@\[-`{-~])");
    t.behavior = behavior(p);
  } else if (type == "Digits") {
    t.kind = PreTokenizer::digits;
    t.pattern.regex = std::make_shared<Regex>(boolOr(p, "individual_digits", false) ? R"(\p{N})" : R"(\p{N}+)");
  } else {
    unsupported("pre-tokenizer", type);
  }
  out.push_back(std::move(t));
}

void readUnigram(const Json& m, Impl& t) {
  auto vocab = m.find("vocab");
  if (vocab == m.end() || !vocab->is_array()) bad("model Unigram without a vocab list");
  double lowest = 0;
  for (size_t i = 0; i < vocab->size(); ++i) {
    const Json& e = (*vocab)[i];
    // The list position is the id, so i must fit in 32 bits before the casts below. One malformed
    // entry rejects the whole vocab, as skipping it would leave an id without a piece.
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number() || i > UINT32_MAX)
      bad("Unigram vocab entry " + e.dump() + " is not [piece, score]");
    const std::string& piece = e[0].get_ref<const std::string&>();
    double score = e[1].get<double>();
    // try_emplace keeps the first id and score of a piece that is listed twice; the later copy
    // still counts towards lowest.
    t.vocab.try_emplace(piece, static_cast<uint32_t>(i));
    t.pieces.try_emplace(piece, static_cast<uint32_t>(i), score);
    t.longestPiece = std::max(t.longestPiece, piece.size());
    lowest = i == 0 ? score : std::min(lowest, score);
  }
  // Scores 0, -3.5 and -12 give -22 here; an empty vocab leaves lowest at 0 and gives -10.
  t.unkScore = lowest - 10;  // an unknown character costs more than any known piece
  if (auto unk = m.find("unk_id"); unk != m.end() && !unk->is_null()) {
    auto id = idOf(*unk);
    if (!id || *id >= vocab->size()) bad("Unigram unk_id " + unk->dump() + " is not in the vocab");
    t.unk = *id;
  }
  t.byteFallback = boolOr(m, "byte_fallback", false);
  t.model = Impl::unigram;
}

void readModel(const Json& m, Impl& t) {
  const std::string type = stringOr(m, "type", "");
  if (type == "Unigram") return readUnigram(m, t);
  if (type != "BPE" && type != "WordLevel" && type != "WordPiece") unsupported("model", type);
  auto vocab = m.find("vocab");
  if (vocab == m.end() || !vocab->is_object()) bad("model " + type + " without a vocab object");
  for (auto it = vocab->begin(); it != vocab->end(); ++it) {
    auto id = idOf(*it);
    if (!id) bad("vocab entry " + it.key() + " has no id");
    t.vocab[it.key()] = *id;
  }
  if (auto unk = m.find("unk_token"); unk != m.end() && unk->is_string()) {
    auto id = t.vocab.find(unk->get<std::string>());
    if (id == t.vocab.end()) bad("unk_token " + unk->get<std::string>() + " is not in the vocab");
    t.unk = id->second;
  }
  if (type == "WordLevel") {
    t.model = Impl::wordLevel;
    return;
  }
  if (type == "WordPiece") {
    t.model = Impl::wordPiece;
    t.subwordPrefix = stringOr(m, "continuing_subword_prefix", "##");
    if (auto max = m.find("max_input_chars_per_word"); max != m.end() && max->is_number_unsigned())
      t.maxWordChars = max->get<size_t>();
    if (!t.unk) bad("WordPiece without an unk_token");
    return;
  }
  // Only BPE gets this far, and t.model is not assigned, so BPE relies on the Impl default. The
  // subword prefix must be read before the merges, which strip it below.
  t.byteFallback = boolOr(m, "byte_fallback", false);
  t.fuseUnk = boolOr(m, "fuse_unk", false);
  t.ignoreMerges = boolOr(m, "ignore_merges", false);
  t.subwordPrefix = stringOr(m, "continuing_subword_prefix", "");
  t.wordSuffix = stringOr(m, "end_of_word_suffix", "");
  auto merges = m.find("merges");
  if (merges == m.end() || merges->is_null()) return;
  if (!merges->is_array()) bad("BPE merges is not a list");
  uint32_t rank = 0;
  for (const Json& entry : *merges) {
    std::string a, b;
    if (entry.is_string()) {  // "a b"
      const std::string& s = entry.get_ref<const std::string&>();
      // Only the first blank splits, so "a b c" gives "a" and "b c". The pair form below can also
      // carry a left token that contains a blank.
      size_t space = s.find(' ');
      if (space == std::string::npos) bad("merge " + s + " has no blank");
      a = s.substr(0, space), b = s.substr(space + 1);
    } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
      a = entry[0].get<std::string>(), b = entry[1].get<std::string>();
    } else {
      bad("merge " + entry.dump() + " is neither \"a b\" nor [a, b]");
    }
    // The right half loses its prefix when joined: with "##", "un" and "##able" give "unable". An
    // empty prefix fits every string and removes nothing, so it needs no case of its own.
    std::string joined = a + (b.starts_with(t.subwordPrefix) ? b.substr(t.subwordPrefix.size()) : b);
    auto ia = t.vocab.find(a), ib = t.vocab.find(b), ij = t.vocab.find(joined);
    if (ia == t.vocab.end() || ib == t.vocab.end() || ij == t.vocab.end())
      bad("merge " + a + " " + b + " uses a token outside the vocab");
    // The rank is the position in the list, 0 first. A repeated pair keeps its first rank and
    // result, while rank++ still runs, so later pairs keep their list positions.
    t.merges.try_emplace(pairKey(ia->second, ib->second), rank++, ij->second);
  }
}

void readPostProcessor(const Json& p, Impl& t, const std::unordered_map<std::string, uint32_t>& known) {
  const std::string type = stringOr(p, "type", "");
  if (type == "ByteLevel") return;  // only moves offsets
  if (type != "TemplateProcessing") unsupported("post-processor", type);
  std::unordered_map<std::string, std::vector<uint32_t>> specials;
  if (auto s = p.find("special_tokens"); s != p.end() && s->is_object()) {
    for (auto it = s->begin(); it != s->end(); ++it) {
      std::vector<uint32_t> ids;
      // A token without an ids list is stored with an empty vector: it still counts as defined
      // below and adds no ids.
      if (auto list = it->find("ids"); list != it->end() && list->is_array())
        for (const Json& id : *list) {
          if (!idOf(id)) bad("template token " + it.key() + " has a bad id");
          ids.push_back(*idOf(id));
        }
      specials[it.key()] = std::move(ids);
    }
  }
  auto single = p.find("single");
  if (single == p.end() || !single->is_array()) bad("TemplateProcessing without single");
  // Inside a Sequence this function may run more than once, and the last template replaces the
  // earlier ones. Only single is read; a template for pairs has no effect.
  t.single.clear();
  for (const Json& piece : *single) {
    if (piece.contains("Sequence")) {
      // true marks the place of the encoded text, false a fixed run of ids. With [CLS] as 101 and
      // [SEP] as 102, "[CLS] $A [SEP]" becomes {false, {101}}, {true, {}}, {false, {102}}.
      t.single.push_back({true, {}});
    } else if (auto s = piece.find("SpecialToken"); s != piece.end() && s->is_object()) {
      std::string name = stringOr(*s, "id", "");
      auto found = specials.find(name);
      // The template's own ids win; known, which parse() fills from the token table, only serves
      // names that special_tokens lacks.
      if (found != specials.end()) {
        t.single.push_back({false, found->second});
      } else if (auto k = known.find(name); k != known.end()) {
        t.single.push_back({false, {k->second}});
      } else {
        bad("template token " + name + " is not defined");
      }
    } else {
      bad("template piece " + piece.dump() + " is not supported");
    }
  }
}

void readTruncation(const Json& j, Impl& t) {
  if (j.is_null()) return;
  auto max = j.find("max_length");
  if (!j.is_object() || max == j.end() || !max->is_number_unsigned()) bad("truncation without max_length");
  t.truncateTo = max->get<size_t>();
  t.truncateLeft = stringOr(j, "direction", "Right") == "Left";
}

void readPadding(const Json& j, Impl& t) {
  if (j.is_null()) return;
  if (!j.is_object()) bad("padding is not an object");
  Impl::Padding p;
  auto strategy = j.find("strategy");
  // Fixed comes as an object such as {"Fixed": 128}, the other strategy as plain text. An absent
  // strategy leaves p.fixed at its default, just like "BatchLongest".
  if (strategy != j.end() && strategy->is_object()) {
    auto fixed = strategy->find("Fixed");
    if (fixed == strategy->end() || !fixed->is_number_unsigned()) bad("padding strategy " + strategy->dump() + " is not supported");
    p.fixed = fixed->get<size_t>();
  } else if (strategy != j.end() && *strategy != "BatchLongest") {
    bad("padding strategy " + strategy->dump() + " is not supported");
  }
  if (auto m = j.find("pad_to_multiple_of"); m != j.end() && m->is_number_unsigned()) p.multiple = m->get<size_t>();
  if (auto id = j.find("pad_id"); id != j.end()) {
    if (!idOf(*id)) bad("padding pad_id is not a token id");
    p.id = *idOf(*id);
  }
  p.left = stringOr(j, "direction", "Right") == "Left";
  t.padding = p;
}

}  // namespace

// Builds the token table, added tokens and decoder for both uses, then the encoding parts unless
// only decoding is asked for. The order matters: ids come from the finished token table, the
// post-processor looks names up in them, and added tokens are normalized only after the
// normalizers are read.
std::shared_ptr<Impl> parse(std::string_view json, TokenizerJson::Use use) {
  Json doc;
  try {
    doc = Json::parse(json);
  } catch (const Json::exception& e) {
    bad(e.what());
  }
  if (!doc.is_object()) bad("not a JSON object");
  auto t = std::make_shared<Impl>();
  auto model = doc.find("model");
  if (model == doc.end() || !model->is_object()) bad("missing model");
  auto vocab = model->find("vocab");
  if (vocab != model->end() && vocab->is_object()) {
    // Entries without a usable id are passed over here, while readModel() refuses them when
    // encoding is asked for.
    for (auto it = vocab->begin(); it != vocab->end(); ++it)
      if (auto id = idOf(*it)) t->tokens[*id] = it.key();
  } else if (vocab != model->end() && vocab->is_array()) {  // [token, score] pairs, id by position
    for (size_t i = 0; i < vocab->size() && i <= UINT32_MAX; ++i) {
      const Json& entry = (*vocab)[i];
      if (entry.is_array() && !entry.empty() && entry[0].is_string())
        t->tokens[static_cast<uint32_t>(i)] = entry[0].get<std::string>();
    }
  } else {
    bad("missing model.vocab");
  }
  auto added = doc.find("added_tokens");
  if (added != doc.end() && added->is_array()) {
    for (const Json& a : *added) {
      if (!a.is_object()) continue;
      auto id = a.find("id");
      auto content = a.find("content");
      if (id == a.end() || !idOf(*id) || content == a.end() || !content->is_string()) continue;
      bool special = boolOr(a, "special", false);
      // normalized defaults to the opposite of special, so special tokens keep their raw text as
      // match unless the entry says otherwise.
      AddedToken tok{content->get<std::string>(), *idOf(*id), special, boolOr(a, "lstrip", false),
                     boolOr(a, "rstrip", false), boolOr(a, "single_word", false), boolOr(a, "normalized", !special), {}};
      tok.match = tok.content;
      // Runs after the vocab, so an added token's text replaces the vocab text under the same id.
      // An empty text is recorded here but does not enter t->added.
      t->tokens[tok.id] = tok.content;
      if (tok.special) t->special.insert(tok.id);
      if (!tok.content.empty()) t->added.push_back(std::move(tok));
    }
  }
  for (const auto& [id, text] : t->tokens) t->ids.emplace(text, id);
  std::stable_sort(t->added.begin(), t->added.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  auto decoder = doc.find("decoder");
  if (decoder != doc.end() && decoder->is_object()) {
    // Set even when the decoder is an empty Sequence, so that case can be told from no decoder at
    // all.
    t->hasDecoder = true;
    eachPart(*decoder, "decoders", "decoder", [&](const Json& d) { t->decoder.push_back(decodeStep(d)); });
  }
  // Unsupported normalizers, pre-tokenizers or post-processors do not stop a decode-only load, as
  // they are not read before this point.
  if (use == TokenizerJson::Use::decode) return t;

  t->encodes = true;
  readModel(*model, *t);
  // part() returns a reference, so the null that stands for an absent section needs a named object
  // that outlives the call; a temporary would dangle.
  const Json none;
  auto part = [&](const char* key) -> const Json& {
    auto it = doc.find(key);
    return it == doc.end() ? none : *it;
  };
  eachPart(part("normalizer"), "normalizers", "normalizer", [&](const Json& n) { readNormalizer(n, t->normalizers); });
  eachPart(part("pre_tokenizer"), "pretokenizers", "pre-tokenizer",
           [&](const Json& p) { readPreTokenizer(p, t->preTokenizers); });
  eachPart(part("post_processor"), "processors", "post-processor",
           [&](const Json& p) { readPostProcessor(p, *t, t->ids); });
  // Needs the normalizers read above. With Lowercase, "<Tag>" gets the match "<tag>", while
  // content keeps the text as written.
  for (AddedToken& a : t->added)
    if (a.normalized) a.match = t->normalize(a.content);
  // Normalizing can leave nothing, as Strip does with a token of blanks, and an empty match would
  // fit at every position. The id still has its text in t->tokens.
  std::erase_if(t->added, [](const AddedToken& a) { return a.match.empty(); });
  // Sorted again because normalizing can change lengths; ties now keep the order of the sort by
  // content.
  std::stable_sort(t->added.begin(), t->added.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.match.size() > b.match.size(); });
  readTruncation(part("truncation"), *t);
  readPadding(part("padding"), *t);
  return t;
}

}  // namespace plumo::text::tokenizer_parts
