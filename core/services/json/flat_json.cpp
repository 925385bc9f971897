/*
 * Writes JSON string and number literals, and reads one JSON object while keeping its scalar
 * members. Reading is a single forward pass by recursive descent: parse_flat_object runs a Parser,
 * whose object() reads a key with string() and its value with value(), then hands the pair to
 * store(). These methods share one cursor, pos_, and one error text. Text after the closing brace
 * makes the parse fail, though the output has been filled by then. The key index lives as long as
 * its Parser, so one instance serves one object.
 */
#include "core/services/json/flat_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <string>
#include <map>

#include <locale.h>
#include <stdlib.h>

#include "core/logic/text.h"

namespace zavo::input::json {

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // A malformed byte (an echoed key, a peer's name) would make the whole text invalid JSON.
      const size_t len = zavo::logic::utf8_seq_len(s, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s.data() + i, len);
        // The loop header adds one more, so a sequence of 3 bytes moves i by 2 here and the next
        // round starts just after it.
        i += len - 1;
      }
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
  // the buffer holds every result and r.ec needs no check.
  char buf[64];
  // The shortest text that reads back as exactly v; to_chars never looks at LC_NUMERIC.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

char* dup(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  // An empty view may carry a null data pointer, which memcpy must not receive even for zero
  // bytes. A NUL inside s is copied too, but a C reader will stop there.
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

namespace {

// Containers inside the outer object may nest 32 deep. The 33rd is refused before value() recurses
// again, which bounds the call stack whatever the input.
constexpr int kMaxDepth = 32;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool object(Object* out) {
    skip_ws();
    if (at_end() || s_[pos_] != '{') return fail("需要一个 JSON 对象");
    ++pos_;
    skip_ws();
    // The empty object is accepted here alone. After a comma the loop insists on another key, so
    // {"a":1,} fails in string().
    if (!at_end() && s_[pos_] == '}') {
      ++pos_;
      return finish();
    }
    for (;;) {
      skip_ws();
      std::string key;
      if (!string(&key)) return false;
      skip_ws();
      if (at_end() || s_[pos_] != ':') return fail("需要冒号");
      ++pos_;
      Value v;
      if (!value(1, &v)) return false;
      store(out, std::move(key), std::move(v));
      skip_ws();
      if (!at_end() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (!at_end() && s_[pos_] == '}') {
        ++pos_;
        return finish();
      }
      return fail("需要逗号或右花括号");
    }
  }

  const std::string& error() const { return error_; }

 private:
  bool at_end() const { return pos_ >= s_.size(); }

  void skip_ws() {
    while (!at_end()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool fail(const char* msg) {
    // The first message is the one nearest the cause, so a later failure on the way out must not
    // replace it.
    if (error_.empty()) error_ = msg;
    return false;
  }

  bool finish() {
    skip_ws();
    if (!at_end()) return fail("对象后面还有多余内容");
    return true;
  }

  // A repeated key keeps its first position and takes the last value; the index keeps a large
  // object (a peer's payload) within n log n, whatever keys the peer chose (a hash table's
  // fixed-seed hash would let it put them all in one bucket).
  void store(Object* out, std::string key, Value v) {
    // try_emplace copies the key, which leaves it intact for the move into out below. The index
    // stores positions because out may reallocate as it grows. {"a":1,"b":2,"a":3} yields a=3,
    // then b=2.
    auto [it, fresh] = index_.try_emplace(key, out->size());
    if (!fresh) {
      (*out)[it->second].second = std::move(v);
      return;
    }
    out->emplace_back(std::move(key), std::move(v));
  }

  bool hex4(uint32_t* cp) {
    // pos_ stays within the text's size, so the subtraction cannot wrap. The cursor moves on only
    // after all four digits are read.
    if (s_.size() - pos_ < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_ + i];
      uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + d;
    }
    pos_ += 4;
    *cp = v;
    return true;
  }

  // The lead byte tells the sequence length and each following byte carries six bits: U+20AC
  // becomes E2 82 AC. The caller rules out lone surrogates first.
  static void put_utf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool string(std::string* out) {
    if (at_end() || s_[pos_] != '"') return fail("需要字符串");
    ++pos_;
    for (;;) {
      if (at_end()) return fail("字符串没有结束");
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("字符串里有控制字符");
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (at_end()) return fail("字符串没有结束");
      char e = s_[pos_++];
      switch (e) {
        case '"': case '/': case '\\': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!hex4(&cp)) return fail("\\u 转义不完整");
          // A low surrogate may only follow a high one, so meeting it first is an error.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("代理对不完整");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return fail("代理对不完整");
            }
            pos_ += 2;
            if (!hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return fail("代理对不完整");
            cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00);
          }
          put_utf8(cp, out);
          break;
        }
        default: return fail("未知转义");
      }
    }
  }

  bool literal(std::string_view word) {
    // substr shortens itself near the end of the text, so a cut-off word compares unequal. For
    // truex this succeeds and the caller then fails on the x, where it wants a comma or a closing
    // bracket.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool value(int depth, Value* v) {
    skip_ws();
    if (at_end()) return fail("缺少值");
    char c = s_[pos_];
    if (c == '"') {
      v->kind = 3;
      return string(&v->text);
    }
    if (c == '{' || c == '[') {
      v->kind = 4;
      if (depth > kMaxDepth) return fail("嵌套太深");
      char close = c == '{' ? '}' : ']';
      ++pos_;
      skip_ws();
      if (!at_end() && s_[pos_] == close) {
        ++pos_;
        return true;
      }
      for (;;) {
        if (at_end()) return fail("括号没有结束");
        if (c == '{') {
          std::string key;
          if (!string(&key)) return false;
          skip_ws();
          if (at_end() || s_[pos_] != ':') return fail("需要冒号");
          ++pos_;
        }
        // Nested values go through the same checks as outer ones and are then thrown away; the
        // outer Value keeps just kind 4. Duplicate keys in here go unnoticed, since store() is not
        // called.
        Value scratch;
        if (!value(depth + 1, &scratch)) return false;
        skip_ws();
        if (!at_end() && s_[pos_] == ',') {
          ++pos_;
          skip_ws();
          continue;
        }
        if (!at_end() && s_[pos_] == close) {
          ++pos_;
          return true;
        }
        return fail("需要逗号或结束括号");
      }
    }
    if (literal("true")) {
      v->kind = 1;
      v->boolean = true;
      return true;
    }
    if (literal("false")) {
      v->kind = 1;
      v->boolean = false;
      return true;
    }
    if (literal("null")) {
      v->kind = 0;
      return true;
    }
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    // Whatever matched nothing above ends up here, so the bracket in [1,] is refused for want of a
    // digit.
    if (at_end() || !digit(s_[pos_])) return fail("值的格式不对");
    // A leading zero stands alone: in 01 the number ends after 0 and the caller rejects the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (!at_end() && digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && s_[pos_] == '.') {
      ++pos_;
      if (at_end() || !digit(s_[pos_])) return fail("数字格式不对");
      while (!at_end() && digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end() || !digit(s_[pos_])) return fail("数字格式不对");
      while (!at_end() && digit(s_[pos_])) ++pos_;
    }
    // from_chars is locale-independent; the grammar above is a subset of what it reads.
    double d = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + pos_, d);
    // from_chars leaves d unchanged on a range error, so 1e400 would read as 0. strtod_l gives
    // infinity for it, and 0 for 1e-400.
    if (r.ec == std::errc::result_out_of_range) {
      // overflow and underflow: what strtod answers, read in the C locale
      static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
      // strtod_l needs a terminating NUL, which a view into the larger text does not have.
      std::string copy(s_.substr(start, pos_ - start));
      d = c_locale ? strtod_l(copy.c_str(), nullptr, c_locale)
                   : (copy[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    v->kind = 2;
    v->number = d;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
  std::map<std::string, size_t> index_;
};

}  // namespace

bool parse_flat_object(std::string_view text, Object* out, std::string* error) {
  // store() takes out->size() as the position of a new key, so the vector has to start empty.
  out->clear();
  Parser p(text);
  if (p.object(out)) return true;
  if (error) *error = p.error().empty() ? "JSON 格式不对" : p.error();
  return false;
}

}  // namespace zavo::input::json
