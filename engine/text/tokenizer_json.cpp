/*
 * Turns text into token ids and ids back into text, using the tables of a const Impl that parse
 * builds. Encoding cuts out the added tokens, normalizes the text between them, cuts out those
 * that match normalized text, then pre-tokenizes the rest and gives each piece to the one model
 * the file selects. Truncation, the template and padding follow in that order, each relying on the
 * length the one before leaves. Decoding looks up each id and passes the token list through the
 * decoder steps in turn.
 */
#include "engine/text/tokenizer_json.h"

#include <fstream>
#include <iterator>
#include <queue>

#include "engine/text/tokenizer_parts.h"

namespace plumo::text {

using namespace tokenizer_parts;

namespace {

// ---- Decoding ------------------------------------------------------------------------------------

bool byteToken(const std::string& t, uint8_t& byte) {
  // Exactly six characters with upper-case hex digits: <0x4A> gives 4 * 16 + 10 = 74, while <0x4a>
  // is ordinary text.
  if (t.size() != 6 || t.compare(0, 3, "<0x") != 0 || t[5] != '>') return false;
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  int hi = hex(t[3]), lo = hex(t[4]);
  if (hi < 0 || lo < 0) return false;
  byte = static_cast<uint8_t>(hi * 16 + lo);
  return true;
}

// Runs one decoder step over the whole token list. The list may change length: byteLevel and fuse
// return a single string, and byteFallback joins runs of byte tokens, so a later step sees
// different token borders.
std::vector<std::string> apply(const DecodeStep& s, std::vector<std::string> tokens) {
  switch (s.kind) {
    case DecodeStep::byteLevel: {
      // Bytes are collected over all tokens before the UTF-8 repair, because one character may be
      // spread over two tokens. Repairing C3 and A9 separately would give two replacement
      // characters instead of one é.
      std::string bytes;
      for (const std::string& t : tokens) {
        std::string mapped;
        // One character outside the byte alphabet, such as a plain blank in an added token, makes
        // the whole token count as literal text.
        bool all = true;
        for (size_t i = 0; i < t.size() && all;) {
          auto b = charBytes().find(nextChar(t, i));
          if (b == charBytes().end()) all = false;
          else mapped.push_back(static_cast<char>(b->second));
        }
        bytes += all ? mapped : t;
      }
      return {validUtf8(bytes)};
    }
    case DecodeStep::metaspace:
      for (size_t i = 0; i < tokens.size(); ++i) {
        replaceAll(tokens[i], s.a, " ");
        // Runs after the replacement, so the blank may come from the marker: with a as "_", the
        // first token "_Hi" becomes " Hi" and then "Hi", while a later "_you" keeps its blank.
        if (i == 0 && s.flag && !tokens[i].empty() && tokens[i][0] == ' ') tokens[i].erase(0, 1);
      }
      return tokens;
    case DecodeStep::replace:
      for (std::string& t : tokens) replaceAll(t, s.a, s.b);
      return tokens;
    case DecodeStep::byteFallback: {
      std::vector<std::string> out;
      std::string pending;
      // Ends a run of byte tokens. A run that is valid UTF-8 becomes one token; otherwise every
      // byte of it becomes its own U+FFFD, so the lone pair E2 82 gives two, where validUtf8 would
      // give one.
      auto flush = [&] {
        if (pending.empty()) return;
        std::string fixed = validUtf8(pending);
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
      // The list may end in byte tokens, with no ordinary token after them to trigger the flush.
      flush();
      return out;
    }
    case DecodeStep::fuse: {
      std::string all;
      for (const std::string& t : tokens) all += t;
      return {all};
    }
    case DecodeStep::wordPiece:
      for (size_t i = 0; i < tokens.size(); ++i) {
        std::string& t = tokens[i];
        // A continuation piece loses its prefix and joins the word before it; any other piece
        // after the first gets a blank. With prefix "##", "play" and "##ing" give "playing".
        if (i > 0 && !s.a.empty() && t.starts_with(s.a)) t.erase(0, s.a.size());
        else if (i > 0) t.insert(0, 1, ' ');
        // The clean-up sees one token at a time and depends on the blank inserted just above: "."
        // has become " ." and turns back into ".".
        if (s.flag)
          for (auto [from, to] : {std::pair{" .", "."}, {" ?", "?"}, {" !", "!"}, {" ,", ","}, {" ' ", "'"},
                                  {" n't", "n't"}, {" 'm", "'m"}, {" do not", " don't"}, {" 's", "'s"},
                                  {" 've", "'ve"}, {" 're", "'re"}})
            replaceAll(t, from, to);
      }
      return tokens;
    case DecodeStep::strip:
      for (std::string& t : tokens) {
        // Removes at most `start` copies, so with start 1 and a blank as `a`, two leading blanks
        // leave one.
        for (size_t i = 0; i < s.start && t.starts_with(s.a) && !s.a.empty(); ++i) t.erase(0, s.a.size());
        for (size_t i = 0; i < s.stop && t.ends_with(s.a) && !s.a.empty(); ++i) t.erase(t.size() - s.a.size());
      }
      return tokens;
  }
  return tokens;
}

// ---- Encoding ------------------------------------------------------------------------------------

bool wordChar(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) || c == U'_'; }

// Text between added tokens, or one added token.
struct Section {
  // A view into the string given to splitAdded, which must outlive the section.
  std::string_view text;
  std::optional<uint32_t> id;
  // Byte position in the split string; encode uses it to tell whether a section opens the text.
  size_t offset = 0;
};

// Splits out the added tokens whose `normalized` equals `normalized`.
std::vector<Section> splitAdded(std::string_view s, const std::vector<AddedToken>& added, bool normalized) {
  std::vector<Section> out;
  size_t plainFrom = 0, i = 0;
  auto flushPlain = [&](size_t to) {
    if (to > plainFrom) out.push_back({s.substr(plainFrom, to - plainFrom), std::nullopt, plainFrom});
  };
  while (i < s.size()) {
    const AddedToken* hit = nullptr;
    for (const AddedToken& a : added) {
      if (a.normalized != normalized || s.compare(i, a.match.size(), a.match) != 0) continue;
      // The token must not touch a letter, digit or underscore on either side: "cat" is not taken
      // out of "cats" but is out of "cat.".
      if (a.singleWord) {
        size_t after = i + a.match.size(), k = after;
        bool beforeWord = false;
        if (i > 0) {
          // Steps back over UTF-8 continuation bytes to the start of the previous character, so
          // that nextChar decodes it whole.
          size_t back = i - 1;
          while (back > 0 && (static_cast<uint8_t>(s[back]) & 0xC0) == 0x80) --back;
          size_t p = back;
          beforeWord = wordChar(nextChar(s, p));
        }
        if (beforeWord || (after < s.size() && wordChar(nextChar(s, k)))) continue;
      }
      // The list is ordered longest first, so the first hit is the longest token at this position.
      hit = &a;
      break;
    }
    if (!hit) {
      // Moves by a whole character, so a match is not tried inside one.
      nextChar(s, i);
      continue;
    }
    // Whitespace taken by lstrip or rstrip ends up in no section. With both set, "a <m> b" gives
    // "a", "<m>" and "b". The backward walk stops at plainFrom so that it cannot reach into text
    // already handed out.
    size_t plainTo = i;
    if (hit->lstrip)
      while (plainTo > plainFrom) {
        size_t back = plainTo - 1;
        while (back > plainFrom && (static_cast<uint8_t>(s[back]) & 0xC0) == 0x80) --back;
        size_t next;
        if (!whiteAt(s, back, next)) break;
        plainTo = back;
      }
    flushPlain(plainTo);
    out.push_back({s.substr(i, hit->match.size()), hit->id, i});
    i += hit->match.size();
    if (hit->rstrip)
      for (size_t next; i < s.size() && whiteAt(s, i, next);) i = next;
    plainFrom = i;
  }
  flushPlain(s.size());
  return out;
}

}  // namespace

// Applies the normalizers in list order, each to the result of the one before, so reordering them
// can change the ids.
std::string Impl::normalize(std::string s) const {
  for (const Normalizer& n : normalizers) {
    switch (n.kind) {
      case Normalizer::replace: {
        std::string out;
        size_t at = 0;
        // The matches are positions in s, so s stays untouched until the gaps and the replacements
        // are all in out. The content is inserted literally.
        for (auto [from, to] : n.pattern.findAll(s)) {
          out.append(s, at, from - at);
          out += n.content;
          at = to;
        }
        out.append(s, at);
        s = std::move(out);
        break;
      }
      case Normalizer::prepend:
        // Empty text stays empty, so a prefix alone does not turn into a token.
        if (!s.empty()) s = n.content + s;
        break;
      case Normalizer::nfc:
      case Normalizer::nfkc:
      case Normalizer::nfd:
      case Normalizer::nfkd: {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* form = n.kind == Normalizer::nfc    ? icu::Normalizer2::getNFCInstance(status)
                                       : n.kind == Normalizer::nfkc ? icu::Normalizer2::getNFKCInstance(status)
                                       : n.kind == Normalizer::nfd  ? icu::Normalizer2::getNFDInstance(status)
                                                                    : icu::Normalizer2::getNFKDInstance(status);
        // Checked before the use below, since ICU returns no usable instance when it reports a
        // failure.
        if (U_FAILURE(status)) bad("normal form unavailable");
        icu::UnicodeString u = form->normalize(icu::UnicodeString::fromUTF8(s), status);
        if (U_FAILURE(status)) bad("text cannot be normalised");
        s = toUtf8(u);
        break;
      }
      case Normalizer::lowercase:
        s = toUtf8(icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()));
        break;
      case Normalizer::strip: {
        size_t from = 0, to = s.size(), next = 0;
        if (n.left)
          while (from < to && whiteAt(s, from, next)) from = next;
        // The right end does not pass `from`, so text of blanks only becomes empty and the length
        // below cannot wrap.
        if (n.right)
          while (to > from) {
            size_t back = to - 1;
            while (back > from && (static_cast<uint8_t>(s[back]) & 0xC0) == 0x80) --back;
            if (!whiteAt(s, back, next)) break;
            to = back;
          }
        s = s.substr(from, to - from);
        break;
      }
    }
  }
  return s;
}

// Each pre-tokenizer splits every piece the previous one left, keeping their order. firstSection
// says that s opens the whole text, which matters for the metaspace setting `first`.
std::vector<std::string> Impl::preTokenize(std::string s, bool firstSection) const {
  std::vector<std::string> pieces{std::move(s)};
  for (const PreTokenizer& p : preTokenizers) {
    std::vector<std::string> next;
    for (size_t k = 0; k < pieces.size(); ++k) {
      std::string piece = std::move(pieces[k]);
      std::vector<std::string> parts;
      switch (p.kind) {
        case PreTokenizer::byteLevel: {
          if (p.addPrefixSpace && !piece.starts_with(' ')) piece.insert(0, 1, ' ');
          parts = p.useRegex ? splitBy(piece, p.pattern.findAll(piece), Behavior::isolated, false)
                             : std::vector<std::string>{piece};
          // Mapping to the byte alphabet comes after the split, because the pattern has to see the
          // real text. Each byte becomes one code point: a blank, 0x20, is the 33rd byte without a
          // character of its own and becomes U+0120.
          for (std::string& part : parts) {
            std::string mapped;
            for (char c : part) appendChar(mapped, byteChars()[static_cast<uint8_t>(c)]);
            part = std::move(mapped);
          }
          break;
        }
        case PreTokenizer::metaspace: {
          replaceAll(piece, " ", p.replacement);
          // `first` marks the opening piece of the opening section alone; `always` marks every
          // piece.
          bool prepend = p.prepend == PreTokenizer::always || (p.prepend == PreTokenizer::first && firstSection && k == 0);
          if (prepend && !piece.starts_with(p.replacement)) piece.insert(0, p.replacement);
          parts = p.splitOnReplacement ? splitBy(piece, p.pattern.findAll(piece), p.behavior, false)
                                       : std::vector<std::string>{piece};
          break;
        }
        default:
          parts = splitBy(piece, p.pattern.findAll(piece), p.behavior, p.invert);
      }
      for (std::string& part : parts) next.push_back(std::move(part));
    }
    pieces = std::move(next);
  }
  // The model functions are therefore not called with an empty piece.
  std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
  return pieces;
}

// Appends the ids of one piece to out. WordLevel looks the piece up whole and throws if it is
// missing and there is no unknown token; the other models split it further.
void Impl::model_(std::string_view piece, std::vector<uint32_t>& out) const {
  if (model == wordLevel) {
    auto it = vocab.find(std::string(piece));
    if (it != vocab.end()) out.push_back(it->second);
    else if (unk) out.push_back(*unk);
    else bad("WordLevel has no unk_token for " + std::string(piece));
    return;
  }
  if (model == wordPiece) return wordPieceWord(piece, out);
  if (model == unigram) return unigramWord(piece, out);
  bpeWord(piece, out);
}

bool Impl::byteIds(std::string_view bytes, std::vector<uint32_t>& out) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Collected apart, so that when one byte has no token out is unchanged and the caller can fall
  // back to the unknown token.
  std::vector<uint32_t> ids;
  for (char c : bytes) {
    auto u = static_cast<uint8_t>(c);
    auto it = vocab.find(std::string("<0x") + kHex[u >> 4] + kHex[u & 15] + ">");
    if (it == vocab.end()) return false;
    ids.push_back(it->second);
  }
  out.insert(out.end(), ids.begin(), ids.end());
  return true;
}

// Longest known piece first from the left; a word with any part unknown is one unknown token.
void Impl::wordPieceWord(std::string_view word, std::vector<uint32_t>& out) const {
  size_t chars = 0;
  for (size_t i = 0; i < word.size(); ++chars) nextChar(word, i);
  // The limit counts characters, not bytes. The unknown id is dereferenced without a test, so a
  // wordPiece model must have unk set.
  if (chars > maxWordChars) return out.push_back(*unk);
  std::vector<uint32_t> ids;
  for (size_t start = 0; start < word.size();) {
    std::vector<size_t> ends;  // every character boundary after start
    for (size_t i = start; i < word.size();) {
      nextChar(word, i);
      ends.push_back(i);
    }
    bool found = false;
    // Tries the longest end first. With "un" and "##able" known, "unable" shrinks to "un", then
    // the rest is looked up as "##able" and matches at once.
    for (auto e = ends.rbegin(); e != ends.rend() && !found; ++e) {
      std::string sub(word.substr(start, *e - start));
      if (start > 0) sub = subwordPrefix + sub;
      if (auto it = vocab.find(sub); it != vocab.end()) {
        ids.push_back(it->second);
        start = *e;
        found = true;
      }
    }
    if (!found) return out.push_back(*unk);
  }
  out.insert(out.end(), ids.begin(), ids.end());
}

// The segmentation of highest total score (Viterbi over character boundaries); a character no
// piece covers is unknown, and neighbouring unknown characters are one unknown piece.
void Impl::unigramWord(std::string_view word, std::vector<uint32_t>& out) const {
  // best[i] holds the best split of the first i bytes: its total score, where its last piece
  // begins, and whether that piece is an unknown character.
  struct Best {
    double score = 0;
    size_t from = 0;
    bool reached = false;
    bool unknown = false;
  };
  std::vector<Best> best(word.size() + 1);
  best[0].reached = true;
  for (size_t start = 0; start < word.size();) {
    size_t next = start;
    nextChar(word, next);
    if (!best[start].reached) {
      start = next;
      continue;
    }
    bool single = false;
    // Ends move by characters while longestPiece limits the length in bytes, which spares lookups
    // that cannot succeed.
    for (size_t end = next; end <= word.size() && end - start <= longestPiece;) {
      auto it = pieces.find(std::string(word.substr(start, end - start)));
      if (it != pieces.end()) {
        if (end == next) single = true;
        double score = best[start].score + it->second.second;
        // With a at -1, b at -1 and ab at -1.5, "ab" is first reached as one piece at -1.5, and a
        // plus b at -2 does not replace it. On equal scores the earlier start stays, which means
        // the longer last piece.
        if (!best[end].reached || score > best[end].score) best[end] = {score, start, true, false};
      }
      if (end == word.size()) break;
      nextChar(word, end);
    }
    // Without a one-character piece an unknown step is offered instead, so each character boundary
    // gets reached and the walk back from the end finds a complete path.
    if (!single) {
      double score = best[start].score + unkScore;
      if (!best[next].reached || score > best[next].score) best[next] = {score, start, true, true};
    }
    start = next;
  }
  std::vector<std::pair<std::string_view, bool>> path;  // piece, unknown
  for (size_t at = word.size(); at > 0; at = best[at].from) path.emplace_back(word.substr(best[at].from, at - best[at].from), best[at].unknown);
  std::reverse(path.begin(), path.end());
  for (size_t i = 0; i < path.size();) {
    if (!path[i].second) {
      out.push_back(pieces.at(std::string(path[i++].first)).first);
      continue;
    }
    // The path's pieces are views into word, so pointer distance gives the byte offset. Adjacent
    // unknown characters form one range, which is tried as byte tokens first and otherwise costs a
    // single unknown id.
    size_t from = static_cast<size_t>(path[i].first.data() - word.data()), to = from;
    for (; i < path.size() && path[i].second; ++i) to += path[i].first.size();
    if (byteFallback && byteIds(word.substr(from, to - from), out)) continue;
    if (!unk) bad("Unigram has no unk_id for " + std::string(word.substr(from, to - from)));
    out.push_back(*unk);
  }
}

void Impl::bpeWord(std::string_view word, std::vector<uint32_t>& out) const {
  // A word that is itself in the vocabulary is taken as it stands, without prefix, suffix or
  // merging.
  if (ignoreMerges)
    if (auto whole = vocab.find(std::string(word)); whole != vocab.end()) return out.push_back(whole->second);
  // A linked list kept in a vector: prev and next are indexes, and -1 marks an end. Merged symbols
  // stay in place with alive false, so the indexes held by heap entries remain valid.
  struct Symbol {
    uint32_t id;
    int prev, next;
    bool alive = true;
  };
  std::vector<Symbol> symbols;
  bool lastUnk = false;
  auto add = [&](uint32_t id, bool isUnk) {
    // With fuseUnk a run of unknown characters keeps one unknown symbol; a known symbol in between
    // starts a new run.
    if (isUnk && fuseUnk && lastUnk) return;
    int n = static_cast<int>(symbols.size());
    symbols.push_back({id, n - 1, n + 1});
    lastUnk = isUnk;
  };
  for (size_t i = 0; i < word.size();) {
    size_t from = i;
    nextChar(word, i);
    std::string ch(word.substr(from, i - from));
    // With the suffix "</w>" and no prefix, "cat" starts as "c", "a" and "t</w>", so the last
    // letter can have merges of its own.
    if (from > 0 && !subwordPrefix.empty()) ch = subwordPrefix + ch;
    if (i == word.size()) ch += wordSuffix;
    if (auto it = vocab.find(ch); it != vocab.end()) {
      add(it->second, false);
      continue;
    }
    // The bytes are those of the bare character, without prefix or suffix, and either all of them
    // have tokens or none is used.
    if (std::vector<uint32_t> bytes; byteFallback && byteIds(word.substr(from, i - from), bytes)) {
      for (uint32_t b : bytes) add(b, false);
      continue;
    }
    // Without an unknown token the character adds nothing, which is why the list can be empty
    // below.
    if (unk) add(*unk, true);
  }
  if (symbols.empty()) return;
  symbols.back().next = -1;

  // Lowest rank first, then leftmost; an entry whose symbols changed since is skipped.
  struct Candidate {
    // The ids are those at the time of pushing; comparing them later shows whether the entry is
    // out of date.
    uint32_t rank;
    int left;
    uint32_t leftId, rightId;
    bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
  };
  // std::greater puts the smallest rank on top, where the default order would give the largest.
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
  auto consider = [&](int left) {
    if (left < 0) return;
    int right = symbols[static_cast<size_t>(left)].next;
    if (right < 0) return;
    uint32_t a = symbols[static_cast<size_t>(left)].id, b = symbols[static_cast<size_t>(right)].id;
    auto m = merges.find(pairKey(a, b));
    if (m != merges.end()) heap.push({m->second.first, left, a, b});
  };
  for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) consider(i);
  while (!heap.empty()) {
    Candidate c = heap.top();
    heap.pop();
    Symbol& left = symbols[static_cast<size_t>(c.left)];
    // Old entries are not removed from the heap but dropped here. If both ids still agree the
    // merge is valid, since rank and result depend on the two ids alone.
    if (!left.alive || left.id != c.leftId || left.next < 0) continue;
    Symbol& right = symbols[static_cast<size_t>(left.next)];
    if (right.id != c.rightId) continue;
    // With a+b at rank 0 and b+c at rank 1, "abc" first becomes ab, c. The waiting b+c entry is
    // then skipped because b is dead, and the new pair ab, c is considered instead.
    left.id = merges.at(pairKey(c.leftId, c.rightId)).second;
    right.alive = false;
    left.next = right.next;
    if (right.next >= 0) symbols[static_cast<size_t>(right.next)].prev = c.left;
    // The new id forms a new pair on both sides, so both must be looked up again.
    consider(left.prev);
    consider(c.left);
  }
  // A merge keeps its left symbol, so index 0 remains the head of the list.
  for (int i = 0; i >= 0; i = symbols[static_cast<size_t>(i)].next) out.push_back(symbols[static_cast<size_t>(i)].id);
}

TokenizerJson TokenizerJson::fromFile(const std::string& path, Use use) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bad(path + ": cannot be opened");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {  // a directory, for one
    bad(path + ": read failed");
  }
  if (in.bad()) bad(path + ": read failed");
  return fromJson(text, use);
}

TokenizerJson TokenizerJson::fromJson(std::string_view json, Use use) {
  try {
    // The JSON library's exceptions are turned into TokenizerError, so a caller has one type to
    // catch for a malformed file.
    return TokenizerJson(parse(json, use));
  } catch (const Json::exception& e) {
    bad(e.what());
  }
}

std::vector<uint32_t> TokenizerJson::encode(std::string_view text, bool addSpecialTokens) const {
  const Impl& t = *impl_;
  if (!t.encodes) bad("loaded for decoding only");
  std::vector<uint32_t> ids;
  for (const Section& raw : splitAdded(text, t.added, false)) {
    if (raw.id) {
      ids.push_back(*raw.id);
      continue;
    }
    // Needs a name because the sections of the inner loop are views into it.
    const std::string normal = t.normalize(std::string(raw.text));
    // Text counts as first only if both offsets are 0; after a leading added token, the `first`
    // marker is therefore not added.
    for (const Section& s : splitAdded(normal, t.added, true)) {
      if (s.id) ids.push_back(*s.id);
      else
        for (const std::string& piece : t.preTokenize(std::string(s.text), raw.offset == 0 && s.offset == 0))
          t.model_(piece, ids);
    }
  }
  // Room for the template's ids is set aside before cutting: a limit of 8 with two special ids
  // keeps 6 of the text. A limit below the special count keeps none, as the subtraction would
  // otherwise wrap.
  size_t specials = 0;
  if (addSpecialTokens)
    for (const TemplatePiece& p : t.single) specials += p.ids.size();
  if (t.truncateTo) {
    size_t keep = *t.truncateTo > specials ? *t.truncateTo - specials : 0;
    if (ids.size() > keep) {
      if (t.truncateLeft) ids.erase(ids.begin(), ids.end() - static_cast<ptrdiff_t>(keep));
      else ids.resize(keep);
    }
  }
  if (addSpecialTokens && !t.single.empty()) {
    std::vector<uint32_t> framed;
    for (const TemplatePiece& p : t.single) {
      if (p.sequence) framed.insert(framed.end(), ids.begin(), ids.end());
      else framed.insert(framed.end(), p.ids.begin(), p.ids.end());
    }
    ids = std::move(framed);
  }
  // Comes after the template so that special ids count toward the length. Ten ids with a multiple
  // of 8 are padded to 16; a fixed length below the current one does not shorten them.
  if (t.padding) {
    size_t target = std::max(ids.size(), t.padding->fixed.value_or(0));
    if (t.padding->multiple > 0 && target % t.padding->multiple != 0)
      target += t.padding->multiple - target % t.padding->multiple;
    if (target > ids.size()) ids.insert(t.padding->left ? ids.begin() : ids.end(), target - ids.size(), t.padding->id);
  }
  return ids;
}

std::string TokenizerJson::decode(std::span<const uint32_t> ids, bool skipSpecialTokens) const {
  const Impl& t = *impl_;
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (uint32_t id : ids) {
    if (skipSpecialTokens && t.special.contains(id)) continue;
    auto it = t.tokens.find(id);
    if (it != t.tokens.end()) tokens.push_back(it->second);
  }
  if (!t.hasDecoder) {
    std::string joined;
    for (size_t i = 0; i < tokens.size(); ++i) joined += (i ? " " : "") + tokens[i];
    return joined;
  }
  // Order matters, since each step receives the list the previous one returned.
  for (const DecodeStep& s : t.decoder) tokens = apply(s, std::move(tokens));
  std::string out;
  for (const std::string& s : tokens) out += s;
  return out;
}

std::optional<uint32_t> TokenizerJson::tokenId(std::string_view token) const {
  auto it = impl_->ids.find(std::string(token));
  if (it == impl_->ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace plumo::text
