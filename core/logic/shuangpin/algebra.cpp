/*
 * Runs a list of text rules over syllables and groups the source syllables by the form they end
 * in. apply_algebra starts with one form per distinct syllable, holding its index in the input;
 * each parsed rule then turns the whole map into a new one that the next rule reads, so rule order
 * matters. merge_into joins index lists when two forms become equal. Rules work on wide strings,
 * made by widen and undone by narrow_to, so that a pattern or letter swap sees characters rather
 * than bytes.
 */
#include "core/logic/shuangpin/algebra.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace zavo::logic::shuangpin {
namespace {

constexpr const char* kSyllableText =
      "a ai an ang ao ba bai ban bang bao bei ben beng bi bian biang biao bie bin bing bo "
      "bu ca cai can cang cao ce cei cen ceng cha chai chan chang chao che chen cheng chi "
      "chong chou chu chua chuai chuan chuang chui chun chuo ci cong cou cu cuan cui cun "
      "cuo da dai dan dang dao de dei den deng di dia dian diao die ding diu dong dou du "
      "duan dui dun duo e ei en eng er fa fan fang fei fen feng fiao fo fou fu ga gai gan "
      "gang gao ge gei gen geng gong gou gu gua guai guan guang gui gun guo ha hai han hang "
      "hao he hei hen heng hong hou hu hua huai huan huang hui hun huo ji jia jian jiang "
      "jiao jie jin jing jiong jiu ju juan jue jun ka kai kan kang kao ke kei ken keng kong "
      "kou ku kua kuai kuan kuang kui kun kuo la lai lan lang lao le lei leng li lia lian "
      "liang liao lie lin ling liu lo long lou lu luan lun luo lv lve ma mai man mang mao "
      "me mei men meng mi mian miao mie min ming miu mo mou mu na nai nan nang nao ne nei "
      "nen neng ni nian niang niao nie nin ning niu nong nou nu nuan nue nun nuo nv nve o "
      "ou pa pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu qi qia qian "
      "qiang qiao qie qin qing qiong qiu qu quan que qun ran rang rao re ren reng ri rong "
      "rou ru rua ruan rui run ruo sa sai san sang sao se sen seng sha shai shan shang shao "
      "she shei shen sheng shi shou shu shua shuai shuan shuang shui shun shuo si song sou "
      "su suan sui sun suo ta tai tan tang tao te tei teng ti tian tiao tie ting tong tou "
      "tu tuan tui tun tuo wa wai wan wang wei wen weng wo wu xi xia xian xiang xiao xie "
      "xin xing xiong xiu xu xuan xue xun ya yan yang yao ye yi yin ying yo yong you yu "
      "yuan yue yun za zai zan zang zao ze zei zen zeng zha zhai zhan zhang zhao zhe zhei "
      "zhen zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo zi zong zou zu "
      "zuan zui zun zuo";

using FormMap = std::map<std::wstring, std::vector<size_t>>;

// Index lists stay free of duplicates, since one syllable can reach a form by two routes: merging
// {3, 5} into {3} gives {3, 5}. Appending breaks ascending order, which apply_algebra restores at
// the end.
void merge_into(FormMap& map, const std::wstring& form, const std::vector<size_t>& idx) {
  auto [it, inserted] = map.try_emplace(form, idx);
  if (inserted) return;
  auto& have = it->second;
  for (size_t i : idx)
    if (std::find(have.begin(), have.end(), i) == have.end()) have.push_back(i);
}

// Fields after the operation: each delimiter ends a field (empty ones too); a
// non-empty tail after the last delimiter is one more field. No escapes.
bool parse_rule(const std::wstring& text, Rule& out) {
  // The operation is the leading run of a-z, and the character after it, whatever it is, becomes
  // the delimiter. "xform/^a$/b/" splits into xform, '/', and the fields "^a$" and "b".
  size_t op_end = 0;
  while (op_end < text.size() && text[op_end] >= L'a' && text[op_end] <= L'z') ++op_end;
  if (op_end == 0 || op_end >= text.size()) return false;
  const std::wstring op = text.substr(0, op_end);
  const wchar_t delim = text[op_end];
  std::vector<std::wstring> fields;
  std::wstring cur;
  for (size_t i = op_end + 1; i < text.size(); ++i) {
    if (text[i] == delim) {
      fields.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(text[i]);
    }
  }
  // A closing delimiter is optional, so "derive/x/y" equals "derive/x/y/". An empty replacement
  // does need it: "derive/x//" has two fields, "derive/x/" only one and is refused.
  if (!cur.empty()) fields.push_back(cur);

  try {
    if (op == L"xform" || op == L"derive" || op == L"abbrev") {
      if (fields.size() < 2) return false;
      out.kind = op == L"xform" ? Rule::xform : op == L"derive" ? Rule::derive : Rule::abbrev;
      // A malformed pattern throws here and is caught below, so it is refused like an unknown
      // operation. By then `out` may be half filled; the caller drops it.
      out.pattern.assign(fields[0], std::regex_constants::ECMAScript);
      out.replacement = fields[1];
      return true;
    }
    if (op == L"erase") {
      if (fields.empty()) return false;
      out.kind = Rule::erase;
      out.pattern.assign(fields[0], std::regex_constants::ECMAScript);
      return true;
    }
    if (op == L"xlit") {
      // Letters pair up by position, and apply_algebra indexes the target with a position found in
      // the source, so both fields must have equal length.
      if (fields.size() < 2 || fields[0].size() != fields[1].size()) return false;
      out.kind = Rule::xlit;
      out.replacement = fields[0];
      out.xlit_target = fields[1];
      return true;
    }
  } catch (const std::regex_error&) {
    return false;
  }
  return false;
}

// Three bytes are enough because widen never yields a value above 0xFFFF.
void narrow_to(std::wstring_view w, std::string& out) {
  for (wchar_t wc : w) {
    auto cp = static_cast<uint32_t>(wc);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | ((cp >> 12) & 0x0F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

}  // namespace

const std::vector<std::string>& syllables() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    std::string_view all = kSyllableText;
    size_t pos = 0;
    // The bound includes all.size() because the last word has no space after it: its end is set to
    // the size, and pos then moves one past that and stops the loop.
    while (pos <= all.size()) {
      size_t sp = all.find(' ', pos);
      if (sp == std::string_view::npos) sp = all.size();
      if (sp > pos) out.emplace_back(all.substr(pos, sp - pos));
      pos = sp + 1;
    }
    return out;
  }();
  return list;
}

std::wstring widen(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const size_t left = s.size() - i - 1;
    if (b0 < 0x80) {
      out.push_back(static_cast<wchar_t>(b0));
      i += 1;
    } else if (b0 >= 0xC0 && b0 <= 0xDF && left >= 1) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      out.push_back(static_cast<wchar_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F)));
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && left >= 2) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      const auto b2 = static_cast<unsigned char>(s[i + 2]);
      out.push_back(static_cast<wchar_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)));
      i += 3;
    } else {
      out.push_back(L'?');
      i += 1;
    }
  }
  return out;
}

AlgebraResult apply_algebra(const char* const* rules, size_t count,
                            const std::vector<std::string>& syls) {
  FormMap forms;
  // Indices rather than strings travel through the rules; they keep the merges cheap and remember
  // the order of `syls`.
  for (size_t i = 0; i < syls.size(); ++i) merge_into(forms, widen(syls[i]), {i});

  for (size_t r = 0; r < count; ++r) {
    if (rules == nullptr || rules[r] == nullptr) continue;
    Rule rule;
    if (!parse_rule(widen(rules[r]), rule)) continue;
    FormMap next;
    for (const auto& [form, idx] : forms) {
      switch (rule.kind) {
        case Rule::erase:
          // The pattern must match the whole form, unlike the replacing rules below, which rewrite
          // each match inside it. Erasing "b" leaves "ba" alone.
          if (!std::regex_match(form, rule.pattern)) merge_into(next, form, idx);
          break;
        case Rule::xlit: {
          std::wstring out = form;
          // Each letter is looked up once, in its old value, so swaps do not chain: source "ab"
          // with target "ba" turns "ab" into "ba".
          for (auto& c : out) {
            size_t at = rule.replacement.find(c);
            if (at != std::wstring::npos) c = rule.xlit_target[at];
          }
          merge_into(next, out, idx);
          break;
        }
        case Rule::xform:
        case Rule::derive:
        case Rule::abbrev: {
          std::wstring out = std::regex_replace(form, rule.pattern, rule.replacement);
          // A form that the rule leaves unchanged, or would empty, is kept as it was. Otherwise
          // xform replaces it, while derive and abbrev keep both: derive/^zh/z/ over za and zha
          // leaves "za" with both syllables and "zha" with its own.
          if (!out.empty() && out != form) {
            merge_into(next, out, idx);
            if (rule.kind != Rule::xform) merge_into(next, form, idx);
          } else {
            merge_into(next, form, idx);
          }
          break;
        }
      }
    }
    forms.swap(next);
  }

  AlgebraResult result;
  result.reserve(forms.size());
  for (auto& [form, idx] : forms) {
    // Merges append in the order the forms were visited, so sorting brings the syllables back to
    // the order of `syls`, which callers see as the order within a form.
    std::sort(idx.begin(), idx.end());
    std::pair<std::string, std::vector<std::string>> item;
    narrow_to(form, item.first);
    item.second.reserve(idx.size());
    for (size_t i : idx) item.second.push_back(syls[i]);
    result.push_back(std::move(item));
  }
  return result;
}

}  // namespace zavo::logic::shuangpin
