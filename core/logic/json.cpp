#include "core/logic/json.h"

#include <charconv>
#include <cmath>

#include "core/logic/text.h"

namespace zavo::logic {
namespace {

JValue& deleted_null() {
  // Callers must never see a value another caller wrote: writes to this one are ignored.
  static thread_local JValue null;
  return null;
}

}  // namespace

JValue::JValue(const JValue& o)
    : kind_(o.kind_), b_(o.b_), i_(o.i_), d_(o.d_), s_(o.s_), a_(o.a_), o_(o.o_) {}

JValue::JValue(JValue&& o) noexcept
    : kind_(o.kind_),
      b_(o.b_),
      i_(o.i_),
      d_(o.d_),
      s_(std::move(o.s_)),
      a_(std::move(o.a_)),
      o_(std::move(o.o_)) {
  if (!o.sealed_) o.reset_to(Kind::null);
}

JValue& JValue::operator=(const JValue& o) {
  if (sealed_ || this == &o) return *this;
  JValue copy(o);
  return *this = std::move(copy);
}

JValue& JValue::operator=(JValue&& o) noexcept {
  if (sealed_ || this == &o) return *this;
  kind_ = o.kind_;
  b_ = o.b_;
  i_ = o.i_;
  d_ = o.d_;
  s_ = std::move(o.s_);
  a_ = std::move(o.a_);
  o_ = std::move(o.o_);
  if (!o.sealed_) o.reset_to(Kind::null);
  return *this;
}

void JValue::reset_to(Kind kind) {
  kind_ = kind;
  b_ = false;
  i_ = 0;
  d_ = 0;
  s_.clear();
  a_.clear();
  o_.clear();
}

JValue& JValue::push(JValue v) {
  if (sealed_) return *this;
  if (kind_ != Kind::array) reset_to(Kind::array);
  a_.push_back(std::move(v));
  return a_.back();
}

JValue& JValue::set(std::string_view key, JValue v) {
  if (sealed_) return *this;
  if (kind_ != Kind::object) reset_to(Kind::object);
  if (v.is_null()) {
    auto it = o_.find(key);
    if (it != o_.end()) o_.erase(it);
    JValue& null = deleted_null();
    null.sealed_ = false;
    null.reset_to(Kind::null);
    null.sealed_ = true;
    return null;
  }
  auto it = o_.find(key);
  if (it == o_.end()) return o_.emplace(std::string(key), std::move(v)).first->second;
  it->second = std::move(v);
  return it->second;
}

const JValue* JValue::get(std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  auto it = o_.find(key);
  return it == o_.end() ? nullptr : &it->second;
}

JValue* JValue::get(std::string_view key) {
  return const_cast<JValue*>(static_cast<const JValue*>(this)->get(key));
}

size_t JValue::size() const { return kind_ == Kind::array ? a_.size() : o_.size(); }

std::string JValue::encode() const {
  std::string out;
  encode_to(out);
  return out;
}

void JValue::encode_to(std::string& out) const {
  switch (kind_) {
    case Kind::null:
      out += "null";
      break;
    case Kind::boolean:
      out += b_ ? "true" : "false";
      break;
    case Kind::integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, i_);
      out.append(buf, r.ptr);
      break;
    }
    case Kind::number:
      json_number_to(d_, out);
      break;
    case Kind::string:
      json_escape_to(s_, out);
      break;
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& v : a_) {
        if (!first) out += ',';
        first = false;
        v.encode_to(out);
      }
      out += ']';
      break;
    }
    case Kind::object: {
      // Readers of the logs expect an empty object as "[]".
      if (o_.empty()) {
        out += "[]";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, v] : o_) {
        if (!first) out += ',';
        first = false;
        json_escape_to(k, out);
        out += ':';
        v.encode_to(out);
      }
      out += '}';
      break;
    }
  }
}

void json_escape_to(std::string_view s, std::string& out) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes copied unchanged
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Malformed UTF-8 would make the whole text invalid JSON: such a byte becomes U+FFFD.
      const size_t len = utf8_seq_len(s, i);
      if (len > 0) {
        i += len - 1;
        continue;
      }
      out.append(s.data() + run, i - run);
      run = i + 1;
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void json_number_to(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // to_chars is the C locale's %.6g whatever LC_NUMERIC says.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 6);
  out.append(buf, r.ptr);
}

}  // namespace zavo::logic
