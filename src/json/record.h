#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/any_value.h"
#include "json/result.h"
#include "json/text_reader.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace quillon::json {

template <class T>
struct Tag {};

// ---------------------------------------------------------------------------------------------------------
// Codecs. A codec knows how one kind of field value is read (from a TextReader and from a ValueReader) and
// written. Any type with this shape may be given to Record::field as a special reader:
//
//   struct MyCodec {
//     using value_type = X;
//     template <class Src> static void read(Src& src, X& out);  // or two overloads
//     static void write(Writer& w, const X& value);
//     static bool is_none(const X& value);                        // only needed with omit_when_none
//   };

struct String {
  using value_type = std::string;
  template <class Src>
  static void read(Src& src, std::string& out) { src.read_string(out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

struct Bool {
  using value_type = bool;
  template <class Src>
  static void read(Src& src, bool& out) { out = src.read_bool(); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

template <class I>
struct Integer {
  using value_type = I;
  template <class Src>
  static void read(Src& src, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      out = static_cast<I>(src.read_unsigned(std::numeric_limits<I>::max(), detail::int_name<I>()));
    } else {
      out = static_cast<I>(src.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                           detail::int_name<I>()));
    }
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) w.unsigned_int(v);
    else w.signed_int(v);
  }
};
using U8 = Integer<std::uint8_t>;
using U16 = Integer<std::uint16_t>;
using U32 = Integer<std::uint32_t>;
using U64 = Integer<std::uint64_t>;
using I32 = Integer<std::int32_t>;
using I64 = Integer<std::int64_t>;

// An unsigned 128-bit integer in decimal. From text every digit counts (up to 2^128 - 1); a parsed value
// holds at most 64 bits, so from a value it reads like U64 (larger numbers became floats there).
struct U128 {
  using value_type = unsigned __int128;
  static void read(TextReader& src, value_type& out) { out = src.read_unsigned128("u128"); }
  static void read(ValueReader& src, value_type& out) {
    out = src.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u128");
  }
  static void write(Writer& w, value_type v) { w.unsigned_int128(v); }
};

struct F64 {
  using value_type = double;
  template <class Src>
  static void read(Src& src, double& out) { out = src.read_float("f64"); }
  static void write(Writer& w, double v) { w.floating(v); }
};

// null, or what the inner codec reads.
template <class C>
struct Optional {
  using value_type = std::optional<typename C::value_type>;
  template <class Src>
  static void read(Src& src, value_type& out) {
    if (src.read_null()) {
      out.reset();
      return;
    }
    out.emplace();
    C::read(src, *out);
  }
  static void write(Writer& w, const value_type& v) {
    if (v) C::write(w, *v);
    else w.null();
  }
  static bool is_none(const value_type& v) { return !v.has_value(); }
};

// A JSON array of values of the inner codec, kept in order.
template <class C>
struct List {
  using value_type = std::vector<typename C::value_type>;
  template <class Src>
  static void read(Src& src, value_type& out) {
    out.clear();
    auto c = src.begin_seq("a sequence");
    while (src.next_element(c)) {
      out.emplace_back();
      C::read(src, out.back());
    }
    src.end(c);
  }
  static void write(Writer& w, const value_type& v) {
    w.begin_array();
    for (const auto& e : v) C::write(w, e);
    w.end_array();
  }
};

// A JSON object read into a hash map; a key repeated in the object keeps its last value. Written with its
// members in ascending byte order of their keys (`members_by_key`), so that writing, reading and writing
// again gives the same bytes.
template <class C>
struct StringMap {
  using value_type = std::unordered_map<std::string, typename C::value_type>;
  template <class Src>
  static void read(Src& src, value_type& out) {
    out.clear();
    auto c = src.begin_map("a map");
    std::string_view key_view;
    while (src.next_key(c, key_view)) {
      std::string key(key_view);
      src.begin_member_value(c);
      typename C::value_type value{};
      C::read(src, value);
      out.insert_or_assign(std::move(key), std::move(value));
    }
    src.end(c);
  }
  static void write(Writer& w, const value_type& v) {
    w.begin_object();
    for (const auto* member : members_by_key(v)) {
      w.key(member->first);
      C::write(w, member->second);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------------------------------------------------
// Enumerations. Declare `const EnumInfo<E>& json_enum(Tag<E>)` beside the enum (found by argument-dependent
// lookup) and E becomes a field type.

template <class E>
class EnumInfo {
 public:
  EnumInfo(std::initializer_list<std::pair<E, std::string_view>> values) : values_(values) {}

  std::string_view name(E value) const {
    for (const auto& [v, n] : values_)
      if (v == value) return n;
    return {};
  }
  std::optional<E> find(std::string_view name) const {
    for (const auto& [v, n] : values_)
      if (n == name) return v;
    return std::nullopt;
  }
  // "unknown variant `x`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
  std::string unknown_variant(std::string_view name) const {
    std::string m = "unknown variant `";
    m.append(name);
    m += "`, expected ";
    if (values_.size() == 1) {
      m += '`';
      m.append(values_[0].second);
      m += '`';
    } else if (values_.size() == 2) {
      m += '`';
      m.append(values_[0].second);
      m += "` or `";
      m.append(values_[1].second);
      m += '`';
    } else {
      m += "one of ";
      for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i) m += ", ";
        m += '`';
        m.append(values_[i].second);
        m += '`';
      }
    }
    return m;
  }

 private:
  std::vector<std::pair<E, std::string_view>> values_;
};

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires { json_enum(Tag<E>{}); };

template <class E>
struct Enum {
  using value_type = E;
  template <class Src>
  static void read(Src& src, E& out) {
    const auto& info = json_enum(Tag<E>{});
    auto token = src.begin_enum();
    auto value = info.find(token.name);
    if (!value) src.fail(info.unknown_variant(token.name));
    src.end_enum(token);
    out = *value;
  }
  static void write(Writer& w, E v) { w.string(json_enum(Tag<E>{}).name(v)); }
};

// ---------------------------------------------------------------------------------------------------------
// Records. Declare `const Record<T>& json_record(Tag<T>)` beside the struct (found by argument-dependent
// lookup) and T becomes a field type.

enum class AbsentRule : std::uint8_t {
  Required,      // absent key or missing array element: error
  NoneInObject,  // absent key: empty value (an optional holds none); missing array element: error
  Default,       // absent key or missing array element: the default value
};
struct Absent {
  AbsentRule rule;
};
inline constexpr Absent required{AbsentRule::Required};
inline constexpr Absent absent_none{AbsentRule::NoneInObject};
inline constexpr Absent defaulted{AbsentRule::Default};

template <class V>
struct DefaultTo {
  V value;
};
// Absent key or missing array element takes a copy of `value`.
template <class V>
DefaultTo<std::decay_t<V>> default_to(V&& value) {
  return {std::forward<V>(value)};
}

// The writers leave the key out when the field holds no value (Optional fields only).
struct OmitWhenNone {};
inline constexpr OmitWhenNone omit_when_none{};

template <class T>
class FieldBase {
 public:
  FieldBase(std::string key, AbsentRule rule, bool omit) : key_(std::move(key)), rule_(rule), omit_(omit) {}
  virtual ~FieldBase() = default;
  virtual void read(TextReader& src, T& obj) const = 0;
  virtual void read(ValueReader& src, T& obj) const = 0;
  virtual void write(Writer& w, const T& obj) const = 0;
  virtual void set_absent(T& obj) const = 0;
  virtual bool is_none(const T& obj) const = 0;

  const std::string& key() const { return key_; }
  AbsentRule rule() const { return rule_; }
  bool omit_when_none() const { return omit_; }

 private:
  std::string key_;
  AbsentRule rule_;
  bool omit_;
};

template <class C>
concept HasIsNone = requires(const typename C::value_type& v) {
  { C::is_none(v) } -> std::convertible_to<bool>;
};

template <class T, class C, class M>
class FieldImpl final : public FieldBase<T> {
 public:
  FieldImpl(std::string key, M T::*member, AbsentRule rule, bool omit, std::optional<M> def)
      : FieldBase<T>(std::move(key), rule, omit), member_(member), default_(std::move(def)) {}
  void read(TextReader& src, T& obj) const override { C::read(src, obj.*member_); }
  void read(ValueReader& src, T& obj) const override { C::read(src, obj.*member_); }
  void write(Writer& w, const T& obj) const override { C::write(w, obj.*member_); }
  void set_absent(T& obj) const override {
    if (default_) obj.*member_ = *default_;
    else obj.*member_ = M{};
  }
  bool is_none(const T& obj) const override {
    if constexpr (HasIsNone<C>) return C::is_none(obj.*member_);
    else return false;
  }

 private:
  M T::*member_;
  std::optional<M> default_;
};

template <class T>
class Record;

template <class T>
concept JsonRecord = std::is_class_v<T> && requires { json_record(Tag<T>{}); };

// The codec a member type gets when Record::field is given none.
template <class M>
struct CodecOf;
template <>
struct CodecOf<std::string> { using type = String; };
template <>
struct CodecOf<bool> { using type = Bool; };
template <>
struct CodecOf<std::uint8_t> { using type = U8; };
template <>
struct CodecOf<std::uint16_t> { using type = U16; };
template <>
struct CodecOf<std::uint32_t> { using type = U32; };
template <>
struct CodecOf<std::uint64_t> { using type = U64; };
template <>
struct CodecOf<std::int32_t> { using type = I32; };
template <>
struct CodecOf<std::int64_t> { using type = I64; };
template <>
struct CodecOf<unsigned __int128> { using type = U128; };
template <>
struct CodecOf<double> { using type = F64; };
template <class V>
struct CodecOf<std::optional<V>> { using type = Optional<typename CodecOf<V>::type>; };
template <class V>
struct CodecOf<std::vector<V>> { using type = List<typename CodecOf<V>::type>; };
template <class V>
struct CodecOf<std::unordered_map<std::string, V>> { using type = StringMap<typename CodecOf<V>::type>; };
template <JsonEnum E>
struct CodecOf<E> { using type = Enum<E>; };
template <JsonRecord T>
struct CodecOf<T>;  // defined below, after Nested

template <class M>
using codec_of_t = typename CodecOf<M>::type;

// Description of a record: its name in messages and its fields in declaration order (the key order of the
// writers and the element order of the array form).
//
//   const Record<Bedrock>& json_record(Tag<Bedrock>) {
//     static const auto r = Record<Bedrock>("BedrockConnectionInfo")
//         .field("server_name", &Bedrock::server_name)              // required
//         .field("port", &Bedrock::port)                             // u16 from the member type
//         .field("protocol_uri", &Bedrock::protocol_uri, defaulted); // absent or missing element: none
//     return r;
//   }
//
// Options after the member: `required` (the default), `absent_none`, `defaulted`, `default_to(value)`, and
// `omit_when_none`. A codec may be named explicitly: `.field<MyCodec>("key", &T::member)`.
template <class T>
class Record {
 public:
  explicit Record(std::string_view name) : name_(std::string("struct ") + std::string(name)) {}
  Record(Record&&) noexcept = default;
  Record& operator=(Record&&) noexcept = default;

  template <class C = void, class M, class... Opts>
  Record&& field(std::string_view key, M T::*member, Opts&&... opts) && {
    add<C>(key, member, std::forward<Opts>(opts)...);
    return std::move(*this);
  }
  template <class C = void, class M, class... Opts>
  Record& field(std::string_view key, M T::*member, Opts&&... opts) & {
    add<C>(key, member, std::forward<Opts>(opts)...);
    return *this;
  }

  // "struct X"
  const std::string& expecting() const { return name_; }
  // "struct X with N elements" ("1 element")
  std::string array_expecting() const {
    std::string s = name_ + " with " + std::to_string(fields_.size());
    s += fields_.size() == 1 ? " element" : " elements";
    return s;
  }
  const std::vector<std::unique_ptr<FieldBase<T>>>& fields() const { return fields_; }
  int find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i]->key() == key) return static_cast<int>(i);
    return -1;
  }

 private:
  template <class C, class M, class... Opts>
  void add(std::string_view key, M T::*member, Opts&&... opts) {
    using Codec = std::conditional_t<std::is_void_v<C>, codec_of_t<M>, C>;
    static_assert(std::is_same_v<typename Codec::value_type, M>, "codec does not match the member type");
    AbsentRule rule = AbsentRule::Required;
    bool omit = false;
    std::optional<M> def;
    [[maybe_unused]] auto apply = [&](auto&& opt) {
      using O = std::decay_t<decltype(opt)>;
      if constexpr (std::is_same_v<O, Absent>) {
        rule = opt.rule;
      } else if constexpr (std::is_same_v<O, OmitWhenNone>) {
        static_assert(HasIsNone<Codec> || !std::is_same_v<O, OmitWhenNone>,
                      "omit_when_none needs a codec that can hold none");
        omit = true;
      } else {
        rule = AbsentRule::Default;
        def.emplace(M(std::forward<decltype(opt)>(opt).value));
      }
    };
    (apply(std::forward<Opts>(opts)), ...);
    if (fields_.size() >= 64) throw std::logic_error("a record holds at most 64 fields");
    if (find(key) >= 0) throw std::logic_error("field declared twice");
    fields_.push_back(std::make_unique<FieldImpl<T, Codec, M>>(std::string(key), member, rule, omit, std::move(def)));
  }

  std::string name_;
  std::vector<std::unique_ptr<FieldBase<T>>> fields_;
};

namespace detail {
inline std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}
inline std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}
}  // namespace detail

// Reads one record in object or array form, written once for both readers.
template <class Src, class T>
void read_record(Src& src, const Record<T>& rec, T& out) {
  const auto& fields = rec.fields();
  auto c = src.begin_record(rec.expecting());
  if (c.object) {
    std::uint64_t seen = 0;
    std::string_view key;
    while (src.next_key(c, key)) {
      int idx = rec.find(key);
      if (idx < 0) {
        src.skip_member_value(c);
        continue;
      }
      std::uint64_t bit = std::uint64_t{1} << idx;
      if (seen & bit) src.record_error(c, detail::duplicate_field(key));
      seen |= bit;
      src.begin_member_value(c);
      fields[static_cast<std::size_t>(idx)]->read(src, out);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen & (std::uint64_t{1} << i)) continue;
      if (fields[i]->rule() == AbsentRule::Required) src.record_error(c, detail::missing_field(fields[i]->key()));
      fields[i]->set_absent(out);
    }
  } else {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (src.next_element(c)) {
        fields[i]->read(src, out);
      } else if (fields[i]->rule() == AbsentRule::Default) {
        fields[i]->set_absent(out);
      } else {
        src.record_error(c, "invalid length " + std::to_string(i) + ", expected " + rec.array_expecting());
      }
    }
  }
  src.end(c);
}

template <class T>
void write_record(Writer& w, const Record<T>& rec, const T& value) {
  w.begin_object();
  for (const auto& f : rec.fields()) {
    if (f->omit_when_none() && f->is_none(value)) continue;
    w.key(f->key());
    f->write(w, value);
  }
  w.end_object();
}

// A record declared with json_record, as a field value.
template <class T>
struct Nested {
  using value_type = T;
  template <class Src>
  static void read(Src& src, T& out) { read_record(src, json_record(Tag<T>{}), out); }
  static void write(Writer& w, const T& v) { write_record(w, json_record(Tag<T>{}), v); }
};
template <JsonRecord T>
struct CodecOf<T> { using type = Nested<T>; };

// ---------------------------------------------------------------------------------------------------------
// Entry points. C defaults to the codec of T (records, enums, scalars, optionals, lists, string maps).

// Reads one value at the reader's position (throws Failure). For use inside special readers.
template <class T, class C = codec_of_t<T>, class Src>
void read(Src& src, T& out) {
  C::read(src, out);
}

// Strict: the text holds one value and nothing but blanks after it ("trailing characters" otherwise).
template <class T, class C = codec_of_t<T>>
Result<T> parse(std::string_view text, int depth_limit = TextReader::kDefaultDepthLimit) {
  try {
    TextReader r(text, depth_limit);
    T value{};
    C::read(r, value);
    r.finish();
    return value;
  } catch (Failure& f) {
    return std::move(f.error());
  }
}

// Lenient: blanks only gives no value; otherwise the first value is read and the rest of the text ignored.
template <class T, class C = codec_of_t<T>>
Result<std::optional<T>> parse_lenient(std::string_view text, int depth_limit = TextReader::kDefaultDepthLimit) {
  try {
    TextReader r(text, depth_limit);
    if (r.at_end()) return std::optional<T>();
    T value{};
    C::read(r, value);
    return std::optional<T>(std::move(value));
  } catch (Failure& f) {
    return std::move(f.error());
  }
}

// Reads from a parsed value, which is consumed (its strings are moved into the result).
template <class T, class C = codec_of_t<T>>
Result<T> from_value(nlohmann::json& value, int depth_limit = ValueReader::kDefaultDepthLimit) {
  try {
    ValueReader r(value, depth_limit);
    T out{};
    C::read(r, out);
    return out;
  } catch (Failure& f) {
    return std::move(f.error());
  }
}
template <class T, class C = codec_of_t<T>>
Result<T> from_value(nlohmann::json&& value, int depth_limit = ValueReader::kDefaultDepthLimit) {
  return from_value<T, C>(value, depth_limit);
}

template <class T, class C = codec_of_t<T>>
void write(Writer& w, const T& value) {
  C::write(w, value);
}

template <class T, class C = codec_of_t<T>>
std::string to_compact(const T& value) {
  std::string out;
  Writer w(out);
  C::write(w, value);
  return out;
}

// Indented; `depth` is the indentation level of the line on which the value begins.
template <class T, class C = codec_of_t<T>>
std::string to_pretty(const T& value, int depth = 0) {
  std::string out;
  Writer w(out, Writer::Style::Pretty, depth);
  C::write(w, value);
  return out;
}

}  // namespace quillon::json
