/*
 * Turns the JSON text of core replies and online catalogs into typed records, and codes, sizes and
 * numbers into text for display. The public decoders parse the text, check that the root is an
 * object and fill a local record through small readers that return false at the first bad member,
 * so a half-filled record never leaves a decoder. Failed calls take another path: failure()
 * extracts the error code from the reply and has describe() word it. Nothing here keeps state
 * apart from a constant message table.
 */
#include "settings/dicts/dict_records.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/sys/json_depth.h"

namespace zavo::settings::dicts {
namespace {

using nlohmann::json;

// Malformed text arrives as a discarded value, not an exception, and becomes nullopt.
std::optional<json> parse(const std::string& text) {
  json value = zavo::platform::parse_outside_json(text, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The type of the out pointer selects the overload. None converts: the number 1 is no bool and "1"
// is no integer. On failure out keeps its old value, and on a value that is no object find()
// returns end(), so the result is false.
bool get(const json& o, const char* key, std::string* out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool get(const json& o, const char* key, bool* out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

bool get(const json& o, const char* key, int64_t* out) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  // The JSON library stores non-negative integers as unsigned, so this branch takes the usual case
  // and the one below takes negatives. 9223372036854775808 is one above INT64_MAX and is refused
  // instead of wrapping; fractional numbers such as 3.0 match neither branch.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

bool getOptional(const json& o, const char* key, std::optional<int64_t>* out) {
  auto it = o.find(key);
  // A missing or null member succeeds and leaves out as it was; a member of the wrong type still
  // fails.
  if (it == o.end() || it->is_null()) return true;
  int64_t v = 0;
  if (!get(o, key, &v)) return false;
  *out = v;
  return true;
}

// All ten members are required. The && chain stops at the first bad one and leaves the rest at 0,
// so use the record only after true.
bool readCounts(const json& o, Counts* c) {
  if (!o.is_object()) return false;
  return get(o, "total", &c->total) && get(o, "with_reading", &c->with_reading) &&
         get(o, "from_file", &c->from_file) && get(o, "inferred", &c->inferred) &&
         get(o, "low_confidence", &c->low_confidence) && get(o, "no_reading", &c->no_reading) &&
         get(o, "bad_file_reading", &c->bad_file_reading) && get(o, "ai_limited", &c->ai_limited) &&
         get(o, "dup_main", &c->dup_main) && get(o, "certain", &c->certain);
}

// Hands out a pointer into o without copying, valid only while the parsed document lives. The
// decoders keep that document in a local until they return.
bool readMember(const json& o, const char* key, const json** out) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  *out = &*it;
  return true;
}

bool readDict(const json& o, Dict* d) {
  const json* counts = nullptr;
  // The order matters: readMember sets counts before readCounts dereferences it, and a failure
  // earlier in the chain skips both.
  return o.is_object() && get(o, "id", &d->id) && get(o, "name", &d->name) &&
         get(o, "format", &d->format) && get(o, "source", &d->source) &&
         get(o, "mode", &d->mode) && get(o, "pending", &d->pending) &&
         get(o, "enabled", &d->enabled) && get(o, "imported_at", &d->imported_at) &&
         readMember(o, "counts", &counts) && readCounts(*counts, &d->counts);
}

// Only active_user_entries may be absent or null; it then stays empty, which keeps "not reported"
// apart from 0.
bool readBuild(const json& o, Build* b) {
  return o.is_object() && get(o, "state", &b->state) && get(o, "last", &b->last) &&
         get(o, "message", &b->message) && get(o, "time", &b->time) &&
         get(o, "active_entries", &b->active_entries) &&
         getOptional(o, "active_user_entries", &b->active_user_entries) &&
         get(o, "next_entries", &b->next_entries) && get(o, "compose_error", &b->compose_error);
}

bool readEntry(const json& o, Entry* e) {
  return o.is_object() && get(o, "word", &e->word) && get(o, "reading", &e->reading) &&
         get(o, "source", &e->source) && get(o, "low", &e->low) && get(o, "flags", &e->flags);
}

// All or nothing: one bad item fails the whole array, and items read before it stay in out, so
// callers discard the vector on false. An empty array is a success.
template <typename T, typename F>
bool readArray(const json& o, const char* key, std::vector<T>* out, F readOne) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return false;
  for (const auto& item : *it) {
    T value;
    if (!readOne(item, &value)) return false;
    out->push_back(std::move(value));
  }
  return true;
}

// Here weight is a string, unlike the numeric weights of a preview.
bool readAddon(const json& o, Addon* a) {
  return o.is_object() && get(o, "id", &a->id) && get(o, "title", &a->title) &&
         get(o, "source", &a->source) && get(o, "license", &a->license) &&
         get(o, "url", &a->url) && get(o, "sha256", &a->sha256) && get(o, "size", &a->size) &&
         get(o, "weight", &a->weight);
}

// Checks presence and type only. Whether the values are acceptable is decided per entry by
// PackCatalog::validEntry.
bool readRemotePack(const json& o, RemotePack* p) {
  return o.is_object() && get(o, "id", &p->id) && get(o, "repo", &p->repo) &&
         get(o, "commit", &p->commit) && get(o, "url", &p->url) &&
         get(o, "sha256", &p->sha256) && get(o, "size", &p->size);
}

}  // namespace

std::optional<ListResult> decodeList(const std::string& text) {
  auto v = parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  ListResult r;
  const json* build = nullptr;
  // build is dereferenced only after readMember has set it, thanks to the short-circuit order.
  if (!readArray(*v, "dicts", &r.dicts, readDict) || !readMember(*v, "build", &build) ||
      !readBuild(*build, &r.build))
    return std::nullopt;
  return r;
}

std::optional<Preview> decodePreview(const std::string& text) {
  auto v = parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  Preview p;
  const json *counts = nullptr, *weights = nullptr;
  // The two weights sit in a nested object, so that object is located and checked before its
  // members are read.
  if (!get(*v, "token", &p.token) || !get(*v, "name", &p.name) || !get(*v, "format", &p.format) ||
      !get(*v, "bad_lines", &p.bad_lines) || !get(*v, "dup_in_file", &p.dup_in_file) ||
      !readMember(*v, "counts", &counts) || !readCounts(*counts, &p.counts) ||
      !readMember(*v, "weights", &weights) || !weights->is_object() ||
      !get(*weights, "supplement", &p.weights.supplement) ||
      !get(*weights, "common", &p.weights.common) ||
      !readArray(*v, "samples", &p.samples, readEntry))
    return std::nullopt;
  return p;
}

// matched is taken as reported and is not compared with the number of entries.
std::optional<EntriesResult> decodeEntries(const std::string& text) {
  auto v = parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  EntriesResult r;
  if (!readArray(*v, "entries", &r.entries, readEntry) || !get(*v, "matched", &r.matched))
    return std::nullopt;
  return r;
}

// Reads only the "dict" member; anything else in the reply is ignored.
std::optional<Dict> decodeCommitDict(const std::string& text) {
  auto v = parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const json* dict = nullptr;
  Dict d;
  if (!readMember(*v, "dict", &dict) || !readDict(*dict, &d)) return std::nullopt;
  return d;
}

std::optional<PackStatus> decodePackStatus(const std::string& text) {
  auto v = parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  PackStatus s;
  if (!get(*v, "pack", &s.pack) || !get(*v, "commit", &s.commit) ||
      !get(*v, "bundled_commit", &s.bundled_commit) || !get(*v, "downloaded", &s.downloaded))
    return std::nullopt;
  return s;
}

// Unlike decodeRemoteCatalog, this also checks the ids, and one bad id rejects every add-on.
std::optional<std::vector<Addon>> decodeAddonCatalog(const std::string& text) {
  auto v = parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  std::vector<Addon> addons;
  if (!readArray(*v, "addons", &addons, readAddon)) return std::nullopt;
  // Each becomes a dictionary of the same id; a bad id voids the catalog like a bad member.
  for (const auto& a : addons)
    if (!isValidDictId(a.id)) return std::nullopt;
  return addons;
}

std::optional<std::vector<RemotePack>> decodeRemoteCatalog(const std::string& text) {
  auto v = parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  std::vector<RemotePack> packs;
  // An entry with a missing or mistyped member voids the catalog for every id, whereas one with
  // unacceptable values is merely skipped later by fetchRemotePack.
  if (!readArray(*v, "packs", &packs, readRemotePack)) return std::nullopt;
  return packs;
}

// Gives nothing both for unreadable text and for a reply without a string "error", so an empty
// reply is handled like one that carries no code.
std::optional<std::string> decodeErrorCode(const std::string& text) {
  auto v = parse(text);
  std::string code;
  if (!v || !v->is_object() || !get(*v, "error", &code)) return std::nullopt;
  return code;
}

bool isValidDictId(const std::string& id) {
  if (id.empty() || id.size() > 40 || id == "staging") return false;
  // Reading id[0] relies on the empty test above. Bytes of non-ASCII characters fall outside these
  // ranges and are refused.
  if (id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

std::optional<std::string> describe(const std::string& code) {
  // Built once on first use and then only read. Several codes share one sentence, so the text
  // cannot be mapped back to its code.
  static const std::map<std::string, std::string> messages = {
      {"file_too_large", "文件太大"},
      {"too_many_entries", "词条太多"},
      {"no_entries", "文件里没有找到词条"},
      {"unsupported_encoding", "文件编码无法识别，请存成 UTF-8"},
      {"unsupported_columns", "这个 Rime 词库的列格式不支持"},
      {"yaml_without_body", "Rime 词库缺少词条正文"},
      {"scel_truncated", "搜狗词库文件已损坏或格式不对"},
      {"scel_bad_header", "搜狗词库文件已损坏或格式不对"},
      {"scel_no_pinyin", "搜狗词库文件已损坏或格式不对"},
      {"main_dict_missing", "找不到 Zavo 内置词库"},
      {"main_dict_empty", "找不到 Zavo 内置词库"},
      {"invalid_reading", "读音里有不认识的音节"},
      {"write_failed", "写入用户目录失败"},
      {"table_missing", "词库编译失败"},
      {"table_empty", "词库编译失败"},
      {"table_unreadable", "词库编译失败"},
      {"table_stale", "词库编译失败"},
      {"table_bad_header", "词库编译失败"},
      {"lookup_failed", "编译后查不到词"},
      {"schema_failed", "输入方案加载失败"},
      {"session_failed", "输入方案加载失败"},
      {"maintenance_timeout", "编译超时"},
      {"pack_content_mismatch", "下载的词库包内容不完整或不对"},
      {"pack_missing_files", "下载的词库包内容不完整或不对"},
      {"pack_not_bundled", "这个词库包和内置主词库不是同一个"},
  };
  if (code.empty()) return std::nullopt;
  auto it = messages.find(code);
  return it == messages.end() ? code : it->second;
}

// A code in the reply takes precedence over the status. An unknown code is shown as it stands,
// because describe() returns it unchanged. Without a code, status 4 reports a missing file and
// other statuses show their number: status 7 with the fallback "导入失败" gives "导入失败（错误码 7）".
std::string failure(ZavoStatus status, const std::string& reply, const std::string& fallback) {
  if (auto code = decodeErrorCode(reply))
    if (auto message = describe(*code)) return *message;
  if (status == 4) return fallback + "：文件不存在";
  return fallback + "（错误码 " + std::to_string(status) + "）";
}

// An unknown format shows its raw code, whereas sourceLabel below has a catch-all label.
std::string formatLabel(const std::string& code) {
  if (code == "rime_yaml") return "Rime 词库";
  if (code == "scel") return "搜狗词库";
  if (code == "txt") return "文本词表";
  return code;
}

std::string sourceLabel(const std::string& code) {
  if (code == "file") return "原有读音";
  if (code == "word") return "内置词库";
  if (code == "user") return "手动修正";
  if (code == "none") return "无读音";
  // Every code not listed above, the empty one included, is labelled as inferred.
  return "自动推断";
}

// Works on byte offsets but steps by whole code points, so a multi-byte space is removed entire.
// For U+3000, a space, "词" and a tab (3+1+3+1 bytes), begin stops at 4, end at 7, and the three
// bytes of "词" remain.
std::string trimSpaces(const std::string& text) {
  auto isBlank = [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; };
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // U8_NEXT yields a negative value for ill-formed UTF-8. Trimming stops there and leaves the
    // bytes in place; begin moves only past a confirmed blank.
    if (c < 0 || !isBlank(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // begin is the lower limit, so the backward scan cannot enter what was already trimmed. Text
    // made only of blanks has begin equal to length, skips this loop and gives an empty string.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !isBlank(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string groupedNumber(int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(status));
  // If ICU cannot supply a formatter, the plain digits are shown without grouping.
  if (U_FAILURE(status) || !format) return std::to_string(value);
  format->setGroupingUsed(true);
  icu::UnicodeString out;
  format->format(static_cast<int64_t>(value), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string byteCount(int64_t bytes) {
  char buf[64];
  double b = static_cast<double>(bytes);
  // Negative counts also land here and print as they are. The steps are powers of ten, so 1000 is
  // already "1 KB".
  if (bytes < 1000) {
    std::snprintf(buf, sizeof buf, "%lld 字节", static_cast<long long>(bytes));
  } else if (bytes < 1000 * 1000) {
    // round() takes halves away from zero, whereas %.0f alone would take them to the even
    // neighbour: 2500 bytes shows "3 KB", not "2 KB".
    std::snprintf(buf, sizeof buf, "%.0f KB", std::round(b / 1000));
  } else if (bytes < 1000LL * 1000 * 1000) {
    std::snprintf(buf, sizeof buf, "%.1f MB", b / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GB", b / 1e9);
  }
  return buf;
}

}  // namespace zavo::settings::dicts
