/*
 * Holds the rule editor's logic that needs no widgets. Word-set text and entries are converted in
 * both directions with the automatic reading as the shared default: what wordSetBulkText() leaves
 * out, wordSetEntriesFromText() fills in again. LiteralComposer carries state between calls, above
 * all whether its reading was typed by hand; the other functions keep none beyond their fixed
 * tables.
 */
#include "settings/rules/rule_editing.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>

#include "settings/ui/pinyin.h"

namespace zavo::settings {

namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::vector<std::string> splitAtWhitespace(const std::string& s) {
  std::vector<std::string> out;
  QString acc;
  for (QChar ch : QString::fromStdString(s)) {
    if (ch.isSpace()) {
      if (!acc.isEmpty()) out.push_back(acc.toStdString());
      acc.clear();
    } else {
      acc += ch;
    }
  }
  if (!acc.isEmpty()) out.push_back(acc.toStdString());
  return out;
}

}  // namespace

std::string workshopAutoPinyin(const std::string& text) { return PinyinHelper::autoPinyin(text); }

bool workshopIsPinyinToken(const std::string& piece) { return PinyinHelper::isPinyinToken(piece); }

std::string wordSetBulkText(const std::vector<FormulaWordEntry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i) out += "\n";
    out += e.word;
    if (!e.pinyin.empty() && e.pinyin != workshopAutoPinyin(e.word)) out += " " + e.pinyin;
  }
  return out;
}

std::vector<FormulaWordEntry> wordSetEntriesFromText(const std::string& text) {
  std::vector<FormulaWordEntry> entries;
  QString all = QString::fromStdString(text);
  static const QString separators = QStringLiteral(",，、;；");
  for (const QString& rawLine : all.split(QRegularExpression(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}\\x{85}\\v\\f]")))) {
    std::string line = trimSpacesTabs(rawLine.toStdString());
    if (line.empty()) continue;
    auto parts = splitAtWhitespace(line);
    // A line is one word with its reading when each part after the first is ASCII letters: "长乐
    // chang le" gives one entry. A single part that fails makes the whole line a list of words, so
    // "高兴,快乐 开心" gives three.
    bool withReading = parts.size() >= 2 &&
                       std::all_of(parts.begin() + 1, parts.end(), workshopIsPinyinToken);
    if (withReading) {
      FormulaWordEntry e;
      e.word = parts[0];
      for (size_t i = 1; i < parts.size(); ++i) {
        e.pinyin += (i > 1 ? " " : "") + lowerAscii(parts[i]);
      }
      entries.push_back(e);
      continue;
    }
    QString piece;
    auto flush = [&] {
      if (!piece.isEmpty()) {
        FormulaWordEntry e;
        e.word = piece.toStdString();
        e.pinyin = workshopAutoPinyin(e.word);
        entries.push_back(e);
      }
      piece.clear();
    };
    for (QChar ch : QString::fromStdString(line)) {
      if (ch == u' ' || ch == u'\t' || separators.contains(ch)) {
        flush();
      } else {
        piece += ch;
      }
    }
    flush();
  }
  return entries;
}

// Holds functions instead of tokens, so a press builds its own list. The chip text has to equal
// formulaDisplayString() exactly, since the editor finds the active chip by comparing the two.
const std::vector<FormulaPreset>& formulaPresets() {
  static const std::vector<FormulaPreset> presets{
      {"AA又BB", formulaAAyouBB},
      {"AABB", formulaAABB},
      {"A里AB",
       [] {
         return std::vector<FormulaTokenItem>{FormulaTokenItem::var1(),
                                              FormulaTokenItem::literal("里", "li"),
                                              FormulaTokenItem::var1(), FormulaTokenItem::var2()};
       }},
      {"A不AB",
       [] {
         return std::vector<FormulaTokenItem>{FormulaTokenItem::var1(),
                                              FormulaTokenItem::literal("不", "bu"),
                                              FormulaTokenItem::var1(), FormulaTokenItem::var2()};
       }},
  };
  return presets;
}

bool moveToken(std::vector<FormulaTokenItem>& tokens, const QUuid& dragged, const QUuid& target) {
  if (dragged.isNull() || dragged == target) return false;
  auto find = [&](const QUuid& id) {
    return std::find_if(tokens.begin(), tokens.end(), [&](const auto& t) { return t.id == id; });
  };
  auto from = find(dragged), to = find(target);
  if (from == tokens.end() || to == tokens.end()) return false;
  // Indexes are taken before the erase, which invalidates the iterators. Leaving t unadjusted puts
  // the token in the target's old place in both directions: in [x, y, z], x dragged to z gives [y,
  // z, x], and z dragged to x gives [z, x, y].
  size_t f = from - tokens.begin(), t = to - tokens.begin();
  FormulaTokenItem moving = tokens[f];
  tokens.erase(tokens.begin() + f);
  tokens.insert(tokens.begin() + t, moving);
  return true;
}

// The reading follows the text until pinyinManual is set. Blank text ends the manual state, so the
// next text gets its automatic reading again.
void LiteralComposer::setText(const std::string& value) {
  text = dropLineBreaks(value);
  if (!trimWhitespace(text).empty()) {
    if (!pinyinManual) pinyin = workshopAutoPinyin(text);
  } else {
    pinyin.clear();
    pinyinManual = false;
  }
}

// A reading that is empty or equals the automatic one leaves pinyinManual as it was. Another value
// sets it, which stops setText() from overwriting the reading.
void LiteralComposer::setPinyin(const std::string& value) {
  pinyin = dropLineBreaks(value);
  if (pinyin == workshopAutoPinyin(text)) return;
  if (!pinyin.empty()) pinyinManual = true;
}

bool LiteralComposer::canInsert() const {
  if (trimSpacesTabs(text).empty()) return false;
  if (!trimSpacesTabs(pinyin).empty()) return true;
  return !workshopAutoPinyin(text).empty();
}

// Nothing is cleared until both parts are known to exist, so a refused call keeps what was typed.
// A blank reading is replaced by the automatic one.
std::optional<FormulaTokenItem> LiteralComposer::take() {
  std::string t = trimWhitespace(text);
  std::string p = trimWhitespace(pinyin);
  if (p.empty()) p = workshopAutoPinyin(t);
  if (t.empty() || p.empty()) return std::nullopt;
  text.clear();
  pinyin.clear();
  pinyinManual = false;
  return FormulaTokenItem::literal(t, p);
}

std::string semanticExplanation(const WorkshopRule& rule, const PreviewResult& preview) {
  if (!rule.restoreContext) return "AI 将直接按衍生词理解后续输入。";
  // AB and A are the formula's own letters, not a word to quote, so they get the general sentence.
  if (preview.hint || preview.source.empty() || preview.source == "AB" || preview.source == "A") {
    return "AI 将按原词理解后续输入。";
  }
  return "AI 将按“" + preview.source + "”理解后续输入。";
}

std::vector<WorkshopRule> rulesWithDraft(const std::vector<WorkshopRule>& existing,
                                         const WorkshopRule& draft, bool isNew) {
  std::vector<WorkshopRule> copy = existing;
  if (isNew) {
    copy.push_back(draft);
  } else {
    auto it = std::find_if(copy.begin(), copy.end(), [&](const auto& r) { return r.id == draft.id; });
    // Replacing in place keeps the order of the rules. An id that is not found leaves the copy
    // unchanged.
    if (it != copy.end()) *it = draft;
  }
  return copy;
}

}  // namespace zavo::settings
