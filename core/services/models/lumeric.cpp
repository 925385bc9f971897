/*
 * Manages the models of a library file and the settings that choose one of them or a weighted
 * pair. library.json is parsed into models and presets, and each model is resolved to files on
 * disk. The choice lives in zavo_lumeric.yaml as "lumeric/" keys for the slots a and b (the pair)
 * and s (a single model), with paths plus expected sizes and vocabulary digest. Reading reports
 * the choice and, if the files pass the checks, what to load; writing checks every requested
 * change before it replaces the file; removing refuses models in use.
 */
#include "core/services/models/lumeric.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/logic/overrides.h"
#include "core/services/json/flat_json.h"
#include "core/services/models/assets.h"
#include "core/services/models/catalog.h"
#include "core/services/models/install.h"

namespace zavo::input::lumeric {

namespace fs = std::filesystem;
namespace json = zavo::input::json;

// ---- library file --------------------------------------------------------------------------

std::string lib_dir(const Paths& p) { return (fs::path(p.user_dir) / "lumeric").string(); }
std::string path_of(const Paths& p, const std::string& name) {
  return (fs::path(lib_dir(p)) / name).string();
}

bool plain_name(std::string_view s) { return models::plain_file_name(s); }

bool read_file(const std::string& path, std::string* out) {
  return models::read_file_text(path, out);
}

static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void Cursor::ws() {
  while (pos < text.size() && is_ws(text[pos])) ++pos;
}

// Leaves the cursor at the opening quote on failure and behind the closing one on success. `out`
// may be null to step over a string.
bool Cursor::str(std::string* out) {
  ws();
  if (pos >= text.size() || text[pos] != '"') return false;
  size_t i = pos + 1;
  std::string s;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      pos = i + 1;
      if (out) *out = std::move(s);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) return false;
      char n = text[i + 1];
      if (n == 'u') return false;
      s += n == 'n' ? '\n' : n == 't' ? '\t' : n;
      i += 2;
      continue;
    }
    s += c;
    ++i;
  }
  return false;
}

// Takes the whole run of number characters and moves behind it. An empty run, as for null or a
// quoted number, is a failure.
bool Cursor::num(double* out) {
  ws();
  size_t i = pos;
  auto in_set = [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
  };
  while (i < text.size() && in_set(text[i])) ++i;
  if (i == pos) return false;
  *out = models::parse_double_prefix(text.substr(pos, i - pos));
  pos = i;
  return true;
}

// Steps over one value of any kind, so that unknown keys do no harm. A bare value such as true or
// 12 ends before the next comma or closing bracket, which stays for the caller.
bool Cursor::skip() {
  ws();
  if (pos >= text.size()) return false;
  char c = text[pos];
  if (c == '"') return str(nullptr);
  if (c != '{' && c != '[') {
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']') ++pos;
    return true;
  }
  const char open = c, close = c == '{' ? '}' : ']';
  // Only brackets of the opening kind are counted, which is enough in well-formed text. For
  // [[1],"]"] the depth goes 1, 2, 1, the bracket inside the string is ignored, and the last one
  // brings it to 0.
  int depth = 0;
  bool in_str = false;
  for (size_t i = pos; i < text.size(); ++i) {
    char d = text[i];
    if (in_str) {
      // The byte after a backslash is jumped over, so an escaped quote does not end the string.
      if (d == '\\') ++i;
      else if (d == '"') in_str = false;
      continue;
    }
    if (d == '"') in_str = true;
    else if (d == open) ++depth;
    else if (d == close && --depth == 0) {
      pos = i + 1;
      return true;
    }
  }
  return false;
}

namespace {

// Reads an array of strings. A trailing comma fails, because a string must follow each comma.
bool read_requires(Cursor& c, std::vector<std::string>* out) {
  c.ws();
  if (c.pos >= c.text.size() || c.text[c.pos] != '[') return false;
  ++c.pos;
  c.ws();
  if (c.pos < c.text.size() && c.text[c.pos] == ']') {
    ++c.pos;
    return true;
  }
  for (;;) {
    std::string s;
    if (!c.str(&s)) return false;
    out->push_back(std::move(s));
    c.ws();
    if (c.pos < c.text.size() && c.text[c.pos] == ',') {
      ++c.pos;
      continue;
    }
    if (c.pos < c.text.size() && c.text[c.pos] == ']') {
      ++c.pos;
      return true;
    }
    return false;
  }
}

// One member of a model object; false makes the library invalid.
bool model_member(Cursor& c, const std::string& key, Model& m) {
  std::string* s = nullptr;
  if (key == "id") s = &m.id;
  else if (key == "title") s = &m.title;
  else if (key == "note") s = &m.note;
  else if (key == "file") s = &m.file;
  else if (key == "vocab") s = &m.vocab;
  else if (key == "role") s = &m.role;
  else if (key == "repo") s = &m.repo;
  else if (key == "revision") s = &m.revision;
  else if (key == "sha256") s = &m.sha256;
  else if (key == "vocab_remote") s = &m.vocab_remote;
  else if (key == "vocab_sha256") s = &m.vocab_sha256;
  // A known key with a value of the wrong type returns false, and with that the whole library is
  // rejected, not just this model.
  if (s) return c.str(s);
  if (key == "size") return c.num(&m.size);
  if (key == "vocab_size") return c.num(&m.vocab_size);
  if (key == "requires") return read_requires(c, &m.requirements);
  // Unknown keys are stepped over, so a library with additional members still loads.
  return c.skip();
}

bool preset_member(Cursor& c, const std::string& key, Preset& p) {
  std::string* s = nullptr;
  if (key == "id") s = &p.id;
  else if (key == "name") s = &p.name;
  else if (key == "title") s = &p.title;
  else if (key == "a") s = &p.a;
  else if (key == "b") s = &p.b;
  if (s) return c.str(s);
  if (key == "weight_a") return c.num(&p.weight_a);
  return c.skip();
}

// Consumes the character if it comes next after blanks; peek only looks and leaves it in place.
bool expect(Cursor& c, char ch) {
  c.ws();
  if (c.pos >= c.text.size() || c.text[c.pos] != ch) return false;
  ++c.pos;
  return true;
}

bool peek(Cursor& c, char ch) {
  c.ws();
  return c.pos < c.text.size() && c.text[c.pos] == ch;
}

// Reads an array of objects into records. `member` gets the cursor just behind the colon and must
// consume exactly one value; `keep` decides whether the finished record goes into `out`. False
// means broken syntax, while a record that is merely incomplete is dropped quietly.
template <typename Rec, typename Member, typename Keep>
bool read_array(Cursor& c, std::vector<Rec>* out, Member member, Keep keep) {
  if (!expect(c, '[')) return false;
  if (peek(c, ']')) {
    ++c.pos;
    return true;
  }
  for (;;) {
    Rec r;
    if (!expect(c, '{')) return false;
    if (peek(c, '}')) {
      ++c.pos;  // an empty object is dropped
    } else {
      for (;;) {
        std::string key;
        if (!c.str(&key) || !expect(c, ':')) return false;
        if (!member(c, key, r)) return false;
        if (peek(c, ',')) {
          ++c.pos;
          continue;
        }
        if (!expect(c, '}')) return false;
        break;
      }
      // Asked only once the object is closed, since its members may come in any order.
      if (keep(r)) out->push_back(std::move(r));
    }
    if (peek(c, ',')) {
      ++c.pos;
      continue;
    }
    return expect(c, ']');
  }
}

// Fills the lists straight from the text and may have added records before it returns false, so
// load_library hands it local lists. An empty object is a valid library without models.
bool parse_library(std::string_view text, std::vector<Model>* models,
                   std::vector<Preset>* presets) {
  Cursor c{text, 0};
  if (!expect(c, '{')) return false;
  if (peek(c, '}')) return true;
  for (;;) {
    std::string key;
    if (!c.str(&key) || !expect(c, ':')) return false;
    if (key == "models") {
      // A "models" or "presets" value that is not an array makes the library invalid.
      if (!peek(c, '[')) return false;
      if (!read_array(c, models, model_member,
                      [](const Model& m) { return !m.id.empty() && !m.file.empty() && !m.vocab.empty(); }))
        return false;
    } else if (key == "presets") {
      if (!peek(c, '[')) return false;
      if (!read_array(c, presets, preset_member,
                      [](const Preset& p) { return !p.a.empty() && !p.b.empty(); }))
        return false;
    } else if (!c.skip()) {
      return false;
    }
    if (peek(c, ',')) {
      ++c.pos;
      continue;
    }
    return expect(c, '}');
  }
}

}  // namespace

void load_library(const Paths& p, std::vector<Model>* models, std::vector<Preset>* presets,
                  std::string* error) {
  std::string text;
  // The file in the user's folder is a fallback for a library_file that is unset or cannot be
  // read. One that can be read but does not parse is an error, without a second try.
  if (p.library_file.empty() || !read_file(p.library_file, &text)) {
    if (!read_file(path_of(p, "library.json"), &text)) {
      *error = "library_missing";
      return;
    }
  }
  std::vector<Model> ms;
  std::vector<Preset> ps;
  if (!parse_library(text, &ms, &ps)) {
    *error = "library_invalid";
    return;
  }
  std::vector<Model> kept;
  for (auto& m : ms) {
    // The names are joined to folder paths and later deleted by remove_json, so each must be a
    // bare file name that cannot lead out of its folder.
    bool ok = plain_name(m.file) && plain_name(m.vocab) &&
              (m.vocab_remote.empty() || plain_name(m.vocab_remote));
    // A model asking for any capability other than "diff_attn" is left out; an empty list asks for
    // nothing.
    for (const auto& r : m.requirements) ok = ok && r == "diff_attn";
    if (ok) kept.push_back(std::move(m));
  }
  // A preset is offered only if both its models survived the checks above: with x kept and y
  // dropped, a preset of x and y disappears too.
  for (auto& pr : ps) {
    bool a = false, b = false;
    for (const auto& m : kept) {
      a = a || m.id == pr.a;
      b = b || m.id == pr.b;
    }
    if (a && b) presets->push_back(std::move(pr));
  }
  for (auto& m : kept) models->push_back(std::move(m));
}

// ---- location and listing ------------------------------------------------------------------

namespace {

// 0 stands for "no size known". Infinity is caught here because to_u64 would saturate and demand
// an impossible size.
uint64_t want_size(double v) { return std::isfinite(v) ? models::to_u64(v) : 0; }

// The last path component must match exactly; with a trailing slash that component is empty and
// the answer is false.
bool last_is_models_dir(const std::string& d) {
  return !d.empty() && fs::path(d).filename() == ".zavo-models";
}

// selection_text puts paths between double quotes without escaping them, so a quote, a backslash
// or a control byte would break the line. Bytes from 0x80 up pass, which lets UTF-8 names through.
bool unsafe_path(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == '"' || c == '\\') return true;
  return false;
}

}  // namespace

// Finds the model and the vocabulary in the library's own folder or the search folders.
// `available` needs both. A path that was not found is replaced by the place in the library folder
// where the file would belong, so the result always has two paths, and only `available` tells
// whether they exist.
Resolved resolve(const Paths& p, const Model& m) {
  std::vector<std::string> search;
  if (!p.models_dir.empty()) search.push_back(p.models_dir);
  const bool catalog_dir = last_is_models_dir(p.models_dir);
  // The catalog's folder keeps models one level down as well, so its visible subfolders are
  // searched, and the user's folder after them. Any other models folder is searched alone.
  if (catalog_dir) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(p.models_dir), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code ec2;
      if (name.empty() || name[0] == '.' || !fs::is_directory(it->path(), ec2)) continue;
      search.push_back(it->path().string());
    }
    search.push_back(p.user_dir);
  }
  const std::string cache = path_of(p, ".asset_hashes");
  const std::string lib = lib_dir(p);
  Resolved r;
  r.model_path = assets::locate({m.file, m.sha256, want_size(m.size), false}, lib, search, cache);
  // A file of the right size that is not a model does not make the model available.
  if (!r.model_path.empty() && !models::looks_like_gguf(r.model_path)) r.model_path.clear();
  if (catalog_dir && !r.model_path.empty()) {
    const std::string parent = fs::path(r.model_path).parent_path().string();
    // Moves the folder that held the model to the front, so that a vocabulary beside the model is
    // preferred to one of the same name elsewhere. Index 0 is already in front.
    for (size_t i = 1; i < search.size(); ++i) {
      if (search[i] == parent) {
        std::string d = search[i];
        search.erase(search.begin() + static_cast<long>(i));
        search.insert(search.begin(), d);
        break;
      }
    }
  }
  r.vocab_path =
      assets::locate({m.vocab, m.vocab_sha256, want_size(m.vocab_size), true}, lib, search, cache);
  r.available = !r.model_path.empty() && !r.vocab_path.empty();
  if (r.model_path.empty()) r.model_path = path_of(p, m.file);
  if (r.vocab_path.empty()) r.vocab_path = path_of(p, m.vocab);
  if (r.available) {
    std::error_code ec;
    // `owned` tells whether the model file lies in the library's own folder. remove_json relies on
    // it, for it deletes only there.
    r.owned = fs::is_regular_file(fs::path(path_of(p, m.file)), ec);
  }
  return r;
}

// Shortens a title for the picker: "Zavo-Lumeric-Base" with the note "fast (v2)" gives "Base"
// followed by "fast" in full-width brackets. The note is cut at its first bracket and trailing
// blanks are trimmed; an empty rest adds no brackets. Titles without the prefix, or with nothing
// behind it, stay as they are.
std::string picker_title(const std::string& title, const std::string& note) {
  static const std::string kPrefix = "Zavo-Lumeric-";
  if (title.size() <= kPrefix.size() || title.compare(0, kPrefix.size(), kPrefix) != 0) return title;
  const std::string rest = title.substr(kPrefix.size());
  size_t cut = note.find('(');
  size_t wide = note.find("\xEF\xBC\x88");  // （
  // npos is the largest size_t, so the minimum picks the bracket that exists, or npos if there is
  // neither.
  cut = std::min(cut, wide);
  std::string n = cut == std::string::npos ? note : note.substr(0, cut);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
  if (n.empty()) return rest;
  return rest + "\xEF\xBC\x88" + n + "\xEF\xBC\x89";
}

// Returns 0 even if the library could not be loaded: the lists are then empty and an "error"
// member names the reason. Each call resolves every model on disk again, so `available` reflects
// the present files.
int library_json(const Paths& p, std::string* out) {
  std::vector<Model> ms;
  std::vector<Preset> ps;
  std::string error;
  load_library(p, &ms, &ps, &error);
  auto nonneg = [](double v) { return std::isnan(v) ? 0.0 : std::max(v, 0.0); };
  std::string o = "{\"dir\":" + json::quote(lib_dir(p)) + ",\"capabilities\":[\"diff_attn\"],\"models\":[";
  for (size_t i = 0; i < ms.size(); ++i) {
    const Model& m = ms[i];
    const Resolved r = resolve(p, m);
    const std::string title = m.title.empty() ? m.id : m.title;
    if (i) o += ',';
    o += "{\"id\":" + json::quote(m.id) + ",\"title\":" + json::quote(title) +
         ",\"note\":" + json::quote(m.note) +
         ",\"role\":" + (m.role == "expert" ? "\"expert\"" : "\"generalist\"") +
         ",\"file\":" + json::quote(m.file) + ",\"vocab\":" + json::quote(m.vocab) +
         ",\"model_path\":" + json::quote(r.model_path) +
         ",\"vocab_path\":" + json::quote(r.vocab_path) + ",\"repo\":" + json::quote(m.repo) +
         ",\"revision\":" + json::quote(m.revision) + ",\"sha256\":" + json::quote(m.sha256) +
         ",\"size\":" + json::number(nonneg(m.size)) +
         ",\"vocab_remote\":" +
         json::quote(m.vocab_remote.empty() ? m.file + ".vocab.txt" : m.vocab_remote) +
         ",\"vocab_sha256\":" + json::quote(m.vocab_sha256) +
         ",\"vocab_size\":" + json::number(nonneg(m.vocab_size)) +
         ",\"available\":" + (r.available ? "true" : "false") +
         ",\"owned\":" + (r.owned ? "true" : "false") +
         ",\"picker_title\":" + json::quote(picker_title(title, m.note)) + "}";
  }
  o += "],\"presets\":[";
  for (size_t i = 0; i < ps.size(); ++i) {
    const Preset& pr = ps[i];
    if (i) o += ',';
    o += "{\"title\":" + json::quote(pr.title) +
         ",\"name\":" + json::quote(pr.name.empty() ? pr.title : pr.name) +
         ",\"a\":" + json::quote(pr.a) + ",\"b\":" + json::quote(pr.b) +
         ",\"weight_a\":" + json::number(pr.weight_a) + ",\"id\":" + json::quote(pr.id) + "}";
  }
  o += "]";
  if (!error.empty()) o += ",\"error\":" + json::quote(error);
  o += "}";
  *out = std::move(o);
  return 0;
}

// ---- combination settings file -------------------------------------------------------------

static const char kHeader[] =
    "# 由 Zavo 设置页生成：模型库里的模型（Quarne 组合推理，或单独使用一个模型库里的模型）。请在设置页里修改。\n"
    "# enabled 为 false 或删除本文件时，输入法回到“模型”页选中的单个模型。mode 为 single 时只用 model_s。\n"
    "patch:\n";

static bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// A missing or unreadable file gives an empty selection, which means disabled. Keys outside
// "lumeric/" are dropped here, so a later write_selection of the result does not contain them.
Selection read_selection(const std::string& user_dir) {
  Selection sel;
  std::string text;
  if (!read_file((fs::path(user_dir) / "zavo_lumeric.yaml").string(), &text)) return sel;
  for (auto& [k, v] : logic::RuntimeOverrides::parse_patch_yaml(text))
    if (starts_with(k, "lumeric/")) sel.emplace(k, v);
  return sel;
}

static std::string get(const Selection& s, const std::string& k, const std::string& def = {}) {
  auto it = s.find(k);
  return it == s.end() ? def : it->second;
}

// Only "1" and "true" enable the selection; no slots means it is off. Any mode but "single", even
// an absent one, means the pair.
std::vector<char> active_slots(const Selection& sel) {
  auto it = sel.find("lumeric/enabled");
  if (it == sel.end() || (it->second != "1" && it->second != "true")) return {};
  if (get(sel, "lumeric/mode") == "single") return {'s'};
  return {'a', 'b'};
}

// Replaces the first "%" by the slot letter: "lumeric/model_%_size" and 'b' give
// "lumeric/model_b_size". The template must contain a "%".
static std::string slot_key(const char* tmpl, char slot) {
  std::string k = tmpl;
  k[k.find('%')] = slot;
  return k;
}

// Records what the slot's files should look like, for selection_ready to check later. A value the
// library does not give erases its key, so that nothing expected of the slot's former model is
// held against the new one.
void record_expect(Selection& sel, char slot, const Model& m) {
  auto put = [&](const std::string& k, const std::string& v, bool keep) {
    if (keep) sel[k] = v;
    else sel.erase(k);
  };
  const uint64_t ms = want_size(m.size), vs = want_size(m.vocab_size);
  put(slot_key("lumeric/model_%_size", slot), std::to_string(ms), ms != 0);
  put(slot_key("lumeric/vocab_%_size", slot), std::to_string(vs), vs != 0);
  std::string h = m.vocab_sha256;
  // The digest is stored in lower case and only if it has 64 characters, the length of a SHA-256
  // in hex.
  for (char& c : h)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  put(slot_key("lumeric/vocab_%_sha256", slot), h, h.size() == 64);
}

std::string selection_text(const Selection& sel) {
  std::string o = kHeader;
  for (const auto& [k, v] : sel) {
    // The size and digest keys share these prefixes and are therefore quoted too; mode, weight and
    // schedule are written bare.
    const bool quoted = starts_with(k, "lumeric/id_") || starts_with(k, "lumeric/model_") ||
                        starts_with(k, "lumeric/vocab_");
    // Such an entry is left out, since the quoted form has no escapes to carry it.
    if (quoted && unsafe_path(v)) continue;
    const std::string value = quoted ? "\"" + v + "\"" : v;
    // A key written by hand may hold a quote, "#", blanks or control bytes: it is written in
    // the first form that reads back as the same entry (double quotes, single quotes, bare);
    // one that no form carries is left out rather than written as something else.
    for (const std::string& key : {"\"" + k + "\"", "'" + k + "'", k}) {
      const std::string line = "  " + key + ": " + value + "\n";
      const auto back = logic::RuntimeOverrides::parse_patch_yaml("patch:\n" + line);
      if (back.size() == 1 && back.begin()->first == k && back.begin()->second == v) {
        o += line;
        break;
      }
    }
  }
  return o;
}

// Replaces the whole file with the entries of sel, in one step. 0 is success and 5 a failed write.
int write_selection(const std::string& user_dir, const Selection& sel) {
  const std::string path = (fs::path(user_dir) / "zavo_lumeric.yaml").string();
  return models::atomic_write_text(path, selection_text(sel)) ? 0 : 5;
}

// ---- readiness -----------------------------------------------------------------------------

static bool slot_ready(const std::string& path, const std::string& size_text,
                       const std::string& sha, const std::string& cache, bool model) {
  if (path.empty()) return false;
  fs::path p(path);
  // A bare file name has no parent, so the current folder is searched.
  std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  uint64_t size = 0;
  // strtoull would accept a sign and turn "-1" into a huge size. Text that does not start with a
  // digit leaves 0, no known size.
  if (!size_text.empty() && size_text[0] >= '0' && size_text[0] <= '9')
    size = std::strtoull(size_text.c_str(), nullptr, 10);
  // The search list is empty: the file has to be at the saved path itself, not in some other
  // folder.
  const std::string found =
      assets::locate({p.filename().string(), sha, size, !sha.empty()}, folder, {}, cache);
  return !found.empty() && (!model || models::looks_like_gguf(found));
}

// True only if every slot in use has both its files. For the pair that means four files; one
// missing vocabulary makes the whole selection not ready.
bool selection_ready(const std::string& user_dir, const Selection& sel) {
  const auto slots = active_slots(sel);
  if (slots.empty()) return false;
  const std::string cache = (fs::path(user_dir) / "lumeric" / ".asset_hashes").string();
  for (char s : slots) {
    // No digest is passed for the model, as none is kept in the selection; its size and the GGUF
    // magic are what is checked. The vocabulary is checked against its digest where one is
    // recorded.
    const std::string l(1, s);
    if (!slot_ready(get(sel, "lumeric/model_" + l), get(sel, slot_key("lumeric/model_%_size", s)),
                    "", cache, true))
      return false;
    if (!slot_ready(get(sel, "lumeric/vocab_" + l), get(sel, slot_key("lumeric/vocab_%_size", s)),
                    get(sel, slot_key("lumeric/vocab_%_sha256", s)), cache, false))
      return false;
  }
  return true;
}

bool load_ready(const std::string& user_dir) {
  return selection_ready(user_dir, read_selection(user_dir));
}

// Judges settings the caller already holds instead of the saved file. The keys must be the full
// names, such as "lumeric/enabled".
bool load_ready(const std::string& user_dir,
                const std::unordered_map<std::string, std::string>& values) {
  Selection sel(values.begin(), values.end());
  return selection_ready(user_dir, sel);
}

// ---- reading -------------------------------------------------------------------------------

// The C library's atoi, without its locale: blanks, a sign, digits.
static long long atoi_prefix(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long long v = 0;
  // Stopping once v reaches 10^12 keeps the multiplication from overflowing however many digits
  // follow; the caller clamps the value before it is used for loading.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 1000000000000LL; ++i)
    v = v * 10 + (s[i] - '0');
  return neg ? -v : v;
}

// Reports the saved choice as it stands, then what can be loaded from it. `load` is null when the
// selection is off or a file fails its check. Nothing is written to disk.
int read_json(const Paths& p, std::string* out) {
  Selection sel = read_selection(p.user_dir);
  const std::string en = get(sel, "lumeric/enabled", "false");
  const bool enabled = en == "true" || en == "1";
  double w = models::parse_double_prefix(get(sel, "lumeric/weight_a", "0.5"));
  // Text such as "nan" would otherwise end up as a number in the JSON.
  if (!std::isfinite(w)) w = 0.5;
  const long long schedule = atoi_prefix(get(sel, "lumeric/schedule", "1"));
  const bool single = get(sel, "lumeric/mode", "fused") == "single";
  std::vector<Model> ms;
  std::vector<Preset> ps;
  std::string error;
  load_library(p, &ms, &ps, &error);
  const std::string id_a = get(sel, "lumeric/id_a"), id_b = get(sel, "lumeric/id_b");
  std::string preset;
  for (const auto& pr : ps) {
    // The weight is compared with a tolerance because it is saved with four decimals: a preset of
    // 1/3 is stored as 0.3333, which still matches. The first preset that fits gives the name.
    if (pr.a == id_a && pr.b == id_b && std::fabs(pr.weight_a - w) < 0.005) {
      preset = pr.name.empty() ? pr.title : pr.name;
      break;
    }
  }
  std::string o = std::string("{\"enabled\":") + (enabled ? "true" : "false") +
                  ",\"id_a\":" + json::quote(id_a) + ",\"id_b\":" + json::quote(id_b) +
                  ",\"weight_a\":" + json::number(w) + ",\"schedule\":" + std::to_string(schedule) +
                  ",\"model_a\":" + json::quote(get(sel, "lumeric/model_a")) +
                  ",\"model_b\":" + json::quote(get(sel, "lumeric/model_b")) +
                  ",\"mode\":" + (single ? "\"single\"" : "\"fused\"") +
                  ",\"id_single\":" + json::quote(get(sel, "lumeric/id_s")) +
                  ",\"model_single\":" + json::quote(get(sel, "lumeric/model_s")) +
                  ",\"preset\":" + json::quote(preset);
  // Files written before the checksum keys existed get their expectations from the library.
  for (char s : active_slots(sel)) {
    if (sel.count(slot_key("lumeric/vocab_%_sha256", s))) continue;
    const std::string id = get(sel, std::string("lumeric/id_") + s);
    for (const auto& m : ms)
      if (m.id == id) record_expect(sel, s, m);
  }
  if (selection_ready(p.user_dir, sel)) {
    o += ",\"load\":{\"fused\":";
    o += single ? "false" : "true";
    o += ",\"model\":" + json::quote(get(sel, single ? "lumeric/model_s" : "lumeric/model_a"));
    o += ",\"vocab\":" + json::quote(get(sel, single ? "lumeric/vocab_s" : "lumeric/vocab_a"));
    if (!single) {
      o += ",\"model_b\":" + json::quote(get(sel, "lumeric/model_b"));
      o += ",\"vocab_b\":" + json::quote(get(sel, "lumeric/vocab_b"));
      // The member above shows the weight as saved, while the one to load is forced into range: a
      // hand-written 1.7 is shown as 1.7 but loaded as 1.
      o += ",\"weight_a\":" + json::number(std::clamp(w, 0.0, 1.0));
      o += ",\"schedule\":" + std::to_string(std::clamp(schedule, 0LL, 2LL));
    }
    o += "}";
  } else {
    o += ",\"load\":null";
  }
  std::string status;
  // The status text is inserted as it is, not rebuilt. Trailing line ends go first so that the
  // closing brace can be tested as the last byte.
  if (read_file((fs::path(p.user_dir) / "zavo_lumeric_status.json").string(), &status)) {
    while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
    json::Object obj;
    // Only an object the reader accepts goes in: anything else would break the document.
    if (!status.empty() && status.front() == '{' && status.back() == '}' &&
        json::parse_flat_object(status, &obj, nullptr))
      o += ",\"status\":" + status;
  }
  o += "}";
  *out = std::move(o);
  return 0;
}

// ---- writing -------------------------------------------------------------------------------

std::string fixed4(double v) {
  // Working on an integer keeps the decimal point a "." in every locale. 0.0312 becomes 312, split
  // into 0 and "312", padded to "0312", giving "0.0312".
  const double scaled = std::round(v * 10000.0);  // half away from zero
  long long n = static_cast<long long>(scaled);
  // The sign is kept apart, because for -0.25 the whole part is 0 and would lose it.
  const bool neg = n < 0;
  if (neg) n = -n;
  std::string frac = std::to_string(n % 10000);
  frac.insert(0, 4 - frac.size(), '0');
  return (neg ? "-" : "") + std::to_string(n / 10000) + "." + frac;
}

namespace {

const Model* find_first(const std::vector<Model>& ms, const std::string& id) {
  for (const auto& m : ms)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace

// Applies a flat JSON object of changes to the saved selection. Status 6 means a refused request,
// with an error object that maps each member to its message, or "_" if the text did not parse; 5
// means a failed write. Members not named keep their saved values.
int write_json(const Paths& p, const std::string& text, std::string* error) {
  json::Object members;
  std::string perr;
  if (!json::parse_flat_object(text, &members, &perr)) {
    if (error) *error = "{\"_\":" + json::quote(perr) + "}";
    return 6;
  }
  Selection sel = read_selection(p.user_dir);
  std::vector<Model> ms;
  std::vector<Preset> ps;
  std::string lerr;
  load_library(p, &ms, &ps, &lerr);
  // Before the changes are applied, the slots already chosen are looked up again, so files that
  // have moved get their new paths. If a model cannot be found now, its old paths stay.
  for (char s : {'a', 'b', 's'}) {
    const std::string l(1, s);
    auto it = sel.find("lumeric/id_" + l);
    if (it == sel.end()) continue;
    const std::string id = it->second;
    for (const auto& m : ms) {
      if (m.id != id) continue;
      const Resolved r = resolve(p, m);
      if (r.available && !unsafe_path(r.model_path) && !unsafe_path(r.vocab_path)) {
        sel["lumeric/model_" + l] = r.model_path;
        sel["lumeric/vocab_" + l] = r.vocab_path;
      }
      // Renewed even if the files were not found, so the expectations follow the current library.
      record_expect(sel, s, m);
    }
  }
  // Every member is looked at even after an error, so that all problems are reported at once.
  std::map<std::string, std::string> errors;
  for (const auto& [name, v] : members) {
    if (name == "enabled") {
      if (v.kind == 1) sel["lumeric/enabled"] = v.boolean ? "true" : "false";
      else errors[name] = "需要 true 或 false";
    } else if (name == "weight_a") {
      if (v.kind == 2 && std::isfinite(v.number) && v.number >= 0 && v.number <= 1)
        sel["lumeric/weight_a"] = fixed4(v.number);
      else errors[name] = "需要 0 到 1 之间的数";
    } else if (name == "schedule") {
      // Comparing with floor refuses fractions such as 1.5; the range test already refuses NaN and
      // infinity.
      if (v.kind == 2 && v.number >= 0 && v.number <= 2 && v.number == std::floor(v.number))
        sel["lumeric/schedule"] = std::to_string(static_cast<int>(v.number));
      else errors[name] = "需要 0、1 或 2";
    } else if (name == "mode") {
      if (v.kind == 3 && (v.text == "fused" || v.text == "single")) sel["lumeric/mode"] = v.text;
      else errors[name] = "需要 fused 或 single";
    } else if (name == "id_a" || name == "id_b" || name == "id_single") {
      if (v.kind != 3) {
        errors[name] = "需要模型 id";
        continue;
      }
      const char s = name == "id_a" ? 'a' : name == "id_b" ? 'b' : 's';
      const std::string l(1, s);
      // An empty id clears the single slot with all six of its keys. For a and b an empty id is an
      // error, since no model in the library has one.
      if (s == 's' && v.text.empty()) {
        for (const char* k : {"lumeric/id_s", "lumeric/model_s", "lumeric/vocab_s"}) sel.erase(k);
        for (const char* t : {"lumeric/model_%_size", "lumeric/vocab_%_size", "lumeric/vocab_%_sha256"})
          sel.erase(slot_key(t, 's'));
        continue;
      }
      const Model* m = find_first(ms, v.text);
      if (!m) {
        errors[name] = "模型库里没有这个模型";
        continue;
      }
      const Resolved r = resolve(p, *m);
      // A model can be chosen only when both its files are present, so a new choice never points
      // at a mere placeholder path.
      if (!r.available) {
        errors[name] = "模型文件或词表还没下载";
      } else if (unsafe_path(r.model_path) || unsafe_path(r.vocab_path)) {
        errors[name] = "路径含有不支持的字符";
      } else {
        sel["lumeric/id_" + l] = m->id;
        sel["lumeric/model_" + l] = r.model_path;
        sel["lumeric/vocab_" + l] = r.vocab_path;
        record_expect(sel, s, *m);
      }
    } else {
      errors[name] = "未知的设置项";
    }
  }
  // One error refuses the whole request: the accepted members changed only the copy in memory, and
  // the file stays as it was.
  if (!errors.empty()) {
    if (error) {
      std::string o = "{";
      bool first = true;
      for (const auto& [k, msg] : errors) {
        if (!first) o += ',';
        first = false;
        o += json::quote(k) + ":" + json::quote(msg);
      }
      *error = o + "}";
    }
    return 6;
  }
  return write_selection(p.user_dir, sel);
}

// ---- removing ------------------------------------------------------------------------------

int remove_json(const Paths& p, const std::string& id, std::string* error) {
  auto fail = [&](const char* msg, int code) {
    if (error) *error = "{\"_\":" + json::quote(msg) + "}";
    return code;
  };
  std::vector<Model> ms;
  std::vector<Preset> ps;
  std::string lerr;
  load_library(p, &ms, &ps, &lerr);
  // Points into ms, which must not change from here on.
  const Model* model = nullptr;
  for (const auto& m : ms)
    if (m.id == id) model = &m;  // the last one
  if (!model) return fail("模型库里没有这个模型", 4);
  const Selection sel = read_selection(p.user_dir);
  // Only slots in use block the removal; a model remembered by a disabled selection, or by the
  // mode not in force, can be deleted.
  for (char s : active_slots(sel))
    if (get(sel, std::string("lumeric/id_") + s) == id)
      return fail("正在使用这个模型。请先切换到其他模型，再删除。", 6);
  const Resolved r = resolve(p, *model);
  // The files were found, but the model lies outside the library's folder. Deleting here would
  // miss it, so the user is sent to the page that manages it.
  if (r.available && !r.owned)
    return fail("这个模型与“模型”页共用同一个文件，请在“模型”页里删除。", 6);
  std::error_code ec;
  const fs::path mf(path_of(p, model->file));
  // The status of the name itself is asked for, so a dangling link is found and removed as well. A
  // file that is already gone is no error.
  if (fs::exists(fs::symlink_status(mf, ec))) {
    if (!fs::remove(mf, ec) || ec) return fail("模型文件正被占用，稍后再试。", 5);
  }
  // Another model of the library names the same vocabulary, so it stays. This goes by the library
  // alone, whether or not that other model is installed.
  for (const auto& m : ms)
    if (m.id != id && m.vocab == model->vocab) return 0;
  const fs::path vf(path_of(p, model->vocab));
  if (fs::exists(fs::symlink_status(vf, ec))) {
    if (!fs::remove(vf, ec) || ec) return fail("词表文件正被占用，稍后再试。", 5);
  }
  return 0;
}

// Tells whether a slot in use points at this file; the catalog's remove asks this before deleting.
// fs::equivalent compares the files and not the spelling, so another path or a link to the same
// file counts. If the comparison fails, as when neither file exists, the slot is taken as not
// pointing there.
bool references(const std::string& user_dir, const std::string& path) {
  const Selection sel = read_selection(user_dir);
  if (path.empty()) return false;
  for (char s : active_slots(sel)) {
    for (const char* k : {"lumeric/model_", "lumeric/vocab_"}) {
      const std::string v = get(sel, k + std::string(1, s));
      if (v.empty()) continue;
      std::error_code ec;
      if (fs::equivalent(fs::path(v), fs::path(path), ec) && !ec) return true;
    }
  }
  return false;
}

}  // namespace zavo::input::lumeric
