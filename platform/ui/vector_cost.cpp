#include "platform/ui/vector_cost.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace zavo::ui {

namespace {

// A number past any sane drawing: what an overflowing or unreadable one counts as.
constexpr double kHuge = 1e300;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultFontSize = 16;
// The side a percentage is taken of when the picture does not say its own.
constexpr double kUnknownSide = 8192;

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads a list of numbers as Qt does: apart by spaces or commas, or by the sign or second
// point that starts the next one.
class Numbers {
 public:
  explicit Numbers(std::string_view text) : s_(text) {}

  void skipSeparators() {
    while (i_ < s_.size() && isSeparator(s_[i_])) ++i_;
  }
  bool atEnd() {
    skipSeparators();
    return i_ >= s_.size();
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void advance() { ++i_; }

  bool number(double* out) {
    skipSeparators();
    size_t j = i_;
    if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
    if (j >= s_.size() || !(isDigit(s_[j]) || s_[j] == '.')) return false;
    const size_t start = s_[i_] == '+' ? i_ + 1 : i_;
    double v = 0;
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + s_.size(), v);
    if (end == s_.data() + start) return false;
    if (ec == std::errc::result_out_of_range || !std::isfinite(v)) v = std::signbit(v) ? -kHuge : kHuge;
    i_ = size_t(end - s_.data());
    *out = v;
    return true;
  }

  // The letters that follow (a unit, a function name).
  std::string_view word() {
    const size_t start = i_;
    while (i_ < s_.size() && (isLetter(s_[i_]) || s_[i_] == '%')) ++i_;
    return s_.substr(start, i_ - start);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

double magnitude(double v) { return std::isfinite(v) ? std::fabs(v) : kHuge; }

// A length with its unit in user units; nothing when it does not start with a number.
std::optional<double> length(std::string_view text, double percentOf, double fontSize) {
  Numbers in(text);
  double v = 0;
  if (!in.number(&v)) return std::nullopt;
  const std::string_view unit = in.word();
  double factor = 1;
  if (unit == "pt") factor = 1.25;
  else if (unit == "pc") factor = 15;
  else if (unit == "mm") factor = 3.543307;
  else if (unit == "cm") factor = 35.43307;
  else if (unit == "in") factor = 90;
  else if (unit == "em") factor = fontSize;
  else if (unit == "ex") factor = fontSize / 2;
  else if (unit == "%") factor = percentOf / 100;
  return magnitude(v * factor);
}

// Dashes a unit of length is cut into (0 for a solid line).
std::optional<double> dashDensity(std::string_view text) {
  Numbers in(text);
  if (in.atEnd()) return std::nullopt;
  if (in.peek() == 'n') return in.word() == "none" ? std::optional<double>(0) : std::nullopt;
  double sum = 0, count = 0, v = 0;
  while (in.number(&v)) {
    sum += magnitude(v);
    ++count;
    in.word();
  }
  if (count == 0) return std::nullopt;
  if (sum <= 0) return 0;  // all gaps of nothing: drawn solid
  // An odd list is repeated to make an even one: twice the dashes over twice the length.
  return count / sum;
}

// The most a transform stretches any length: the product of each step's largest singular value.
double transformStretch(std::string_view text) {
  Numbers in(text);
  double stretch = 1;
  const auto singular = [](double a, double b, double c, double d) {
    const double s = a * a + b * b + c * c + d * d, det = a * d - b * c;
    return std::sqrt((s + std::sqrt(std::max(0.0, s * s - 4 * det * det))) / 2);
  };
  // What cannot be read is passed over: each step read anywhere counts.
  while (!in.atEnd()) {
    const std::string_view name = in.word();
    in.skipSeparators();
    if (name.empty() || in.peek() != '(') {
      if (name.empty()) in.advance();
      continue;
    }
    in.advance();
    std::vector<double> args;
    double v = 0;
    while (args.size() < 6 && in.number(&v)) args.push_back(v);
    in.skipSeparators();
    if (in.peek() != ')' || args.empty()) continue;
    in.advance();
    if (name == "matrix" && args.size() == 6) stretch *= singular(args[0], args[1], args[2], args[3]);
    else if (name == "scale") stretch *= std::max(magnitude(args[0]), magnitude(args.size() > 1 ? args[1] : args[0]));
    else if (name == "skewX" || name == "skewY") stretch *= singular(1, 0, magnitude(std::tan(args[0] * kPi / 180)), 1);
  }
  return std::isfinite(stretch) ? stretch : kHuge;
}

struct Geometry {
  double length = 0;
  double segments = 0;
};

// A path's length, no shorter than the real one: a curve is as long as its control polygon at
// most, an arc as the whole ellipse or half the circle over its chord. Read as Qt reads it: a
// command takes every number up to the next one, a command given none is passed over, and the
// path ends at the first command whose numbers do not fit it.
Geometry pathGeometry(std::string_view d) {
  Geometry g;
  Numbers in(d);
  double cx = 0, cy = 0, sx = 0, sy = 0, kx = 0, ky = 0;  // current, subpath start, last control
  char previous = 0;
  std::vector<double> v;
  const auto dist = [](double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); };
  while (!in.atEnd()) {
    char command = in.peek();
    in.advance();
    const char upper = char(command & ~0x20);
    v.clear();
    for (double x = 0;;) {
      // An arc's two flags are single digits, which may run into what follows.
      const size_t at = v.size() % 7;
      if (upper == 'A' && (at == 3 || at == 4)) {
        in.skipSeparators();
        if (in.peek() != '0' && in.peek() != '1') break;
        v.push_back(in.peek() - '0');
        in.advance();
      } else if (in.number(&x)) {
        v.push_back(x);
      } else {
        break;
      }
    }
    if (upper == 'Z') {
      g.length += dist(cx, cy, sx, sy);
      g.segments += 1;
      cx = sx, cy = sy;
      previous = 'Z';
      if (!v.empty()) break;
      continue;
    }
    if (v.empty()) continue;
    int arity = 0;
    switch (upper) {
      case 'M': case 'L': case 'T': arity = 2; break;
      case 'H': case 'V': arity = 1; break;
      case 'C': arity = 6; break;
      case 'S': case 'Q': arity = 4; break;
      case 'A': arity = 7; break;
      default: return g;
    }
    const bool relative = command != upper;
    char step = upper;
    size_t k = 0;
    for (; k + size_t(arity) <= v.size(); k += size_t(arity)) {
      const double* a = v.data() + k;
      const double ox = relative ? cx : 0, oy = relative ? cy : 0;
      double x = cx, y = cy;
      g.segments += 1;
      switch (step) {
        case 'M':
          x = ox + a[0], y = oy + a[1];
          sx = x, sy = y;
          step = 'L';  // the pairs that follow are lines
          break;
        case 'L':
          x = ox + a[0], y = oy + a[1];
          g.length += dist(cx, cy, x, y);
          break;
        case 'H':
          x = ox + a[0];
          g.length += std::fabs(x - cx);
          break;
        case 'V':
          y = oy + a[0];
          g.length += std::fabs(y - cy);
          break;
        case 'C':
        case 'S': {
          double c1x = cx, c1y = cy;
          const double* c2 = a;
          if (step == 'C') {
            c1x = ox + a[0], c1y = oy + a[1];
            c2 = a + 2;
          } else if (previous == 'C' || previous == 'S') {
            c1x = 2 * cx - kx, c1y = 2 * cy - ky;
          }
          kx = ox + c2[0], ky = oy + c2[1];
          x = ox + c2[2], y = oy + c2[3];
          g.length += dist(cx, cy, c1x, c1y) + dist(c1x, c1y, kx, ky) + dist(kx, ky, x, y);
          break;
        }
        case 'Q':
        case 'T': {
          if (step == 'Q') {
            kx = ox + a[0], ky = oy + a[1];
            x = ox + a[2], y = oy + a[3];
          } else {
            if (previous == 'Q' || previous == 'T') kx = 2 * cx - kx, ky = 2 * cy - ky;
            else kx = cx, ky = cy;
            x = ox + a[0], y = oy + a[1];
          }
          g.length += dist(cx, cy, kx, ky) + dist(kx, ky, x, y);
          break;
        }
        case 'A':
          x = ox + a[5], y = oy + a[6];
          g.length += std::max(2 * kPi * std::max(magnitude(a[0]), magnitude(a[1])), kPi * dist(cx, cy, x, y));
          g.segments += 3;  // drawn as up to four curves
          break;
      }
      cx = x, cy = y;
      previous = step;
    }
    if (k < v.size()) break;  // numbers left over: Qt ends the path here
  }
  return g;
}

// The length around a list of points; closed for a polygon.
Geometry pointsGeometry(std::string_view points, bool closed) {
  Geometry g;
  Numbers in(points);
  double x0 = 0, y0 = 0, px = 0, py = 0, x = 0, y = 0;
  while (in.number(&x) && in.number(&y)) {
    if (g.segments == 0) x0 = x, y0 = y;
    else g.length += std::hypot(x - px, y - py);
    px = x, py = y;
    g.segments += 1;
  }
  if (closed) g.length += std::hypot(x0 - px, y0 - py);
  return g;
}

// What a part of the document costs to draw, in its own user units.
struct Cost {
  double shapes = 0, segments = 0, linear = 0, area = 0;
  void add(const Cost& o) {
    shapes += o.shapes, segments += o.segments, linear += o.linear, area += o.area;
  }
};

struct Style {
  bool stroked = false;  // SVG draws no outline unless told to
  double strokeWidth = 1;
  double miterLimit = 4;  // how far a sharp join reaches, in stroke widths
  double dashes = 0;  // a unit of length is cut into this many
  double fontSize = kDefaultFontSize;
};

struct Node {
  std::vector<size_t> children;
  std::vector<QString> targets;  // what a use draws: every reference it names, to be sure
  bool draws = false, shared = false;  // shared: drawn only where used
  double stretch = 1;  // of its own transform
  Geometry geometry;
  double characters = 0;
  Style style;
  int state = 0;  // 0 not counted, 1 counting, 2 counted
  Cost cost;
  double walk = 0;
};

std::string utf8(QStringView v) { return v.toUtf8().toStdString(); }

// The value of a property, from the style attribute before the attribute of its name.
std::optional<std::string> property(const QXmlStreamAttributes& attributes, QLatin1StringView name) {
  const QStringView style = attributes.value(QLatin1StringView("style"));
  std::optional<std::string> found;
  for (QStringView declaration : style.split(u';')) {
    const qsizetype colon = declaration.indexOf(u':');
    if (colon > 0 && declaration.left(colon).trimmed() == name) found = utf8(declaration.mid(colon + 1).trimmed());
  }
  if (found) return found;
  if (attributes.hasAttribute(name)) return utf8(attributes.value(name));
  return std::nullopt;
}

double number(const QXmlStreamAttributes& attributes, const char* name, double percentOf, double fontSize) {
  return length(utf8(attributes.value(QLatin1StringView(name))), percentOf, fontSize).value_or(0);
}

// The largest stroke width, dash density and font size a style sheet names, whatever it
// selects.
void styleSheetMost(std::string_view sheet, Style* most) {
  const auto each = [&](std::string_view name, auto&& take) {
    for (size_t at = sheet.find(name); at != std::string_view::npos; at = sheet.find(name, at + 1)) {
      size_t colon = sheet.find_first_not_of(" \t\r\n", at + name.size());
      if (colon == std::string_view::npos || sheet[colon] != ':') continue;
      const size_t end = sheet.find_first_of(";}!", colon);
      take(sheet.substr(colon + 1, end == std::string_view::npos ? std::string_view::npos : end - colon - 1));
    }
  };
  each("stroke-width", [&](std::string_view v) {
    most->strokeWidth = std::max(most->strokeWidth, length(v, kUnknownSide, most->fontSize).value_or(0));
  });
  each("stroke-dasharray", [&](std::string_view v) { most->dashes = std::max(most->dashes, dashDensity(v).value_or(0)); });
  each("stroke", [&](std::string_view v) {
    most->stroked = most->stroked || v.find("none") == std::string_view::npos;
  });
  each("stroke-miterlimit", [&](std::string_view v) {
    most->miterLimit = std::max(most->miterLimit, length(v, 100, most->fontSize).value_or(0));
  });
  each("font-size", [&](std::string_view v) {
    most->fontSize = std::max(most->fontSize, length(v, most->fontSize * 100, most->fontSize).value_or(0));
  });
}

void widen(Style* most, const Style& s) {
  most->stroked = most->stroked || s.stroked;
  most->strokeWidth = std::max(most->strokeWidth, s.strokeWidth);
  most->miterLimit = std::max(most->miterLimit, s.miterLimit);
  most->dashes = std::max(most->dashes, s.dashes);
  most->fontSize = std::max(most->fontSize, s.fontSize);
}

}  // namespace

std::optional<VectorCost> vectorCost(const std::string& xml) {
  static const QSet<QStringView> shapes{u"path", u"rect", u"circle", u"ellipse", u"line", u"polyline",
                                        u"polygon", u"text", u"tspan", u"textArea", u"image"};
  static const QSet<QStringView> sharedParts{u"defs", u"symbol", u"clipPath", u"mask", u"pattern", u"marker"};
  constexpr size_t kMaxNodes = 200000;
  constexpr int kMaxDepth = 256;
  std::vector<Node> nodes;
  QHash<QString, std::vector<size_t>> ids;  // a name given twice stands for both
  std::vector<size_t> open;
  VectorCost out;
  Style handedDown;  // the most a style sheet or a use hands to anything
  double side = kUnknownSide;  // what a percentage is of
  bool inStyleSheet = false;
  std::string sheet;
  QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), qsizetype(xml.size())));
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (nodes.size() >= kMaxNodes || open.size() >= kMaxDepth) return std::nullopt;
      const QStringView name = reader.name();
      const auto attributes = reader.attributes();
      Node n;
      n.style = open.empty() ? Style{} : nodes[open.back()].style;
      if (auto v = property(attributes, QLatin1StringView("font-size")))
        n.style.fontSize = length(*v, n.style.fontSize * 100, n.style.fontSize).value_or(n.style.fontSize);
      if (auto v = property(attributes, QLatin1StringView("stroke-width")))
        n.style.strokeWidth = length(*v, side, n.style.fontSize).value_or(n.style.strokeWidth);
      if (auto v = property(attributes, QLatin1StringView("stroke"))) n.style.stroked = *v != "none";
      if (auto v = property(attributes, QLatin1StringView("stroke-miterlimit")))
        n.style.miterLimit = length(*v, 100, n.style.fontSize).value_or(n.style.miterLimit);
      if (auto v = property(attributes, QLatin1StringView("stroke-dasharray")))
        n.style.dashes = dashDensity(*v).value_or(n.style.dashes);
      n.draws = shapes.contains(name);
      n.shared = sharedParts.contains(name);
      n.stretch = transformStretch(utf8(attributes.value(QLatin1StringView("transform"))));
      const double fs = n.style.fontSize;
      if (name == u"svg") {
        const QStringView width = attributes.value(QLatin1StringView("width"));
        const QStringView height = attributes.value(QLatin1StringView("height"));
        const std::string boxText = utf8(attributes.value(QLatin1StringView("viewBox")));
        Numbers box(boxText);
        double b[4] = {0, 0, 0, 0};
        bool hasBox = true;
        for (double& v : b) hasBox = hasBox && box.number(&v);
        hasBox = hasBox && b[2] > 0 && b[3] > 0;
        const bool percent = width.endsWith(u'%') || height.endsWith(u'%');
        const double w = number(attributes, "width", side, fs), h = number(attributes, "height", side, fs);
        if (open.empty()) {
          // Without a box the user units are the pixels; a unit Qt may leave unconverted is
          // taken at whichever of its two readings stretches more.
          const auto raw = [](QStringView v) {
            double x = 0;
            const std::string s = utf8(v);
            return Numbers(s).number(&x) ? magnitude(x) : 0.0;
          };
          if (hasBox) out.viewWidth = b[2], out.viewHeight = b[3];
          else if (!percent && w > 0 && h > 0) out.viewWidth = std::min(w, raw(width)), out.viewHeight = std::min(h, raw(height));
          if (out.viewWidth > 0) side = std::max(out.viewWidth, out.viewHeight);
        } else if (hasBox && w > 0 && h > 0) {
          n.stretch *= std::max(w / b[2], h / b[3]);
        }
      } else if (name == u"path") {
        n.geometry = pathGeometry(utf8(attributes.value(QLatin1StringView("d"))));
      } else if (name == u"rect") {
        n.geometry = {2 * (number(attributes, "width", side, fs) + number(attributes, "height", side, fs)), 4};
      } else if (name == u"circle") {
        n.geometry = {2 * kPi * number(attributes, "r", side, fs), 4};
      } else if (name == u"ellipse") {
        n.geometry = {2 * kPi * std::max(number(attributes, "rx", side, fs), number(attributes, "ry", side, fs)), 4};
      } else if (name == u"line") {
        const auto at = [&](const char* a) {
          double v = 0;
          const std::string s = utf8(attributes.value(QLatin1StringView(a)));
          return Numbers(s).number(&v) ? v : 0.0;
        };
        n.geometry = {std::hypot(at("x2") - at("x1"), at("y2") - at("y1")), 1};
      } else if (name == u"polyline" || name == u"polygon") {
        n.geometry = pointsGeometry(utf8(attributes.value(QLatin1StringView("points"))), name == u"polygon");
      } else if (name == u"use") {
        // Qt reads the reference by its prefixed name whatever namespace the prefix names, and
        // drops its first character whatever it is.
        for (const QXmlStreamAttribute& a : attributes) {
          if (a.name() != u"href") continue;
          n.targets.push_back(a.value().mid(1).toString());
          n.targets.push_back(a.value().trimmed().mid(1).toString());
        }
        widen(&handedDown, n.style);
      } else if (name == u"image") {
        // Qt opens a file that a picture names, which may never answer (a pipe) or show what is
        // not the picture's to show: only pictures carried inside are drawn.
        for (const QXmlStreamAttribute& a : attributes) {
          if (a.name() == u"href" && !a.value().trimmed().startsWith(u"data:")) return std::nullopt;
        }
      }
      inStyleSheet = name == u"style";
      for (const char* key : {"id", "xml:id"}) {
        const QStringView id = attributes.value(QLatin1StringView(key));
        if (!id.isEmpty()) ids[id.toString()].push_back(nodes.size());
      }
      if (!open.empty()) nodes[open.back()].children.push_back(nodes.size());
      open.push_back(nodes.size());
      nodes.push_back(std::move(n));
    } else if (token == QXmlStreamReader::EndElement) {
      if (!open.empty()) open.pop_back();
      inStyleSheet = false;
    } else if (token == QXmlStreamReader::Characters && !open.empty()) {
      if (inStyleSheet) {
        if (sheet.size() < xml.size()) sheet += utf8(reader.text());
      } else if (nodes[open.back()].draws) {
        nodes[open.back()].characters += double(reader.text().size());
      }
    }
  }
  if (reader.hasError() || nodes.empty()) return std::nullopt;
  // A stroke that keeps its width however it is scaled: no transform makes anything cheaper.
  if (xml.find("non-scaling-stroke") != std::string::npos) {
    for (Node& n : nodes) n.stretch = std::max(n.stretch, 1.0);
  }
  styleSheetMost(sheet, &handedDown);
  for (Node& n : nodes) {
    if (!n.draws) continue;
    const double fs = std::max(n.style.fontSize, handedDown.fontSize);
    n.cost.shapes = 1;
    n.cost.segments = n.geometry.segments;
    n.cost.area = n.characters * fs * fs;
    if (!n.style.stroked && !handedDown.stroked) continue;
    const double w = std::max(n.style.strokeWidth, handedDown.strokeWidth);
    const double dashes = n.geometry.length * std::max(n.style.dashes, handedDown.dashes);
    n.cost.segments += dashes;
    // A sharp join reaches out as far as its miter limit allows, and a hairline costs its length.
    n.cost.linear = dashes * w + n.geometry.segments * std::max(n.style.miterLimit, handedDown.miterLimit) * w +
                    n.geometry.length;
    n.cost.area += n.geometry.length * w + n.geometry.segments * w * w;
  }
  // Counted depth first without recursion, each part once however often it is used: a use of
  // its own ancestor draws without end.
  std::vector<size_t> stack{0};
  std::vector<size_t> next;
  while (!stack.empty()) {
    const size_t at = stack.back();
    // The parts a node draws: its children, and for a use every node its references name.
    next = nodes[at].children;
    for (const QString& target : nodes[at].targets) {
      if (auto it = ids.find(target); it != ids.end()) next.insert(next.end(), it->begin(), it->end());
    }
    Node& n = nodes[at];
    if (n.state == 0) {
      n.state = 1;
      for (size_t k : next) {
        if (nodes[k].state == 1) return std::nullopt;
        if (nodes[k].state == 0) stack.push_back(k);
      }
      continue;
    }
    stack.pop_back();
    if (n.state == 2) continue;
    Cost cost = n.cost;
    n.walk = 1 + n.geometry.segments;
    for (size_t i = 0; i < next.size(); ++i) {
      const Node& part = nodes[next[i]];
      n.walk += part.walk;
      // A shared part is drawn where it is used, not where it stands.
      if (i >= n.children.size() || !part.shared) cost.add(part.cost);
    }
    cost.linear *= n.stretch;
    cost.area *= n.stretch * n.stretch;
    n.cost = cost;
    n.state = 2;
  }
  const Node& root = nodes[0];
  out.walk = root.walk;
  out.shapes = root.cost.shapes;
  out.segments = root.cost.segments;
  out.linear = root.cost.linear;
  out.area = root.cost.area;
  return out;
}

double vectorDrawPixels(const VectorCost& cost, int width, int height) {
  const double w = std::max(width, 1), h = std::max(height, 1);
  double scale = 1;
  if (cost.viewWidth > 0 && cost.viewHeight > 0) scale = std::max(w / cost.viewWidth, h / cost.viewHeight);
  return cost.shapes * std::max(w, h) + cost.segments + cost.linear * scale + cost.area * scale * scale;
}

}  // namespace zavo::ui
