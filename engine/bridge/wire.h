// The byte encoding of everything that crosses the bridge, shared by Corvisk and Velmara.
// Little-endian, packed, no header. Decoders are bounds-checked: a count never reserves
// storage, so a lying count fails at the first missing element instead of allocating.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

// Converts typed values to packed bytes and back. `put` and `get` pick a `Codec<T>` by type, and
// the codecs for lists, optionals, records and variants call them again for their parts, so a
// nested message is nested codecs writing to one Writer or reading from one Reader. Nothing in the
// bytes says which type comes next, so both sides must use the same types in the same order. A
// decoder that meets missing or impossible data throws WireError. The envelope functions put a
// Status byte in front of a payload.
static_assert(std::endian::native == std::endian::little, "the wire format is copied byte for byte");

namespace plumo::wire {

using Bytes = std::vector<uint8_t>;

// A message that cannot be decoded; the call becomes an unexpected failure.
class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Status : uint8_t { ok = 0, error = 1, endOfStream = 2, failure = 3 };

// Rebuilds the code point of each sequence instead of only checking bit patterns, because overlong
// forms, surrogates and values above 0x10FFFF show only in the decoded number.
inline bool validUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Catches a sequence cut off at the end before s[i + k] is read below.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms: C0 80 decodes to 0 with len 2, and 0 is below 0x80, so it fails.
    // Each code point thus has one accepted encoding.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Read cursor over a message of `capacity` bytes of which `length` are meant to be read.
class Reader {
 public:
  // Keeps the pointer without copying, so the bytes must outlive the Reader. take() is limited by
  // `capacity`, while `length` matters only to end().
  Reader(const uint8_t* data, size_t capacity, size_t length) : data_(data), capacity_(capacity), length_(length) {}
  Reader(const uint8_t* data, size_t length) : Reader(data, length, length) {}
  explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}
  explicit Reader(Bytes&&) = delete;  // would read a temporary

  const uint8_t* take(size_t n) {
    // pos_ never passes capacity_, so the subtraction cannot wrap, whereas pos_ + n could overflow
    // for a huge n.
    if (n > capacity_ - pos_) throw WireError("message ended early: needed " + std::to_string(n) + " bytes at " + std::to_string(pos_));
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  template <class T>
  T scalar() {
    T v;
    // Values are packed, so the cursor may be unaligned for T; memcpy is valid there, a cast
    // pointer would not be.
    std::memcpy(&v, take(sizeof(T)), sizeof(T));
    return v;
  }
  int32_t count() { return scalar<int32_t>(); }
  size_t position() const { return pos_; }
  size_t length() const { return length_; }
  // Call after the last field. It fails on unread bytes and also on reads beyond the length: with
  // length 8 and capacity 16, reading 12 bytes passes take() but throws here.
  void end() const {
    if (pos_ != length_)
      throw WireError("message length mismatch: read " + std::to_string(pos_) + " of " + std::to_string(length_) + " bytes");
  }

 private:
  const uint8_t* data_;
  size_t capacity_;
  size_t length_;
  size_t pos_ = 0;
};

class Writer {
 public:
  Bytes& bytes() { return buf_; }
  // Moves the buffer out, so this is the last call on a Writer.
  Bytes take() { return std::move(buf_); }
  void put(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  template <class T>
  void scalar(T v) {
    put(&v, sizeof(T));
  }
  void count(size_t n) {
    // A larger size would turn negative in the cast below, and the string and list decoders read a
    // negative count as empty.
    if (n > INT32_MAX) throw WireError("value too long for the wire");
    scalar<int32_t>(static_cast<int32_t>(n));
  }

 private:
  Bytes buf_;
};

template <class T, class = void>
struct Codec;  // specialised per wire type below and by the records

template <class T>
void put(Writer& w, const T& v) {
  Codec<T>::encode(w, v);
}
template <class T>
T get(Reader& r) {
  return Codec<T>::decode(r);
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
  static void encode(Writer& w, T v) { w.scalar(v); }
  static T decode(Reader& r) { return r.scalar<T>(); }
};

template <>
struct Codec<bool> {
  static void encode(Writer& w, bool v) { w.scalar<uint8_t>(v ? 1 : 0); }
  // Any nonzero byte reads as true, though encode writes only 0 or 1.
  static bool decode(Reader& r) { return r.scalar<uint8_t>() != 0; }
};

template <>
struct Codec<std::string> {
  static void encode(Writer& w, const std::string& s) {
    w.count(s.size());
    w.put(s.data(), s.size());
  }
  static std::string decode(Reader& r) {
    int32_t n = r.count();
    // A zero or negative count gives an empty string and consumes only the count's four bytes.
    if (n <= 0) return {};
    const uint8_t* p = r.take(static_cast<size_t>(n));
    // Only decoding checks the text; encode writes the bytes of `s` as they are.
    if (!validUtf8(p, static_cast<size_t>(n))) throw WireError("text is not valid UTF-8");
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
};

// Byte strings and lists of numbers: one block copy; take() checks the bytes exist before any allocation.
template <class T>
struct Codec<std::vector<T>, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
  static void encode(Writer& w, const std::vector<T>& v) {
    w.count(v.size());
    w.put(v.data(), v.size() * sizeof(T));
  }
  static std::vector<T> decode(Reader& r) {
    int32_t n = r.count();
    if (n <= 0) return {};
    // The count is in elements, not bytes: 3 elements of int32_t take 12 bytes after the count.
    size_t bytes = static_cast<size_t>(n) * sizeof(T);
    const uint8_t* p = r.take(bytes);
    std::vector<T> v(static_cast<size_t>(n));
    std::memcpy(v.data(), p, bytes);
    return v;
  }
};

template <class T>
struct Codec<std::vector<T>, std::enable_if_t<!std::is_arithmetic_v<T> || std::is_same_v<T, bool>>> {
  static void encode(Writer& w, const std::vector<T>& v) {
    w.count(v.size());
    for (const auto& e : v) put(w, e);
  }
  static std::vector<T> decode(Reader& r) {
    int32_t n = r.count();
    std::vector<T> v;  // grows element by element: never trust the count
    // A negative count skips the loop and gives an empty list, as in the block-copy codec.
    for (int32_t i = 0; i < n; ++i) v.push_back(get<T>(r));
    return v;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  // One presence byte, then the value only when there is one: an int32_t 7 takes five bytes (01 07
  // 00 00 00), an empty optional takes one.
  static void encode(Writer& w, const std::optional<T>& v) {
    w.scalar<uint8_t>(v ? 1 : 0);
    if (v) put(w, *v);
  }
  static std::optional<T> decode(Reader& r) {
    if (r.scalar<uint8_t>() == 0) return std::nullopt;
    return get<T>(r);
  }
};

// Records expose eachField(self, visitor), generated by PLUMO_RECORD.
template <class T>
concept WireRecord = requires(T& t) { T::eachField(t, [](auto&) {}); };

template <WireRecord T>
struct Codec<T> {
  static void encode(Writer& w, const T& v) {
    // Fields go out in the order eachField visits them, and decode visits the same way, so
    // reordering a record's fields changes the wire format.
    T::eachField(v, [&](const auto& f) { put(w, f); });
  }
  static T decode(Reader& r) {
    T v{};
    T::eachField(v, [&](auto& f) { f = get<std::remove_cvref_t<decltype(f)>>(r); });
    return v;
  }
};

// Enumerations without data travel as their i32 index; EnumInfo gives the count and the name
// used in the out-of-range text.
template <class E>
struct EnumInfo;

template <class E>
concept WireEnum = std::is_enum_v<E> && requires { EnumInfo<E>::count; EnumInfo<E>::name; };

template <WireEnum E>
struct Codec<E> {
  static void encode(Writer& w, E v) { w.scalar<int32_t>(static_cast<int32_t>(v)); }
  static E decode(Reader& r) {
    int32_t i = r.scalar<int32_t>();
    // As unsigned, -1 becomes 4294967295, so one comparison rejects both negative and too large
    // values. It relies on the enumerators running from 0 to count - 1 without gaps.
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(EnumInfo<E>::count))
      throw WireError(std::string("internal error: entered unreachable code: Invalid variant for ") +
                      std::string(EnumInfo<E>::name) + ": " + std::to_string(i));
    return static_cast<E>(i);
  }
};

// Enumerations with data: an i32 tag (the alternative's index), then its fields.
template <class V>
struct VariantInfo;

template <class... A>
struct Codec<std::variant<A...>> {
  using V = std::variant<A...>;
  static void encode(Writer& w, const V& v) {
    // The tag is the alternative's position, so reordering the variant's types changes the format.
    w.scalar<int32_t>(static_cast<int32_t>(v.index()));
    std::visit([&](const auto& a) { put(w, a); }, v);
  }
  static V decode(Reader& r) {
    int32_t tag = r.scalar<int32_t>();
    if (static_cast<uint32_t>(tag) >= sizeof...(A))
      throw WireError(std::string("internal error: entered unreachable code: Invalid variant for ") +
                      std::string(VariantInfo<V>::name) + ": " + std::to_string(tag));
    return decodeAt(r, tag, std::index_sequence_for<A...>{});
  }

 private:
  template <size_t... I>
  static V decodeAt(Reader& r, int32_t tag, std::index_sequence<I...>) {
    // Starts as the first alternative, which must be default constructible. The fold then runs
    // get<A> only for the index equal to `tag`; the others read nothing, so the cursor moves past
    // one payload.
    V out;
    ((tag == static_cast<int32_t>(I) ? (void)(out = V(std::in_place_index<I>, get<A>(r))) : void()), ...);
    return out;
  }
};

// Envelopes -------------------------------------------------------------------------------

inline Bytes okEnvelope() { return Bytes{0}; }

template <class T>
Bytes okEnvelope(const T& value) {
  Writer w;
  w.scalar<uint8_t>(0);
  put(w, value);
  return w.take();
}

// After the status byte the layout is that of Codec<std::string>, a count and then the bytes, so a
// Reader can take the text with get<std::string>.
inline Bytes textEnvelope(Status s, std::string_view text) {
  Writer w;
  w.scalar<uint8_t>(static_cast<uint8_t>(s));
  w.count(text.size());
  w.put(text.data(), text.size());
  return w.take();
}
inline Bytes errorEnvelope(std::string_view text) { return textEnvelope(Status::error, text); }
inline Bytes failureEnvelope(std::string_view text) { return textEnvelope(Status::failure, text); }

}  // namespace plumo::wire

// Declares a record and its field order: PLUMO_RECORD(Name, (type, field), ...).
#include "engine/bridge/pp.h"
#define PLUMO_RECORD_FIELD(d, pair) PLUMO_PP_PAIR_TYPE pair PLUMO_PP_PAIR_NAME pair{};
#define PLUMO_RECORD_VISIT(d, pair) v(s.PLUMO_PP_PAIR_NAME pair);
// Self is deduced, so one eachField serves encode with a const record and decode with a mutable
// one. Both the members and the visits come from the same list, which keeps their order equal.
#define PLUMO_RECORD(Name, ...)                                  \
  struct Name {                                                  \
    PLUMO_PP_FOR_EACH(PLUMO_RECORD_FIELD, ~, __VA_ARGS__)        \
    bool operator==(const Name&) const = default;                \
    template <class Self, class V>                               \
    static void eachField(Self& s, V&& v) {                      \
      (void)s;                                                   \
      (void)v;                                                   \
      PLUMO_PP_FOR_EACH(PLUMO_RECORD_VISIT, ~, __VA_ARGS__)      \
    }                                                            \
  };
