/*
 * Decides which part of a candidate's comment is shown and draws the marker sequence in it as a
 * picture of four small diamonds inside a larger one. visibleComment filters the raw UTF-8 text;
 * combined asks markerRanges where the markers are and builds styled runs with an attachment in
 * place of each. An attachment takes its box from diamondBox and its picture from image, which
 * places the shapes by geometry. visibleComment works on code points, while the ranges count
 * UTF-16 units.
 */
#include "frontend/panel/badge_glyph.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <memory>

#include "platform/ui/text.h"

namespace zavo::frontend::BadgeGlyph {

namespace {

constexpr char32_t kDiamond = 0x25C7, kDiamondDot = 0x25C8, kFourDiamond = 0x2756, kTextSel = 0xFE0E;

bool isBuiltIn(char32_t c) { return c == kDiamond || c == kDiamondDot || c == kFourDiamond; }

std::u32string toScalars(const std::string& utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
  std::u32string out;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::string toUtf8(const std::u32string& s) {
  icu::UnicodeString u;
  for (char32_t c : s) u.append(static_cast<UChar32>(c));
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool isTrimmable(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::u32string trim(const std::u32string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isTrimmable(s[b])) ++b;
  while (e > b && isTrimmable(s[e - 1])) --e;
  return s.substr(b, e - b);
}

const icu::RegexPattern* pattern() {
  // Compiled once, on first use. A failed compile is kept as null too; markerRanges then finds no
  // markers, and the text is drawn as it is.
  static std::unique_ptr<icu::RegexPattern> p = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> r(
        icu::RegexPattern::compile(icu::UnicodeString(u"\u2756\\s*\u25C7\uFE0E?"), pe, status));
    return U_SUCCESS(status) ? std::move(r) : nullptr;
  }();
  return p.get();
}

std::string utf16Slice(const icu::UnicodeString& u, int start, int end) {
  std::string out;
  icu::UnicodeString(u, start, end - start).toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> visibleComment(const std::string& comment, bool text, bool badge,
                                          const std::vector<std::string>& custom) {
  // With both wanted the comment passes through untouched, not even trimmed.
  if (text && badge) return comment.empty() ? std::nullopt : std::optional<std::string>(comment);
  if (!text && !badge) return std::nullopt;
  std::u32string s = toScalars(comment);
  std::u32string kept, marks;
  // Marks are taken in list order, each from what the earlier ones left, so a longer mark that
  // contains a shorter one has to come before it.
  for (const auto& markUtf8 : custom) {
    if (s.empty()) break;
    std::u32string mark = toScalars(markUtf8);
    if (mark.empty()) continue;
    std::u32string next;
    for (size_t i = 0; i < s.size();) {
      if (s.compare(i, mark.size(), mark) == 0) {
        marks += mark;
        i += mark.size();
        if (i < s.size() && s[i] == kTextSel) {
          marks.push_back(kTextSel);
          ++i;
        }
        // The space keeps the words on both sides apart: with a mark "*", "a*b" leaves "a b" as
        // text and "*" as marks.
        next.push_back(U' ');
      } else {
        next.push_back(s[i++]);
      }
    }
    s = std::move(next);
  }
  // A U+FE0E goes with the badge right before it; after ordinary text it stays in the text.
  bool inBadge = false;
  for (char32_t c : s) {
    if (isBuiltIn(c)) {
      marks.push_back(c);
      inBadge = true;
    } else if (c == kTextSel && inBadge) {
      marks.push_back(c);
    } else {
      kept.push_back(c);
      inBadge = false;
    }
  }
  std::u32string result = trim(text ? kept : marks);
  if (result.empty()) return std::nullopt;
  return toUtf8(result);
}

std::vector<std::pair<int, int>> markerRanges(const std::string& text) {
  std::vector<std::pair<int, int>> out;
  const icu::RegexPattern* p = pattern();
  if (!p) return out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher reads `u` in place, so `u` has to outlive it.
  std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, status));
  if (U_FAILURE(status)) return out;
  while (m->find(status) && U_SUCCESS(status)) {
    int start = m->start(status), end = m->end(status);
    // Pairs hold start and length, not end: an "a", a space, U+2756, a space and U+25C7 give (2,
    // 3).
    out.emplace_back(start, end - start);
  }
  return out;
}

ui::AttributedString combined(const std::string& text, const QFont& font, const QFont& badgeFont,
                              const ui::Color& color) {
  ui::AttributedString out;
  auto plain = [&](std::string piece) {
    if (!piece.empty()) out.runs.push_back(ui::TextRun::plain(std::move(piece), font, color));
  };
  auto ranges = markerRanges(text);
  if (ranges.empty()) {
    plain(text);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  int cursor = 0;
  // The ranges ascend and do not overlap, so one cursor is enough. Their offsets fit `u` because
  // markerRanges decodes the same UTF-8 in the same way.
  for (auto [start, length] : ranges) {
    if (start > cursor) plain(utf16Slice(u, cursor, start));
    out.runs.push_back(attachment(badgeFont, color));
    cursor = start + length;
  }
  if (cursor < u.length()) plain(utf16Slice(u, cursor, u.length()));
  return out;
}

double lineWidth(const QFont& font) { return std::max(ui::pointSize(font) * 0.055, 1.0); }

ui::TextRun attachment(const QFont& font, const ui::Color& color) {
  ui::Rect box = diamondBox(font);
  ui::TextRun run;
  run.text = "\xEF\xBF\xBC";  // U+FFFC
  run.font = font;
  run.color = color;
  run.attachment = image(box.size(), color, lineWidth(font));
  run.attachmentBounds = box;
  return run;
}

GlyphGeometry geometry(ui::Size size, double lw) {
  GlyphGeometry g;
  g.cx = size.width / 2;
  g.cy = size.height / 2;
  // Half a line width is taken off because the outline is stroked on both sides of its path. A 12
  // by 12 box with a line of 1 gives r 5.5, q 1.375 and s 1.125.
  g.r = std::min(size.width, size.height) / 2 - lw / 2;
  g.q = g.r / 4;
  // At s equal to q neighbouring small diamonds would touch along their edges; the part taken off
  // q opens the gap, and the floor of 0.5 keeps them from vanishing in tiny boxes.
  g.s = std::max(g.q - std::max(0.45 * lw, 0.5) / 2, 0.5);
  g.centres[0] = {g.cx + g.q, g.cy};
  g.centres[1] = {g.cx - g.q, g.cy};
  g.centres[2] = {g.cx, g.cy + g.q};
  g.centres[3] = {g.cx, g.cy - g.q};
  return g;
}

ui::Image image(ui::Size size, const ui::Color& color, double lw) {
  // Drawn at four pixels per point so it stays sharp at every backing scale.
  constexpr double kScale = 4;
  int w = std::max(1, static_cast<int>(std::ceil(size.width * kScale)));
  int h = std::max(1, static_cast<int>(std::ceil(size.height * kScale)));
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  GlyphGeometry g = geometry(size, lw);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(kScale, kScale);
  // y up, as the glyph is specified
  p.translate(0, size.height);
  p.scale(1, -1);
  QColor c;
  c.setRgbF(static_cast<float>(color.r), static_cast<float>(color.g), static_cast<float>(color.b),
            static_cast<float>(color.a));
  auto diamond = [](double x, double y, double r) {
    QPainterPath path;
    path.moveTo(x, y + r);
    path.lineTo(x + r, y);
    path.lineTo(x, y - r);
    path.lineTo(x - r, y);
    path.closeSubpath();
    return path;
  };
  QPen pen(c, lw);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(diamond(g.cx, g.cy, g.r));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  for (const auto& ctr : g.centres) p.drawPath(diamond(ctr.x, ctr.y, g.s));
  // The painter has to let go of the image before it is moved out.
  p.end();
  return std::make_shared<const QImage>(std::move(img));
}

// Without a usable glyph, a cap height of 10 gives a box 11 wide and 10 high standing on the
// baseline.
ui::Rect diamondBoxFrom(const std::optional<GlyphMetrics>& glyph, double capHeight) {
  if (glyph && glyph->height > 0 && glyph->advance > 0) return {0, glyph->minY, glyph->advance, glyph->height};
  return {0, 0, capHeight * 1.1, capHeight};
}

ui::Rect diamondBox(const QFont& font) {
  std::optional<GlyphMetrics> metrics;
  // The layout picks a substitute font when `font` lacks the character, so the metrics come from
  // the font really drawn with.
  QTextLayout layout(QString(QChar(0x25C7)), font, ui::measureDevice());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    auto glyphs = run.glyphIndexes();
    // Glyph index 0 stands for a missing character, whose box says nothing about the diamond.
    if (glyphs.isEmpty() || glyphs[0] == 0) break;
    QRawFont raw = run.rawFont();
    QRectF bounds = raw.boundingRect(glyphs[0]);
    auto advances = raw.advancesForGlyphIndexes(glyphs);
    // Qt's bounds run downwards from the baseline
    metrics = GlyphMetrics{advances.isEmpty() ? 0 : advances[0].x(), -bounds.bottom(), bounds.height()};
    break;
  }
  return diamondBoxFrom(metrics, ui::capHeight(font));
}

}  // namespace zavo::frontend::BadgeGlyph
