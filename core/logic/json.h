#pragma once

// The small JSON document of the reranking logic: built in memory and encoded, never parsed.
// Encoding is compact and deterministic (members in ascending byte order of their keys), so equal
// documents give byte-equal lines.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zavo::logic {

class JValue {
 public:
  enum class Kind : int32_t { null = 0, boolean = 1, integer = 2, number = 3, string = 4, array = 5, object = 6 };
  using Array = std::vector<JValue>;
  using Object = std::map<std::string, JValue, std::less<>>;

  JValue() = default;
  explicit JValue(Kind kind) : kind_(kind) {}
  JValue(bool b) : kind_(Kind::boolean), b_(b) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  JValue(T i) : kind_(Kind::integer), i_(static_cast<int64_t>(i)) {}
  JValue(double d) : kind_(Kind::number), d_(d) {}
  JValue(std::string s) : kind_(Kind::string), s_(std::move(s)) {}
  JValue(std::string_view s) : kind_(Kind::string), s_(s) {}
  JValue(const char* s) : kind_(Kind::string), s_(s ? s : "") {}

  static JValue array() { return JValue(Kind::array); }
  static JValue object() { return JValue(Kind::object); }

  JValue(const JValue& o);
  JValue(JValue&& o) noexcept;
  JValue& operator=(const JValue& o);
  JValue& operator=(JValue&& o) noexcept;
  ~JValue() = default;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool as_bool() const { return b_; }
  int64_t as_int() const { return i_; }
  double as_double() const { return d_; }
  const std::string& as_string() const { return s_; }
  const Array& items() const { return a_; }
  const Object& members() const { return o_; }

  // Turns a non-array into an empty array first; returns the new last element.
  JValue& push(JValue v);
  // Turns a non-object into an empty object first. A null value removes the member and returns a
  // shared null that ignores every write; otherwise returns the stored value.
  JValue& set(std::string_view key, JValue v);
  const JValue* get(std::string_view key) const;
  JValue* get(std::string_view key);
  // Elements of an array, members of an object, 0 for a scalar.
  size_t size() const;

  std::string encode() const;
  void encode_to(std::string& out) const;

 private:
  void reset_to(Kind kind);

  Kind kind_ = Kind::null;
  bool sealed_ = false;  // only the shared null of a deleting set
  bool b_ = false;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  Array a_;
  Object o_;
};

// Appends s quoted and escaped; each byte of malformed UTF-8 becomes U+FFFD.
void json_escape_to(std::string_view s, std::string& out);
// Appends d as "%.6g" in the C locale, or null when it is not finite.
void json_number_to(double d, std::string& out);

}  // namespace zavo::logic
