/*
 * Holds one constant table of settings and answers questions about it: lookup by key, which
 * platform shows a setting, its default, and a JSON listing. Small constexpr builders expand each
 * table row into a full Field, so a row states only what its kind needs. Visibility is decided
 * from the key string, not from the row, by predicates that in_profile combines. describe_json
 * ties these together: it walks the table in order, drops what the profile or the device hides,
 * and writes the rest with defaults adjusted to the profile. The functions only read constant data
 * and their arguments, so they can be called in any order.
 */
#include "core/services/settings/catalogue.h"

#include <cmath>

#include "core/services/json/flat_json.h"

namespace zavo::input::settings {

// Values are positional, in the order of Profile's members. The fourth is the mixed mode default
// returned by default_number, and the last decides in in_profile which platform-bound settings
// appear.
const Profile kDesktop{"rime_ice", "zavo_settings.yaml", 1, 1, 2, false};
const Profile kAndroid{"zavo", "zavo_rank.yaml", 0, 0, 0, true};

namespace {

using T = FieldType;

// A choice is stored as the index of its piece, so reordering pieces changes the meaning of saved
// values. There are eight pieces, indexes 0 to 7, and the row's maximum of 7 must change with
// them.
constexpr const char* kSchemeOptions =
    "全拼|小鹤双拼|自然码双拼|微软双拼|搜狗双拼|智能 ABC 双拼|紫光双拼|拼音加加双拼";
// Pieces pair with kSchemeOptions by position, so both strings need the same number of bars.
constexpr const char* kSchemeOptionHelp =
    "按完整拼音输入。|每个音节按声母、韵母两个键。|每个音节按声母、韵母两个键。|"
    "每个音节按两个键，部分韵母用分号键。|每个音节按两个键，部分韵母用分号键。|"
    "每个音节按声母、韵母两个键。|每个音节按两个键，部分韵母用分号键。|每个音节按声母、韵母两个键。";
// Three pieces, indexes 0 to 2; the maximum in the mixed mode row and the mixed_mode values in
// both profiles are indexes into this list.
constexpr const char* kMixedOptions = "关闭|仅大写开头|大小写";
constexpr const char* kMixedOptionHelp =
    "关闭：不识别拼音中混入的英文单词。|"
    "仅大写开头：识别以大写字母开头的英文单词，如 Claude。|"
    "大小写：识别大小写英文单词，如 Claude、bug，偶尔可能将拼音误识别为英文。";

// The boolean default is kept as 1.0 or 0.0 so that it shares default_value with the numeric
// kinds; describe_json turns it back into true or false. Since experimental comes after safe, a
// row that sets it must spell out safe as well.
constexpr Field B(const char* g, const char* k, bool def, const char* label, const char* help,
        bool safe = true, bool experimental = false) {
  return Field{g, k, T::Bool, 0, 0, 0, def ? 1.0 : 0.0, label, help, safe, nullptr, experimental,
               nullptr, nullptr};
}
// Arguments run default, minimum, maximum, step. Unlike the B rows, these are not marked safe
// unless the row says so.
constexpr Field N(const char* g, const char* k, T t, double def, double mn, double mx, double st,
        const char* label, const char* help, bool safe = false) {
  return Field{g, k, t, mn, mx, st, def, label, help, safe, nullptr, false, nullptr, nullptr};
}
// The default shortcut is text, so it goes into default_key and default_value stays 0. Keys given
// here start with "key_binder/", which is what makes desktop_only match them.
constexpr Field K(const char* k, const char* def, const char* label, const char* help) {
  return Field{"快捷键", k, T::Key, 0, 0, 0, 0, label, help, true, def, false, nullptr, nullptr};
}
// The minimum is fixed at 0 and the step at 1 because the value is an option index; mx must be the
// number of options minus one.
constexpr Field C(const char* g, const char* k, double def, double mx, const char* label, const char* help,
        const char* opts, const char* opt_help) {
  return Field{g, k, T::Choice, 0, mx, 1, def, label, help, true, nullptr, false, opts, opt_help};
}

}  // namespace

// Row order is the order of the JSON listing. The number of rows must equal kFieldCount: extra
// rows do not compile, while missing ones would leave entries with a null key that the lookups
// below read as a string.
const std::array<Field, kFieldCount> kFields = {
    C("输入方案", "zavo_shuangpin/scheme", 0, 7, "拼音方式",
      "切换全拼与双拼或更换双拼方案后，需要重新部署才会生效。", kSchemeOptions,
      kSchemeOptionHelp),
    B("输入方案", "zavo_shuangpin/raw_preedit", false, "双拼显示按键字母",
      "用双拼时，输入码显示实际按下的字母，不展开成全拼。"),
    B("输入方案", "zavo_t9/enabled", false, "九键拼音",
      "中文键盘改用九宫格数字键，按全拼解码；26 键页仍可打全拼。打开或关闭后，需要重新部署才会生效。"),
    B("模糊音", "llm_rerank/unified/fp", false, "AI 模糊音增强",
      "开启时把默认扣分 3 改为 2，关闭时把 2 改回 3；在“AI 与排序”中自定的其他扣分不受影响。"),
    B("模糊音", "zavo_fuzzy/nl", false, "n ↔ l", "允许混用声母 n 和 l。开启 AI 模糊音增强后生效。"),
    B("模糊音", "zavo_fuzzy/rl", false, "r ↔ l", "允许混用声母 r 和 l。开启 AI 模糊音增强后生效。"),
    B("模糊音", "zavo_fuzzy/fh", false, "f ↔ h", "允许混用声母 f 和 h。开启 AI 模糊音增强后生效。"),
    N("AI 排序", "zavo_ai/fuzzy_penalty", T::Float, 3, 0, 10, 0.1, "模糊音候选扣分",
      "默认 3。数值越小，模糊音候选越靠前。设为 0 只关闭扣分，保留模糊音匹配。"),
    N("AI 排序", "llm_rerank/unified/top_gate", T::Float, 1.5, 0, 10, 0.1, "首位门控",
      "数值越大，AI 越倾向于保留原首选。0 为关闭。有上文且候选不超过 3 个字时改用短词首位门控。"),
    N("AI 排序", "llm_rerank/unified/short_gate", T::Float, 2.5, 0, 10, 0.1, "短词首位门控",
      "有上文且候选不超过 3 个字时的首位门控。数值越大，AI 越倾向于保留原首选。0 为关闭。"),
    N("AI 排序", "llm_rerank/unified/alpha", T::Float, 0.05, 0, 2, 0.01, "名次先验系数",
      "数值越大，越尊重词库原有的候选顺序。"),
    N("AI 排序", "llm_rerank/max_candidates", T::Int, 10, 2, 20, 1, "词语重排候选数",
      "参与 AI 评分与重排的词语候选数量，不影响整句候选数量。"),
    N("AI 排序", "llm_rerank/unified/stick", T::Float, 1.5, 0, 5, 0.1, "前缀稳定性",
      "继续输入时，数值越大，已显示的首选越不容易被换掉。"),
    N("AI 排序", "llm_rerank/long_sentence_keep", T::Int, 2, 0, 10, 1, "长句候选上限",
      "限制 6 字及以上整句候选的显示数量。0 为不限。"),
    N("个人习惯", "llm_rerank/unified/pg", T::Float, 1.5, 0, 5, 0.1, "个人词对系数",
      "数值越大，越优先常在一起输入的词。"),
    N("个人习惯", "llm_rerank/unified/fb", T::Float, 0, 0, 5, 0.1, "词频系数",
      "数值越大，越优先常用的词。0 为关闭。"),
    B("个人习惯", "zavo_personal/recent", true, "最近使用优先", "最近上屏过的词排得更靠前。"),
    B("个人习惯", "zavo_personal/pairs", true, "个人词对", "记住常连在一起输入的词，下次优先。"),
    B("个人习惯", "zavo_personal/corr", true, "纠错记忆", "记住选错后改正的词，下次直接给出改正后的词。"),
    N("最近用过的词", "recent_boost_filter/idx", T::Int, 2, 2, 9, 1, "提升到第几位",
      "最近用过的词提升到的位置。首位留给词库和 AI 排序。"),
    N("最近用过的词", "recent_boost_filter/window_hours", T::Int, 72, 1, 720, 1, "时间窗口（小时）",
      "只提升在这段时间内用过的词。"),
    N("最近用过的词", "recent_boost_filter/max_boost", T::Int, 2, 0, 5, 1, "最多提升几个词",
      "每次输入最多提升几个最近用过的词。0 为关闭。"),
    N("最近用过的词", "recent_boost_filter/min_pair", T::Float, 1.5, 0, 10, 0.1, "词对提升阈值",
      "词对计数达到该值才提升。重复出现约两次可达 1.5。"),
    N("最近用过的词", "recent_boost_filter/undo_seconds", T::Int, 3, 0, 10, 1, "退格撤回时限（秒）",
      "上屏后在指定时间内退格，撤销本次选词产生的学习记录。0 为关闭。"),
    B("输入编辑", "zavo_fix/cursor_swap", true, "光标换词", "把光标移到已上屏的词后，可以重新选词替换。"),
    B("输入编辑", "zavo_fix/hint", true, "选错修正提示", "上屏后停顿片刻，工具栏提示“A → B”，点按才替换。"),
    N("输入编辑", "zavo_fix/hint_pause", T::Float, 1.5, 0.5, 5, 0.5, "修正提示停顿（秒）",
      "上屏后停顿多久才显示修正提示。", true),
    B("输入编辑", "zavo_fix/predict", true, "联想", "上屏后在候选栏推荐接下来可能输入的词，点按即可上屏。",
      true, true),
    B("输入编辑", "llm_rerank/typo", true, "误触纠错", "按错相邻键时，也给出想打的词。"),
    C("中英混输", "llm_rerank/mixed_mode", 1, 2, "混输模式", "", kMixedOptions, kMixedOptionHelp),
    B("中英混输", "llm_rerank/mixed_ambiguous", false, "增强英文识别",
      "把既像拼音又像英文的输入也当作英文候选给出。"),
    B("AI 重排", "llm_rerank/stage2", true, "长句嵌套推理", "长句输入时，对句中的词再做一轮 AI 推理。"),
    B("AI 重排", "llm_rerank/generate", true, "AI 候选生成", "由 AI 生成词库里没有的候选。"),
    B("AI 重排", "llm_rerank/lattice_async", true, "长句异步补刷", "长句候选先显示，AI 算完后再刷新。"),
    B("AI 重排", "zavo_ai/crash_breaker", false, "崩溃保护",
      "AI 重排开启时，输入法连续崩溃 3 次就停用 AI 重排，直到在菜单里手动恢复。"),
    B("AI 重排", "zavo_ai/hw_accel", false, "GPU 加速",
      "使用独立显卡降低 AI 推理延迟（最高可降低约 50%），会占用部分显存。若加速效果不佳，将自动切换至 CPU。"),
    N("候选显示", "emoji_defer_filter/min_position", T::Int, 5, 0, 20, 1, "Emoji 推迟位置",
      "Emoji 候选最早出现在第几位。", true),
    N("候选显示", "llm_rerank/sentence_keep", T::Int, 2, 0, 10, 1, "整句候选上限",
      "整句候选最多显示几条，不分字数，设为 0 时不限制。", true),
    N("候选显示", "emoji_defer_filter/max_count", T::Int, 0, 0, 20, 1, "Emoji 数量上限",
      "每次输入最多显示几个 Emoji 候选，设为 0 时不限制。自定义表情不受影响。", true),
    K("key_binder/drop_cand", "Control+d", "删词", "把高亮的候选从词库中删除。"),
    K("key_binder/hide_cand", "Control+x", "隐藏", "在这个拼音下不再显示高亮的候选。"),
    K("key_binder/turn_down_cand", "Control+j", "候选词降频", "将指定候选词降至第 4 位或更后。"),
    K("key_binder/pin_cand", "Control+t", "置顶",
      "高亮的候选在这个拼音下固定为首选，AI 排序不再改动；再按一次取消。"),
    K("key_binder/delete_candidate", "Control+Delete", "删除学到的词", "删除输入法自己学到的高亮候选。"),
    K("key_binder/select_first_character", "bracketleft", "以词定字（首字）", "上屏高亮候选的第一个字。"),
    K("key_binder/select_last_character", "bracketright", "以词定字（末字）", "上屏高亮候选的最后一个字。"),
    K("key_binder/toggle_ascii_punct", "Control+Shift+3", "中英标点", "在中文标点和英文标点之间切换。"),
    K("key_binder/toggle_traditionalization", "Control+Shift+4", "简繁切换", "在简体和繁体输出之间切换。"),
    K("key_binder/toggle_ai_rerank", "Control+Shift+5", "AI 排序开关", "打开或关闭 AI 排序。"),
    K("key_binder/switcher", "Control+Alt+grave", "方案菜单",
      "打开方案菜单，切换中英、全半角、简繁等。F4 也可打开。"),
};

// Linear search comparing text, not pointers. The result points into the static table, so it stays
// valid and must not be freed; an unknown key gives nullptr. No profile is consulted, so a setting
// hidden on one platform is still found.
const Field* find_field(std::string_view key) {
  for (const auto& f : kFields) {
    if (key == f.key) return &f;
  }
  return nullptr;
}

// Matches by key text, so a new row under "key_binder/" becomes desktop-only by its name alone,
// while other desktop settings have to be listed here.
bool desktop_only(std::string_view key) {
  return key.starts_with("key_binder/") || key == "zavo_ai/hw_accel" ||
         key == "llm_rerank/mixed_ambiguous" || key == "zavo_ai/crash_breaker" ||
         key == "llm_rerank/mixed_mode";
}

// Asking desktop_only first keeps the two groups from overlapping. The prefix covers both
// "zavo_fix/hint" and "zavo_fix/hint_pause", and would also take in a later key that begins the
// same way.
bool mobile_only(std::string_view key) {
  if (desktop_only(key)) return false;
  return key.starts_with("zavo_fix/hint") || key == "zavo_t9/enabled" ||
         key == "zavo_fix/predict";
}

// Independent of the profile: describe_json uses it only to add the "device" flag, not to hide
// anything.
bool device_specific(std::string_view key) {
  return key == "zavo_ai/hw_accel" || key == "zavo_t9/enabled";
}

// A key in neither platform group is shown on both.
bool in_profile(const Field& f, const Profile& p) {
  if (desktop_only(f.key)) return !p.mobile;
  if (mobile_only(f.key)) return p.mobile;
  return true;
}

double default_number(const Field& f, const Profile& p) {
  // The string_view makes this a comparison of contents; two plain char pointers would be compared
  // by address. For this key the table's own default of 1 is ignored: kDesktop gives 1 and
  // kAndroid gives 0.
  if (std::string_view(f.key) == kMixedMode) return p.mixed_mode_new;
  return f.default_value;
}

// Float is handled by the default branch, so a new enum value without its own case would be
// reported as "float".
const char* type_name(FieldType t) {
  switch (t) {
    case T::Bool: return "bool";
    case T::Int: return "int";
    case T::Key: return "key";
    case T::Choice: return "choice";
    default: return "float";
  }
}

namespace {

// Writes a bar-joined string as a JSON array of quoted pieces: "a|b" becomes ["a","b"]. The last
// piece is written before the loop ends, so an empty input still yields one empty string and a
// trailing bar adds an empty piece.
void append_pieces(std::string* out, std::string_view joined) {
  out->push_back('[');
  size_t start = 0;
  for (;;) {
    size_t bar = joined.find('|', start);
    out->append(json::quote(joined.substr(start, bar == std::string_view::npos
                                                     ? std::string_view::npos
                                                     : bar - start)));
    if (bar == std::string_view::npos) break;
    out->push_back(',');
    start = bar + 1;
  }
  out->push_back(']');
}

std::string integer_text(double v) {
  return std::to_string(static_cast<long long>(std::trunc(v)));
}

}  // namespace

// Hidden and unavailable differ: a hidden setting is left out entirely, an unavailable one stays
// listed but is marked. Hidden is tested first, so it wins when a key is in both lists.
std::string describe_json(const DeviceAvailability& avail, const Profile& profile) {
  std::string out = "[";
  bool first = true;
  for (const auto& f : kFields) {
    if (!in_profile(f, profile)) continue;
    bool hidden = false;
    for (const auto& h : avail.hidden) hidden = hidden || h == f.key;
    if (hidden) continue;
    std::string help = f.help;
    bool available = true;
    for (const auto& [k, reason] : avail.unavailable) {
      if (k == f.key) {
        // The reason takes the place of the normal help text. The loop runs on after a match, so
        // if a key is listed twice the last reason is kept.
        help = reason;
        available = false;
      }
    }
    // Reached only for settings that are really written, so skipped rows leave no stray commas.
    if (!first) out.push_back(',');
    first = false;
    out += "{\"key\":" + json::quote(f.key);
    out += ",\"group\":" + json::quote(f.group);
    out += ",\"type\":" + json::quote(type_name(f.type));
    out += ",\"label\":" + json::quote(f.label);
    out += ",\"help\":" + json::quote(help);
    out += ",\"default\":";
    double def = default_number(f, profile);
    switch (f.type) {
      case T::Bool: out += def != 0 ? "true" : "false"; break;
      case T::Int:
      case T::Choice: out += integer_text(def); break;
      case T::Key: out += json::quote(f.default_key ? f.default_key : ""); break;
      default: out += json::number(def);
    }
    // This and the flags below appear only when they differ from the usual case; a reader has to
    // take a missing "available" as true and the other missing flags as false.
    if (!available) out += ",\"available\":false";
    if (f.experimental) out += ",\"experimental\":true";
    if (f.safe) out += ",\"safe\":true";
    if (device_specific(f.key)) out += ",\"device\":true";
    if (f.options) {
      out += ",\"options\":";
      append_pieces(&out, f.options);
    }
    if (f.option_help) {
      out += ",\"option_help\":";
      append_pieces(&out, f.option_help);
    }
    // Bool and Key rows carry zeros in these members, so a range is written only for the kinds
    // where it means something.
    if (f.type == T::Int || f.type == T::Float || f.type == T::Choice) {
      out += ",\"min\":" + json::number(f.min);
      out += ",\"max\":" + json::number(f.max);
      out += ",\"step\":" + json::number(f.step);
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace zavo::input::settings
