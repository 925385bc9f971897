#pragma once

#include <QFont>
#include <QImage>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace zavo::ui {

using Image = std::shared_ptr<const QImage>;

enum class Filter { nearest, linear, trilinear };
enum class Gravity { resize, resizeAspect, resizeAspectFill };

// A path made of rounded rectangles (all the panel draws), filled non-zero or even-odd.
struct Path {
  struct RoundedRect {
    Rect rect;
    double corner = 0;
    bool operator==(const RoundedRect&) const = default;
  };
  std::vector<RoundedRect> rects;
  bool evenOdd = false;
  bool operator==(const Path&) const = default;
};

struct Shadow {
  Color color{0, 0, 0, 1};
  double opacity = 0;
  double radius = 3;
  Size offset{0, -3};
  std::optional<Path> path;
  bool operator==(const Shadow&) const = default;
};

// A run of text with its own attributes; an attachment run draws `image` in `bounds`
// (relative to the baseline, y up) in place of its single object character.
struct TextRun {
  std::string text;  // UTF-8
  QFont font;
  Color color;
  double baselineOffset = 0;
  // Extra advance after the run's last character.
  double kern = 0;
  Image attachment;
  Rect attachmentBounds;
  // The width, kept once measured (a run's text and font do not change after it is made).
  mutable double width = -1;
  static TextRun plain(std::string text, QFont font, Color color) {
    TextRun r;
    r.text = std::move(text);
    r.font = std::move(font);
    r.color = color;
    return r;
  }
  bool operator==(const TextRun& o) const {
    return text == o.text && font == o.font && color == o.color &&
           baselineOffset == o.baselineOffset && kern == o.kern && attachment == o.attachment &&
           attachmentBounds == o.attachmentBounds;
  }
};

struct AttributedString {
  std::vector<TextRun> runs;
  std::string plainText() const;
  bool empty() const { return runs.empty(); }
  bool operator==(const AttributedString&) const = default;
};

enum class TextAlign { left, center, right };

// A free-form path in the layer's own canvas coordinates: origin top left, y downwards, as
// drawings are designed. Moves, lines, closes and whole circles.
struct ShapePath {
  struct Element {
    enum class Kind { move, line, close, circle } kind = Kind::move;
    Point p;
    double radius = 0;
    bool operator==(const Element&) const = default;
  };
  std::vector<Element> elements;
  void moveTo(Point p) { elements.push_back({Element::Kind::move, p, 0}); }
  void lineTo(Point p) { elements.push_back({Element::Kind::line, p, 0}); }
  void close() { elements.push_back({Element::Kind::close, {}, 0}); }
  void addCircle(Point center, double radius) { elements.push_back({Element::Kind::circle, center, radius}); }
  bool operator==(const ShapePath&) const = default;
};

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
  Color color;
  double width = 1;
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  double miterLimit = 10;
  bool operator==(const StrokeStyle&) const = default;
};

// Colour stops over a linear, radial or conic course, in canvas coordinates (y down).
// Conic angles are in degrees, 0 along +x, growing clockwise on screen; location t lies at
// startAngle + 360 t.
struct Gradient {
  enum class Kind { linear, radial, conic } kind = Kind::linear;
  std::vector<std::pair<double, Color>> stops;
  Point start, end;        // linear
  Point center;            // radial and conic
  double startRadius = 0;  // radial
  double endRadius = 0;    // radial
  double startAngle = 0;   // conic
  bool operator==(const Gradient&) const = default;
};

// A keyed animation. Key frames of "contents" (values are images) or a basic animation of a
// number ("position.x") from `from` to `to`.
struct Animation {
  std::string keyPath;
  bool discrete = false;
  std::vector<Image> values;
  std::vector<double> keyTimes;
  double from = 0, to = 0;
  double duration = 0;
  bool repeatForever = false;
  bool additive = false;
  bool removedOnCompletion = true;
  bool linear = false;
  double beginTime = 0;  // seconds on the steady clock
  // A number animation ("opacity") may run back after each pass and ease in and out.
  bool autoreverses = false;
  bool easeInOut = false;
  // Key frames of "position": points in the parent's canvas coordinates (y down), each held
  // for an equal share of the duration when `discrete`.
  std::vector<Point> points;
};

// One node of the layer tree. Frames are in the parent layer's coordinates, y upwards.
class Layer : public std::enable_shared_from_this<Layer> {
 public:
  static std::shared_ptr<Layer> make(std::string name = {});

  std::string name;
  Rect frame;
  bool hidden = false;
  double opacity = 1;
  double zPosition = 0;
  Transform transform;
  std::optional<Color> backgroundColor;
  // A picture repeated over the layer at this size in points (pattern colour).
  Image backgroundPattern;
  Size patternSize;
  double cornerRadius = 0;
  double borderWidth = 0;
  std::optional<Color> borderColor;
  bool masksToBounds = false;
  Image contents;
  Gravity contentsGravity = Gravity::resize;
  Filter magnificationFilter = Filter::linear;
  Filter minificationFilter = Filter::linear;
  std::optional<Shadow> shadow;
  std::shared_ptr<Layer> mask;
  // Shape content: `path` filled with `fillColor`.
  std::optional<Path> path;
  std::optional<Color> fillColor;
  // Free-form shape content, drawn after `path`: filled with `shapeFill`, then stroked with
  // `shapeStroke`, whose ink is `strokeGradient` when set.
  std::optional<ShapePath> shape;
  std::optional<Color> shapeFill;
  std::optional<StrokeStyle> shapeStroke;
  std::optional<Gradient> strokeGradient;
  // Fills the bounds with a gradient (below the shape).
  std::optional<Gradient> gradient;
  // A clip layer: its content and sublayers are drawn only inside this shape.
  std::optional<ShapePath> clipShape;
  // An opacity mask: the layer and its sublayers are drawn through the gradient's alpha.
  std::optional<Gradient> maskGradient;
  // Text content drawn on one line, vertically centred, cut at the tail when too long.
  AttributedString text;
  TextAlign textAlign = TextAlign::left;

  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  void addSublayer(std::shared_ptr<Layer> layer);
  void removeFromSuperlayer();
  void removeAllSublayers();
  Layer* superlayer() const { return superlayer_; }
  // The first sublayer with this name, or null.
  std::shared_ptr<Layer> sublayerNamed(const std::string& n) const;

  void addAnimation(const std::string& key, Animation a) { animations_[key] = std::move(a); }
  void removeAnimation(const std::string& key) { animations_.erase(key); }
  void removeAllAnimations() { animations_.clear(); }
  const Animation* animation(const std::string& key) const;
  const std::map<std::string, Animation>& animations() const { return animations_; }

  Rect bounds() const { return {0, 0, frame.width, frame.height}; }

 private:
  std::vector<std::shared_ptr<Layer>> sublayers_;
  Layer* superlayer_ = nullptr;
  std::map<std::string, Animation> animations_;
};

// Seconds on the steady clock, the time base of animations.
double currentMediaTime();

// What a layer's "opacity" and "position" animations give at `now`; without such an
// animation the layer's own opacity and no position.
double animatedOpacity(const Layer& layer, double now);
std::optional<Point> animatedPosition(const Layer& layer, double now);

}  // namespace zavo::ui
