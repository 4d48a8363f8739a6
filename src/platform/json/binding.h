#pragma once
// Declarative JSON bindings: a record type lists its members once (JSON name, field, kind)
// and the reader (reader.h) fills the record from JSON text by those declarations. This
// header only describes records; it reads nothing and knows no particular record.
//
// Field kinds follow from the field's C++ type: std::string is text, int64_t a signed 64-bit
// integer, double a 64-bit float, and any other type a nested record, which must have a
// binding of its own (declared before the record that holds it).
//
// Example:
//
//   struct Counters { int64_t Count = 0; double Mean = 0; };
//   struct Stats { Counters Data; std::string Name; };
//
//   inline constexpr json::Field kCountersFields[] = {
//       json::field<&Counters::Count>("count"),
//       json::field<&Counters::Mean>("mean"),
//   };
//   inline constexpr auto kCountersRecord = json::record<Counters>("Counters", kCountersFields);
//   inline constexpr json::Field kStatsFields[] = {
//       json::field<&Stats::Data>("data", kCountersRecord),
//       json::field<&Stats::Name>("name"),
//   };
//   inline constexpr auto kStatsRecord = json::record<Stats>("Stats", kStatsFields);
//
//   Stats stats;
//   Status status = json::readStream(body, kStatsRecord, stats);  // reader.h
//
// Names must be non-empty ASCII, and a member name one that JSON writes without escapes (no
// control character, quote or backslash), so that the reader can compare it with the raw
// bytes of a member name; a mistake in a declaration (a field of another record, a nested
// record without its binding, such a name) fails to compile.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace mdp::json {

enum class FieldKind { kText, kInt64, kDouble, kRecord };

struct RecordSchema;

// One member of a record, type-erased. Build it with field<>(), not by hand.
struct Field {
  std::string_view name;                    // the JSON member name
  FieldKind kind = FieldKind::kText;        //
  void* (*locate)(void* record) = nullptr;  // the field inside a record of the owning type
  const RecordSchema* nested = nullptr;     // kRecord only: the nested record's members
  const void* owner = nullptr;              // identifies the owning record type
  // The first eight bytes of the member as JSON writes it without blanks, '"' name '":',
  // as the reader loads them (the first byte lowest), and which of those bytes count.
  uint64_t head = 0;
  uint64_t headMask = 0;
};

// All members of one record type, type-erased. `name` appears in error texts.
struct RecordSchema {
  std::string_view name;
  std::span<const Field> fields;
};

// A record type's binding: what the typed reading functions take.
template <class R>
class Record {
 public:
  constexpr explicit Record(RecordSchema schema) : schema_(schema) {}
  constexpr const RecordSchema& schema() const { return schema_; }

 private:
  RecordSchema schema_;
};

namespace detail {

template <class R>
inline constexpr char kOwnerTag = 0;

template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Owner = R;
  using Type = T;
};

// The owner is a template argument of its own, not only read from the member pointer:
// for a record type in an unnamed namespace GCC gives locateMember<&R::M> weak external
// linkage, so two files with such records of the same name (tests, say) would share one
// instance and locate each other's members; with the type as an argument it stays local.
template <class Owner, auto Member>
void* locateMember(void* record) {
  return &(static_cast<Owner*>(record)->*Member);
}

// Not constexpr: calling it in a declaration stops the compilation with its name.
inline void jsonBindingNameMustBeNonEmptyAscii() {}
inline void jsonBindingFieldBelongsToAnotherRecord() {}
inline void jsonMemberNameMustNeedNoEscapes() {}

consteval void checkName(std::string_view name) {
  if (name.empty())
    jsonBindingNameMustBeNonEmptyAscii();
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80)
      jsonBindingNameMustBeNonEmptyAscii();
  }
}

// The head and headMask of a Field (see there). memberHead() is constexpr, not consteval:
// clang 14 rejects a consteval call that initialises a variable in a consteval template.
struct MemberHead {
  uint64_t head = 0;
  uint64_t mask = 0;
};

constexpr MemberHead memberHead(std::string_view name) {
  MemberHead h;
  const size_t written = name.size() + 3;  // '"' name '"' ':'
  for (size_t i = 0; i < 8 && i < written; ++i) {
    const char c = i == 0 ? '"' : i <= name.size() ? name[i - 1] : i == name.size() + 1 ? '"' : ':';
    h.head |= uint64_t{static_cast<unsigned char>(c)} << (8 * i);
    h.mask |= uint64_t{0xFF} << (8 * i);
  }
  return h;
}

consteval void checkMemberName(std::string_view name) {
  checkName(name);
  for (char c : name) {
    if (c < 0x20 || c == '"' || c == '\\')
      jsonMemberNameMustNeedNoEscapes();
  }
}

}  // namespace detail

// A text, integer or double field: field<&Record::Member>("name").
template <auto Member>
consteval Field field(std::string_view name) {
  using Traits = detail::MemberPointer<decltype(Member)>;
  using T = typename Traits::Type;
  static_assert(
      std::is_same_v<T, std::string> || std::is_same_v<T, int64_t> || std::is_same_v<T, double>,
      "a nested record field needs its binding: field<&R::M>(name, kNestedRecord)");
  detail::checkMemberName(name);
  FieldKind kind = FieldKind::kText;
  if constexpr (std::is_same_v<T, int64_t>)
    kind = FieldKind::kInt64;
  if constexpr (std::is_same_v<T, double>)
    kind = FieldKind::kDouble;
  const detail::MemberHead head = detail::memberHead(name);
  return Field{name,
               kind,
               &detail::locateMember<typename Traits::Owner, Member>,
               nullptr,
               &detail::kOwnerTag<typename Traits::Owner>,
               head.head,
               head.mask};
}

// A nested record field: field<&Record::Member>("name", kMemberRecord). `nested` must be a
// namespace-scope constexpr binding (its address is kept).
template <auto Member>
consteval Field field(
    std::string_view name,
    const Record<typename detail::MemberPointer<decltype(Member)>::Type>& nested) {
  using Traits = detail::MemberPointer<decltype(Member)>;
  detail::checkMemberName(name);
  const detail::MemberHead head = detail::memberHead(name);
  return Field{name,
               FieldKind::kRecord,
               &detail::locateMember<typename Traits::Owner, Member>,
               &nested.schema(),
               &detail::kOwnerTag<typename Traits::Owner>,
               head.head,
               head.mask};
}

// Whether `name` can name a member: non-empty, and nothing in it that JSON writes with an
// escape (no control character, quote or backslash). For names known only at run time.
constexpr bool plainMemberName(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\')
      return false;
  }
  return true;
}

// `f` under the member name `name`, known only at run time (a name a user chose). Requires:
// plainMemberName(name); `name` outlives the Field.
constexpr Field renamed(Field f, std::string_view name) {
  const detail::MemberHead head = detail::memberHead(name);
  f.name = name;
  f.head = head.head;
  f.headMask = head.mask;
  return f;
}

// The binding of record type R: its name (for error texts) and its members.
template <class R, size_t N>
consteval Record<R> record(std::string_view name, const Field (&fields)[N]) {
  detail::checkName(name);
  for (const Field& f : fields) {
    if (f.owner != &detail::kOwnerTag<R>)
      detail::jsonBindingFieldBelongsToAnotherRecord();
  }
  return Record<R>(RecordSchema{name, std::span<const Field>(fields, N)});
}

}  // namespace mdp::json
