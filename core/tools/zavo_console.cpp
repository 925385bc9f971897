// zavo-console: types keys into a core through the C interface and prints what comes back.
//
//   zavo-console [--shared DIR] [--user DIR] [--schema ID] [--keys KEYS] [--json]
//                [--config ID [KEY]] [--schemas] [--model M --vocab V] [--context TEXT]
//                [--ai-status] [--diag]
//                [--swap TEXT POS] [--deleted [QUERY]] [--restore DICT RAWCODE TEXT] [--help]
//
// --model and --vocab patch the schema's model settings in the user folder and deploy again.
// --ai-status, --diag, --swap, --deleted and --restore run after the keys, if any.
//
// KEYS: letters and symbols as themselves; names in braces for other keys ({space},
// {Return}, {BackSpace}, {Escape}, {1}..{9}, {Page_Down}, {Control+grave}, ...).
// Without --keys, every line of standard input is one KEYS string.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/replace_file.h"
#include "platform/sys/thread_waits.h"
#include "zavo_core.h"

namespace {

// Turns command-line options and KEYS strings into calls on the core's C interface and prints what
// the core answers. main waits for the first deployment, then either answers a configuration or
// schema query and exits, or opens a session, types the keys and runs the remaining queries. Key
// text goes through parse_keys, parse_named and code_of before type_keys sends any of it. One
// Console object is shared with the core's event callback, which reports the progress of a
// deployment while main waits. Snapshots and strings handed out by the core go back through its
// own release functions.
struct Key {
  int code;
  int mask;
  // The name as typed, such as Control+grave; it only labels output and error lines.
  std::string name;
};

struct Named {
  const char* name;
  int code;
};

// X11 keysyms. Symbols have their ASCII code as keysym, so their entries only give them a name.
// Prior and Next are second names for Page_Up and Page_Down. code_of compares names exactly, so
// case matters.
const Named kNames[] = {
    {"space", 0x20},        {"Return", 0xff0d},      {"BackSpace", 0xff08},
    {"Escape", 0xff1b},     {"Tab", 0xff09},         {"Delete", 0xffff},
    {"Home", 0xff50},       {"Left", 0xff51},        {"Up", 0xff52},
    {"Right", 0xff53},      {"Down", 0xff54},        {"Page_Up", 0xff55},
    {"Prior", 0xff55},      {"Page_Down", 0xff56},   {"Next", 0xff56},
    {"End", 0xff57},        {"KP_Enter", 0xff8d},    {"Shift_L", 0xffe1},
    {"Shift_R", 0xffe2},    {"Control_L", 0xffe3},   {"Control_R", 0xffe4},
    {"Caps_Lock", 0xffe5},  {"Alt_L", 0xffe9},       {"Alt_R", 0xffea},
    {"Super_L", 0xffeb},    {"Super_R", 0xffec},     {"exclam", '!'},
    {"quotedbl", '"'},      {"numbersign", '#'},     {"dollar", '$'},
    {"percent", '%'},       {"ampersand", '&'},      {"apostrophe", '\''},
    {"parenleft", '('},     {"parenright", ')'},     {"asterisk", '*'},
    {"plus", '+'},          {"comma", ','},          {"minus", '-'},
    {"period", '.'},        {"slash", '/'},          {"colon", ':'},
    {"semicolon", ';'},     {"less", '<'},           {"equal", '='},
    {"greater", '>'},       {"question", '?'},       {"at", '@'},
    {"bracketleft", '['},   {"backslash", '\\'},     {"bracketright", ']'},
    {"asciicircum", '^'},   {"underscore", '_'},     {"grave", '`'},
    {"braceleft", '{'},     {"bar", '|'},            {"braceright", '}'},
    {"asciitilde", '~'},
};

struct Modifier {
  const char* name;
  int mask;
};
// The bits are librime's modifier masks. {Release+a} becomes code 0x61 with mask 1 << 30, the key
// going up instead of down.
const Modifier kModifiers[] = {{"Shift", 1 << 0},   {"Lock", 1 << 1},     {"Control", 1 << 2},
                               {"Alt", 1 << 3},     {"Super", 1 << 26},   {"Hyper", 1 << 27},
                               {"Meta", 1 << 28},   {"Release", 1 << 30}};

// Tries a single character, the name table, a hexadecimal keysym and a function key, in that
// order. Nothing is returned when none of them fits, which parse_keys reports as an unknown name.
std::optional<int> code_of(const std::string& name) {
  // The range takes in the space, so { } and {space} both give 0x20. A lone F is the letter and
  // never reaches the function key test.
  if (name.size() == 1 && static_cast<unsigned char>(name[0]) >= 0x20 &&
      static_cast<unsigned char>(name[0]) < 0x7f)
    return static_cast<unsigned char>(name[0]);
  for (const auto& n : kNames)
    if (name == n.name) return n.code;
  char* end = nullptr;
  if (name.size() > 2 && name[0] == '0' && name[1] == 'x') {
    const long code = std::strtol(name.c_str() + 2, &end, 16);
    // strtol stops at the first character that is not a digit, so `end` must have reached the
    // terminator: 0xff0d passes, 0xfg does not. An overflowing number comes back as LONG_MAX and
    // fails the upper bound.
    if (*end == '\0' && code > 0 && code <= 0xffffff) return static_cast<int>(code);
    return std::nullopt;
  }
  // F1..F35 follow one another in librime's key table.
  if (name.size() > 1 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    const long n = std::strtol(name.c_str() + 1, &end, 10);
    // F5 gives 0xffbe + 5 - 1 = 0xffc2. F36 and F1x fall through to the refusal below, and F05 is
    // already stopped by the test on the first digit.
    if (*end == '\0' && n >= 1 && n <= 35) return 0xffbe + static_cast<int>(n) - 1;
  }
  return std::nullopt;
}

// Parses "Control+Shift+x" style names.
std::optional<Key> parse_named(const std::string& text) {
  int mask = 0;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    // A '+' at the very end is the key, not a separator. In Control++ the first '+' splits off
    // Control; the second is the last character, so the loop stops and leaves "+" for code_of.
    if (plus == std::string::npos || plus + 1 >= text.size()) break;
    const std::string part = text.substr(start, plus - start);
    bool known = false;
    for (const auto& m : kModifiers)
      if (part == m.name) {
        // Masks are ORed, so order and repetition do not matter: Control+Shift gives 4 | 1 = 5.
        mask |= m.mask;
        known = true;
      }
    // Everything before the last separator has to be a modifier. One unknown part refuses the
    // whole name, so the key is not sent with fewer modifiers than asked for.
    if (!known) return std::nullopt;
    start = plus + 1;
  }
  auto code = code_of(text.substr(start));
  if (!code) return std::nullopt;
  return Key{*code, mask, text};
}

// Appends to `out` as it reads, so after a failure `out` still holds the keys before the bad spot;
// type_keys drops them. Offsets in the messages count bytes from 0. "ni{space}" gives the codes
// 0x6e, 0x69 and 0x20.
bool parse_keys(const std::string& text, std::vector<Key>& out, std::string& error) {
  const auto at = [](size_t i) { return " at offset " + std::to_string(i); };
  for (size_t i = 0; i < text.size();) {
    // Unsigned, so that bytes from 0x80 up reach the non-ASCII branch; as negative values they
    // would pass for control characters.
    const unsigned char c = text[i];
    if (c == '{') {
      // The name ends at the first '}' after the brace. {{} therefore types '{', while {}} is
      // refused as an empty name; '}' can be typed as {braceright} or as a bare character.
      const size_t close = text.find('}', i + 1);
      if (close == std::string::npos) {
        error = "unterminated key name" + at(i) + " (a name ends with '}'; type {braceleft} for '{')";
        return false;
      }
      if (close == i + 1) {
        error = "empty key name {}" + at(i) + " (type {braceleft}{braceright} for the two keys)";
        return false;
      }
      const std::string name = text.substr(i + 1, close - i - 1);
      auto key = parse_named(name);
      if (!key) {
        error = "unknown key name {" + name + "}" + at(i) + " (see --help)";
        return false;
      }
      out.push_back(*key);
      i = close + 1;
    } else if (c >= 0x20 && c < 0x7f) {
      // A literal space is in this range too and types the same key as {space}.
      out.push_back(Key{c, 0, std::string(1, static_cast<char>(c))});
      ++i;
    } else if (c == '\n' || c == '\r') {
      // std::getline removes only '\n', so the '\r' of a line from a CRLF file ends up here and
      // types nothing.
      ++i;
    } else if (c == '\t') {
      // Tested ahead of the general control range, so that the message can name {Tab}.
      error = "a tab character" + at(i) + " (type {Tab} for the Tab key)";
      return false;
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", c);
      error = std::string("control character ") + hex + at(i) + " (type keys by {name}; see --help)";
      return false;
    } else {
      error = "a non-ASCII byte" + at(i) +
              " (keys are typed as ASCII letters and symbols, others as {name}; see --help)";
      return false;
    }
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at p (1 to 4), 0 when malformed.
size_t utf8_seq(const unsigned char* p) {
  if (p[0] < 0x80) return 1;
  int extra;
  uint32_t cp, min;
  // C0 and C1 could only start overlong forms, and F5 and above would lie past U+10FFFF, so none
  // of them is a lead byte. `min` is the smallest code point that needs this length.
  if (p[0] >= 0xC2 && p[0] <= 0xDF) extra = 1, cp = p[0] & 0x1F, min = 0x80;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF) extra = 2, cp = p[0] & 0x0F, min = 0x800;
  else if (p[0] >= 0xF0 && p[0] <= 0xF4) extra = 3, cp = p[0] & 0x07, min = 0x10000;
  else return 0;
  for (int k = 1; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;  // also stops at the terminating NUL
    // Each continuation byte adds six bits. For E4 BD A0, cp goes from 0x4 to 0x13D to 0x4F60.
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  // Refuses what has the right shape but is not UTF-8: E0 80 80 decodes to 0, below its minimum of
  // 0x800, and ED A0 80 decodes to the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return static_cast<size_t>(extra) + 1;
}

std::string quote(const char* s) {
  // The bare JSON word, so that a missing text can be told from an empty one.
  if (!s) return "null";
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    switch (*p) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*p < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", *p);
          out += buf;
        } else if (const size_t n = utf8_seq(p); n == 0) {
          // Uses up one byte only, so a well-formed sequence right after the bad byte is still
          // copied.
          out += "\xEF\xBF\xBD";  // malformed UTF-8 would make the line invalid JSON
        } else {
          out.append(reinterpret_cast<const char*>(p), n);
          // The loop's own ++p takes the last step: a three-byte sequence moves p by two here.
          p += n - 1;
        }
    }
  }
  return out + "\"";
}

const char* event_name(ZavoEventType type) {
  // There is no default case, so a compiler that warns about switches can point out an enumerator
  // without a name. A value outside the list reaches "unknown".
  switch (type) {
    case ZAVO_EVENT_DEPLOY_START: return "deploy_start";
    case ZAVO_EVENT_DEPLOY_SUCCESS: return "deploy_success";
    case ZAVO_EVENT_DEPLOY_FAILURE: return "deploy_failure";
    case ZAVO_EVENT_AI_STATE: return "ai_state";
    case ZAVO_EVENT_SCHEMA: return "schema";
    case ZAVO_EVENT_OPTION: return "option";
    case ZAVO_EVENT_LATE_RESULT: return "late_result";
    case ZAVO_EVENT_SYNC_SUCCESS: return "sync_success";
    case ZAVO_EVENT_SYNC_FAILURE: return "sync_failure";
  }
  return "unknown";
}

// on_event receives its address through the core's configuration, so the object has to outlive the
// core.
struct Console {
  bool json = false;
  std::mutex mutex;  // guards the output and the deploy flags
  std::condition_variable deployed;
  // Only shortens the polling interval in wait_deploy; what ends the wait is the state asked from
  // the core.
  bool deploy_done = false;
  bool deploy_failed = false;

  // A query prints its answer alone on standard output, so it can be piped to a JSON reader.
  bool events_to_stderr = false;

  void print(const std::string& line, FILE* out = stdout) {
    // Held for the text, the newline and the flush, so that lines from events and from main do not
    // mix. The mutex is not recursive: a caller that already holds it would deadlock. The flush
    // lets a reader on a pipe see each line at once.
    std::lock_guard lock(mutex);
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
};

void on_event(void* user, ZavoEventType type, const ZavoSession*, const char* text) {
  auto* console = static_cast<Console*>(user);
  // `json` and `events_to_stderr` are read without the lock; main sets both before it creates the
  // core and leaves them alone afterwards.
  FILE* out = console->events_to_stderr ? stderr : stdout;
  if (console->json) {
    console->print(std::string("{\"type\":\"event\",\"event\":") + std::to_string(type) +
                       ",\"name\":\"" + event_name(type) + "\",\"text\":" + quote(text) + "}",
                   out);
  } else {
    console->print(std::string("event ") + event_name(type) + (text ? std::string(" ") + text : ""),
                   out);
  }
  if (type == ZAVO_EVENT_DEPLOY_SUCCESS || type == ZAVO_EVENT_DEPLOY_FAILURE) {
    // Taken only after print has returned, because print locks the same mutex. Both flags change
    // under one lock, so the waiting side cannot see the end of a deployment without its outcome.
    std::lock_guard lock(console->mutex);
    console->deploy_done = true;
    console->deploy_failed = type == ZAVO_EVENT_DEPLOY_FAILURE;
    console->deployed.notify_all();
  }
}

// Copies what it needs into one line and leaves the snapshot to the caller, who releases it
// afterwards.
void print_snapshot(Console& console, const std::string& key, const ZavoSnapshot* s) {
  std::string line;
  if (console.json) {
    // Text fields may be null here, since quote turns null into the JSON word. The plain form
    // below tests each pointer itself, as building a std::string from null is undefined.
    line = "{\"type\":\"snapshot\",\"key\":" + quote(key.c_str()) +
           ",\"serial\":" + std::to_string(s->serial) +
           ",\"changed\":" + std::to_string(s->changed) +
           ",\"handled\":" + (s->handled ? "true" : "false") +
           ",\"preedit\":" + quote(s->preedit) + ",\"caret\":" + std::to_string(s->preedit_caret) +
           ",\"candidates\":[";
    for (uint32_t i = 0; i < s->candidate_count; ++i) {
      const ZavoCandidate& c = s->candidates[i];
      if (i) line += ",";
      line += "{\"label\":" + quote(c.label) + ",\"text\":" + quote(c.text) +
              ",\"comment\":" + quote(c.comment) + "}";
    }
    line += "],\"highlighted\":" + std::to_string(s->highlighted) +
            ",\"page\":" + std::to_string(s->page_no) +
            ",\"last_page\":" + (s->is_last_page ? "true" : "false") +
            ",\"commit\":" + quote(s->commit_text) + ",\"schema\":" + quote(s->schema_id) +
            ",\"ascii_mode\":" + (s->ascii_mode ? "true" : "false") + "}";
  } else {
    line = "[" + key + "] " + (s->handled ? "handled" : "passed");
    if (s->preedit && *s->preedit) line += "  preedit: " + std::string(s->preedit);
    if (s->candidate_count) {
      line += "  page " + std::to_string(s->page_no) + (s->is_last_page ? " (last)" : "") + ":";
      for (uint32_t i = 0; i < s->candidate_count; ++i) {
        const ZavoCandidate& c = s->candidates[i];
        // The index is compared as a signed number, so a negative `highlighted` marks no
        // candidate. With labels 1 and 2 and highlighted 0 the line reads " *1.ni 2.li".
        line += std::string(" ") + (static_cast<int32_t>(i) == s->highlighted ? "*" : "") +
                (c.label ? c.label : "") + "." + (c.text ? c.text : "");
        if (c.comment) line += "(" + std::string(c.comment) + ")";
      }
    }
    if (s->commit_text) line += "  commit: " + std::string(s->commit_text);
  }
  console.print(line);
}

std::string default_shared() {
  char buf[4096];
  // readlink does not terminate what it writes; one byte of the buffer is kept back for the NUL
  // added below.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "shared";
  buf[n] = '\0';
  std::string exe(buf);
  // <build>/core/tools/zavo-console -> <build>/shared
  for (int i = 0; i < 3; ++i) {
    // Each round cuts the last component: /b/core/tools/zavo-console becomes /b/core/tools,
    // /b/core and then /b, giving /b/shared. With fewer than three slashes the answer is "shared"
    // in the working directory.
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "shared";
    exe.resize(slash);
  }
  return exe + "/shared";
}

std::string default_user() {
  // A variable that is set but empty counts as unset. With neither XDG_DATA_HOME nor HOME, the
  // folder is relative to the working directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/Zavo";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share/Zavo";
  return "Zavo";
}

const char kUsage[] =
    "usage: zavo-console [--shared DIR] [--user DIR] [--schema ID] [--keys KEYS] [--json]\n"
    "                    [--config ID [KEY]] [--schemas] [--model M --vocab V] [--context TEXT]\n"
    "                    [--ai-status] [--diag] [--swap TEXT POS] [--deleted [QUERY]]\n"
    "                    [--restore DICT RAWCODE TEXT] [--help]\n";

// Returns the exit status, so that main can end with `return usage()`.
int usage() {
  std::fputs(kUsage, stderr);
  std::fputs("(zavo-console --help explains the options and the key syntax)\n", stderr);
  return 2;
}

int help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Deploys the shared data into the user folder, opens a session and types keys into it,\n"
      "printing what the core answers after each key.\n"
      "\n"
      "  --shared DIR      shared data (default: the build's shared folder)\n"
      "  --user DIR        user data (default: $XDG_DATA_HOME/Zavo)\n"
      "  --schema ID       select this deployed schema first (unknown ids are refused)\n"
      "  --keys KEYS       type KEYS; without it every line of standard input is one KEYS\n"
      "  --json            one JSON object per line\n"
      "  --config ID [KEY] print a configuration value as JSON, e.g. --config default menu\n"
      "  --schemas         print the deployed schemas as JSON\n"
      "  --model M --vocab V  set the schema's model files and deploy again\n"
      "  --context TEXT    the host's text before the caret, as an application would give it\n"
      "  --ai-status, --diag, --swap TEXT POS, --deleted [QUERY], --restore DICT RAWCODE TEXT\n"
      "                    queries answered after the keys, if any\n"
      "\n"
      "KEYS: ASCII letters, digits and symbols stand for themselves (a space is {space}).\n"
      "Other keys go in braces by name: {space} {Return} {BackSpace} {Escape} {Tab}\n"
      "{Delete} {Up} {Down} {Left} {Right} {Page_Up} {Page_Down} {Home} {End} {F1}..{F35},\n"
      "symbol names such as {comma} {period} {braceleft}, or a keysym as {0xff0d}.\n"
      "Modifiers join with '+': {Control+grave} {Shift+Tab} {Control+Shift+3} {Release+a}.\n"
      "Line breaks are ignored; a tab or any other control or non-ASCII byte is an error.\n"
      "\n"
      "Exit status: 0 when every key and query went through, 1 on an error (a failed deploy,\n"
      "an unknown schema, a key that cannot be read), 2 on a usage error.\n",
      stdout);
  return 0;
}

// The "id" members of the schema list JSON, in order.
std::vector<std::string> schema_ids(const std::string& json) {
  std::vector<std::string> ids;
  // Matches only compact JSON, with no space around the colon.
  const std::string needle = "\"id\":\"";
  for (size_t at = json.find(needle); at != std::string::npos; at = json.find(needle, at)) {
    at += needle.size();
    std::string id;
    while (at < json.size() && json[at] != '"') {
      // Drops the backslash and keeps the character after it, so an escaped quote does not end the
      // id. The loop leaves `at` on the closing quote, where the next search starts.
      if (json[at] == '\\' && at + 1 < json.size()) ++at;
      id += json[at++];
    }
    ids.push_back(id);
  }
  return ids;
}

// A YAML double-quoted scalar.
std::string yaml_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // In a double-quoted scalar a backslash starts an escape and a quote ends the text, so both
    // get a backslash in front: C:\m is written as "C:\\m".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The first schema of the deployed list, or empty.
std::string first_schema(ZavoCore* core) {
  char* json = nullptr;
  std::string id;
  if (zavo_core_schema_list_json(core, &json) == ZAVO_STATUS_OK && json) {
    const std::string text(json);
    const size_t at = text.find("\"id\":\"");
    if (at != std::string::npos) {
      // 6 is the length of the "id":" needle, so `from` is the first character of the id. An id
      // without a closing quote is left empty, which main treats as having no schema.
      const size_t from = at + 6, to = text.find('"', from);
      if (to != std::string::npos) id = text.substr(from, to - from);
    }
  }
  // Reached whether or not the call succeeded; `id` is a copy by then.
  zavo_string_free(json);
  return id;
}

// Writes the model paths into "<schema>.custom.yaml"; an existing file is left alone.
bool patch_model(const std::string& user, const std::string& schema, const std::string& model,
                 const std::string& vocab) {
  const std::string path = user + "/" + schema + ".custom.yaml";
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing too. As this
  // function creates the file itself, a second --model run on the same user folder and schema is
  // refused until the file is removed.
  if (::lstat(path.c_str(), &st) == 0) {
    std::fprintf(stderr, "zavo-console: %s exists; set the model there\n", path.c_str());
    return false;
  }
  // librime applies a .custom.yaml patch when it deploys, which is why main deploys again after
  // this.
  const std::string text = "patch:\n  llm_rerank/student_model: " + yaml_quote(model) +
                           "\n  llm_rerank/student_vocab: " + yaml_quote(vocab) + "\n";
  return zavo::sys::replace_file(path, text);
}

bool type_keys(Console& console, ZavoSession* session, const std::string& text) {
  std::vector<Key> keys;
  std::string error;
  // The whole string is parsed before the first key is sent, so a mistake anywhere in it means
  // that none of it is typed. A key the core refuses, in contrast, stops only the keys after it.
  if (!parse_keys(text, keys, error)) {
    std::fprintf(stderr, "zavo-console: %s\n", error.c_str());
    return false;
  }
  for (const Key& key : keys) {
    const ZavoSnapshot* snap = nullptr;
    const ZavoStatus status = zavo_session_process_key(session, key.code, key.mask, &snap);
    // An OK status without a snapshot is a failure too, as print_snapshot reads through the
    // pointer.
    if (status != ZAVO_STATUS_OK || !snap) {
      std::fprintf(stderr, "zavo-console: key %s failed with status %u\n", key.name.c_str(),
                   status);
      zavo_snapshot_release(snap);
      return false;
    }
    print_snapshot(console, key.name, snap);
    zavo_snapshot_release(snap);
  }
  return true;
}

// False, with the reason on standard error, when the deployment failed or did not end.
bool wait_deploy(Console& console, ZavoCore* core, const std::string& shared,
                 const std::string& user) {
  // Deployment runs in librime's maintenance thread; wait for it to end.
  std::unique_lock lock(console.mutex);
  // A steady clock, so a change of the system time neither shortens nor stretches the limit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // The end event can arrive before librime leaves maintenance mode, so the event alone
  // does not end the wait.
  for (;;) {
    // Released while the core is asked, because an event arriving meanwhile needs this mutex to
    // print its line.
    lock.unlock();
    const bool busy =
        zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING || zavo_core_is_maintaining(core);
    lock.lock();
    if (!busy) break;
    // Looked at only after the core was found busy, so a deployment that ends right at the limit
    // still counts as ended.
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "zavo-console: deployment did not finish within 5 minutes\n");
      return false;
    }
    // Polls every 50 ms, and every 5 ms once the end event has come and only maintenance mode is
    // left. Waking early does no harm: it just brings the next poll forward.
    console.deployed.wait_for(lock, std::chrono::milliseconds(console.deploy_done ? 5 : 50));
  }
  // Failure can show in the event, in the polled state or in both; either is enough.
  if (console.deploy_failed || zavo_core_deploy_state(core) == ZAVO_DEPLOY_FAILED) {
    std::fprintf(stderr,
                 "zavo-console: deployment of %s into %s failed (librime's log in the user "
                 "folder says why)\n",
                 shared.c_str(), user.c_str());
    return false;
  }
  return true;
}

// The after-typing queries; false when one failed.
bool run_queries(Console& console, ZavoCore* core, const std::vector<std::vector<std::string>>& queries) {
  // A failed query clears this but does not stop the ones after it.
  bool ok = true;
  char* out = nullptr;
  // The call runs first: only then does `out` hold its answer.
  auto show = [&](ZavoStatus st, const char* what) {
    // Takes the answer over and clears `out`, so the next query starts from null and no string is
    // freed twice.
    char* text = out;
    out = nullptr;
    if (st == ZAVO_STATUS_OK && text) {
      std::string t(text);
      // print adds a newline of its own; one already at the end would leave an empty line.
      if (!t.empty() && t.back() == '\n') t.pop_back();
      console.print(t);
    } else {
      std::fprintf(stderr, "zavo-console: %s failed with status %u\n", what, st);
      ok = false;
    }
    zavo_string_free(text);
  };
  for (const auto& q : queries) {
    if (q[0] == "--ai-status") {
      ZavoAiStatus st{};
      // The interface's structs carry their own size, which is filled in before the call.
      st.struct_size = sizeof st;
      if (zavo_core_ai_get_status(core, &st) != ZAVO_STATUS_OK) {
        ok = false;
        continue;
      }
      console.print("{\"state\":" + std::to_string(st.state) +
                    ",\"trip_reason\":" + std::to_string(st.trip_reason) +
                    ",\"consecutive_crashes\":" + std::to_string(st.consecutive_crashes) +
                    ",\"consecutive_timeouts\":" + std::to_string(st.consecutive_timeouts) +
                    ",\"tripped_at_unix_ms\":" + std::to_string(st.tripped_at_unix_ms) +
                    ",\"busy_until_unix_ms\":" + std::to_string(st.busy_until_unix_ms) + "}");
    } else if (q[0] == "--diag") {
      show(zavo_core_diagnostics_json(core, &out), "diagnostics");
    } else if (q[0] == "--swap") {
      char* end = nullptr;
      const long pos = std::strtol(q[2].c_str(), &end, 10);
      // Refuses trailing characters, as in 3x, and negative positions. The upper bound also keeps
      // the cast to int32_t below from losing anything.
      if (*end != '\0' || pos < 0 || pos > 1000000) {
        std::fprintf(stderr, "zavo-console: bad position %s\n", q[2].c_str());
        ok = false;
        continue;
      }
      show(zavo_core_cursor_swap(core, q[1].c_str(), static_cast<int32_t>(pos), &out),
           "cursor swap");
    } else if (q[0] == "--deleted") {
      show(zavo_core_deleted_words_list_json(core, q.size() > 1 ? q[1].c_str() : "", 0, 0, &out),
           "deleted words");
    } else if (q[0] == "--restore") {
      const ZavoStatus st = zavo_core_deleted_word_restore_json(core, q[1].c_str(), q[2].c_str(),
                                                                q[3].c_str(), &out);
      // Unlike `show`, prints the answer even when the status is an error, so the core's JSON is
      // seen next to the message.
      if (out) console.print(out);
      zavo_string_free(out);
      out = nullptr;
      if (st != ZAVO_STATUS_OK) {
        std::fprintf(stderr, "zavo-console: restore failed with status %u\n", st);
        ok = false;
      }
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  zavo::platform::sys::use_short_thread_spins(argv);
  std::string shared = default_shared(), user = default_user(), schema;
  // Optional, because an empty --keys differs from none: it types nothing, while leaving the
  // option out makes main read standard input.
  std::optional<std::string> keys;
  std::optional<std::string> config_id, config_key;
  bool schemas = false;
  std::optional<std::string> model;
  std::string vocab;
  std::optional<std::string> context;
  std::vector<std::vector<std::string>> queries;
  Console console;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves `i` past the value it takes, and leaves `into` alone when no argument is left. The
    // value is taken as it stands, even if it begins with "--".
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      // Answered during parsing, so nothing is deployed. A bad option earlier on the line ends in
      // usage() first.
      return help();
    } else if (arg == "--json") {
      console.json = true;
    } else if (arg == "--shared") {
      if (!value(shared)) return usage();
    } else if (arg == "--user") {
      if (!value(user)) return usage();
    } else if (arg == "--schema") {
      if (!value(schema)) return usage();
    } else if (arg == "--schemas") {
      schemas = true;
    } else if (arg == "--config") {
      std::string id;
      if (!value(id)) return usage();
      config_id = id;
      // KEY may be left out, so the next argument counts as one only if it does not begin with
      // "--": in `--config default --json` there is no key.
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) config_key = argv[++i];
    } else if (arg == "--model") {
      std::string m;
      if (!value(m)) return usage();
      model = m;
    } else if (arg == "--vocab") {
      if (!value(vocab)) return usage();
    } else if (arg == "--context") {
      std::string c;
      if (!value(c)) return usage();
      context = c;
    } else if (arg == "--ai-status" || arg == "--diag") {
      // Queries are stored with their operands and run later in the order given, which lets one
      // option appear several times.
      queries.push_back({arg});
    } else if (arg == "--swap") {
      // Both operands must be there: with only one left, i + 2 equals argc. The checks here let
      // run_queries index the operands without testing the size.
      if (i + 2 >= argc) return usage();
      queries.push_back({arg, argv[i + 1], argv[i + 2]});
      i += 2;
    } else if (arg == "--deleted") {
      std::vector<std::string> q{arg};
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) q.push_back(argv[++i]);
      queries.push_back(std::move(q));
    } else if (arg == "--restore") {
      if (i + 3 >= argc) return usage();
      queries.push_back({arg, argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
    } else if (arg == "--keys") {
      std::string k;
      if (!value(k)) return usage();
      keys = k;
    } else {
      return usage();
    }
  }

  // A vocabulary without a model is refused before anything is deployed.
  if (!vocab.empty() && !model) return usage();
  // Set ahead of zavo_core_create, since events can arrive from then on.
  console.events_to_stderr = config_id || schemas || !queries.empty();

  ZavoBuildInfo info{};
  info.struct_size = sizeof info;
  if (zavo_core_handshake(ZAVO_ABI_VERSION, &info) != ZAVO_STATUS_OK) {
    std::fprintf(stderr, "zavo-console: the core's interface version differs\n");
    return 1;
  }

  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  // Plain pointers into `shared` and `user`, which stay unchanged and alive until main returns.
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = user.c_str();
  config.event_callback = &on_event;
  config.event_user_data = &console;
  ZavoCore* core = nullptr;
  if (ZavoStatus st = zavo_core_create(&config, &core); st != ZAVO_STATUS_OK) {
    std::fprintf(stderr, "zavo-console: cannot create the core (status %u)\n", st);
    return 1;
  }

  if (!wait_deploy(console, core, shared, user)) {
    zavo_core_destroy(core);
    return 1;
  }
  if (model) {
    if (vocab.empty()) return usage();
    // Without --schema the first deployed schema is patched. The list comes from the core, so this
    // has to follow the first wait.
    const std::string id = schema.empty() ? first_schema(core) : schema;
    if (id.empty() || !patch_model(user, id, *model, vocab)) {
      std::fprintf(stderr, "zavo-console: cannot set the model\n");
      zavo_core_destroy(core);
      return 1;
    }
    {
      // Cleared before the new deployment starts; done afterwards, it could wipe out that
      // deployment's own end event. `deploy_failed` is still false here, or the first wait would
      // have returned an error.
      std::lock_guard lock(console.mutex);
      console.deploy_done = false;
    }
    zavo_core_deploy(core, false);
    if (!wait_deploy(console, core, shared, user)) {
      zavo_core_destroy(core);
      return 1;
    }
  }

  // Queries answer and end the run.
  if (config_id || schemas) {
    int rc = 0;
    // Prints or reports one answer and frees it. An error sets the exit status but still lets the
    // second query run when both were asked for.
    auto show = [&](ZavoStatus st, char* json, const char* what) {
      if (st == ZAVO_STATUS_OK && json) {
        console.print(json);
      } else {
        std::fprintf(stderr, "zavo-console: %s failed with status %u\n", what, st);
        rc = 1;
      }
      zavo_string_free(json);
    };
    if (config_id) {
      char* json = nullptr;
      const ZavoStatus st = zavo_core_config_get_json(
          core, config_id->c_str(), config_key ? config_key->c_str() : nullptr, &json);
      show(st, json, "configuration query");
    }
    if (schemas) {
      char* json = nullptr;
      const ZavoStatus st = zavo_core_schema_list_json(core, &json);
      show(st, json, "schema list");
    }
    // This return comes before any session is opened, so --keys, --context and the other queries
    // have no effect next to --config or --schemas.
    zavo_core_destroy(core);
    return rc;
  }

  int rc = 0;
  ZavoSession* session = nullptr;
  if (zavo_session_create(core, &session) != ZAVO_STATUS_OK) {
    std::fprintf(stderr, "zavo-console: cannot open a session\n");
    zavo_core_destroy(core);
    return 1;
  }
  ZavoHostInfo host{};
  host.struct_size = sizeof host;
  host.app_id = "zavo-console";
  const ZavoSnapshot* snap = nullptr;
  // Only the side effect matters here; the snapshot is released without being printed.
  zavo_session_activate(session, &host, &snap);
  zavo_snapshot_release(snap);
  if (!schema.empty()) {
    // librime would take an unknown id and keep typing in the current schema.
    char* list = nullptr;
    std::vector<std::string> ids;
    if (zavo_core_schema_list_json(core, &list) == ZAVO_STATUS_OK && list) ids = schema_ids(list);
    zavo_string_free(list);
    bool known = false;
    std::string names;
    for (const auto& id : ids) {
      // The loop does not stop at a match, because `names` collects the whole list for the error
      // message.
      known = known || id == schema;
      names += (names.empty() ? "" : ", ") + id;
    }
    if (!known) {
      std::fprintf(stderr, "zavo-console: no schema \"%s\" is deployed; deployed: %s\n",
                   schema.c_str(), names.empty() ? "none" : names.c_str());
      zavo_session_destroy(session);
      zavo_core_destroy(core);
      return 1;
    }
    snap = nullptr;
    if (ZavoStatus st = zavo_session_select_schema(session, schema.c_str(), &snap);
        st != ZAVO_STATUS_OK) {
      std::fprintf(stderr, "zavo-console: cannot select schema %s (status %u)\n", schema.c_str(),
                   st);
      // Does not return: the steps below test rc and are skipped, so the cleanup at the end still
      // runs.
      rc = 1;
    }
    zavo_snapshot_release(snap);
  }

  // The model loads in the engine's worker: with --model, type once it is ready (or after a
  // bounded wait, when typing goes on without it).
  if (rc == 0 && model) {
    // The engine loads on its first request: one letter and Escape ask for a ranking and leave
    // nothing composed or committed.
    for (const int32_t code : {int32_t{'n'}, int32_t{0xff1b}}) {
      // The answers to these two keys are released unprinted, so the output begins with the
      // caller's own keys.
      const ZavoSnapshot* warm = nullptr;
      zavo_session_process_key(session, code, 0, &warm);
      zavo_snapshot_release(warm);
    }
    // At most 300 polls 50 ms apart, about 15 seconds. A status call that fails counts as not
    // ready yet.
    for (int i = 0; i < 300; ++i) {
      ZavoAiStatus st{};
      st.struct_size = sizeof st;
      if (zavo_core_ai_get_status(core, &st) == ZAVO_STATUS_OK && st.state == 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Comes after the warm-up keys and before the caller's first key, so the context is in place for
  // everything typed from here on.
  if (rc == 0 && context) {
    ZavoHostContext ctx{sizeof ctx, context->c_str(), 1, 1};
    zavo_session_set_host_context(session, &ctx);
  }

  if (rc == 0) {
    if (keys) {
      if (!type_keys(console, session, *keys)) rc = 1;
    } else if (!queries.empty()) {
      // queries alone read no keys
    } else {
      std::string line;
      // A line that fails sets the exit status, but the lines after it are still typed.
      while (std::getline(std::cin, line))
        if (!type_keys(console, session, line)) rc = 1;
    }
  }

  // Skipped after a failed key, schema selection or other error, so an answer is not printed for a
  // state the keys did not reach.
  if (rc == 0 && !queries.empty() && !run_queries(console, core, queries)) rc = 1;
  // The session belongs to the core, so it goes first.
  zavo_session_destroy(session);
  zavo_core_destroy(core);
  return rc;
}
