/*
 * Keeps the layer tree's links consistent and works out animated values for a given moment. A
 * parent owns its sublayers through shared pointers, while each child points back with a plain
 * pointer, so both sides change together. The animated functions read a layer without changing it:
 * they take the first matching animation, in key order, that is running at `now`.
 */
#include "platform/ui/layer.h"

#include <algorithm>
#include <cmath>

#include <algorithm>
#include <chrono>

namespace zavo::ui {

std::string AttributedString::plainText() const {
  std::string s;
  for (const auto& r : runs) s += r.text;
  return s;
}

std::shared_ptr<Layer> Layer::make(std::string name) {
  auto l = std::make_shared<Layer>();
  l->name = std::move(name);
  return l;
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
  if (!layer || layer.get() == this) return;
  // Leaves any former parent first, so a layer is listed once; re-adding moves it to the end. The
  // by-value pointer keeps it alive meanwhile.
  layer->removeFromSuperlayer();
  layer->superlayer_ = this;
  sublayers_.push_back(std::move(layer));
}

void Layer::removeFromSuperlayer() {
  if (!superlayer_) return;
  auto& v = superlayer_->sublayers_;
  auto self = this;
  superlayer_ = nullptr;
  // The erase may drop the last reference and destroy this layer, so no member is touched
  // afterwards.
  v.erase(std::remove_if(v.begin(), v.end(), [self](const auto& l) { return l.get() == self; }),
          v.end());
}

void Layer::removeAllSublayers() {
  for (auto& l : sublayers_) l->superlayer_ = nullptr;
  sublayers_.clear();
}

std::shared_ptr<Layer> Layer::sublayerNamed(const std::string& n) const {
  for (const auto& l : sublayers_)
    if (l->name == n) return l;
  return nullptr;
}

const Animation* Layer::animation(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : &it->second;
}

namespace {
// How far into one pass an animation is at `now`, 0..1, or nullopt before it begins or
// after a single pass ended.
std::optional<double> progress(const Animation& a, double now, bool* backwards) {
  if (!(a.duration > 0) || now < a.beginTime) return std::nullopt;
  double t = (now - a.beginTime) / a.duration;
  const double cycle = a.autoreverses ? 2 : 1;
  if (!a.repeatForever && t >= cycle) return std::nullopt;
  // With autoreverse, 1.5 passes in gives 0.5 on the way back.
  t = std::fmod(t, cycle);
  *backwards = a.autoreverses && t >= 1;
  return *backwards ? 2 - t : t;
}
}  // namespace

double animatedOpacity(const Layer& layer, double now) {
  for (const auto& [key, a] : layer.animations()) {
    if (a.keyPath != "opacity") continue;
    bool back = false;
    auto t = progress(a, now, &back);
    if (!t) continue;
    double f = *t;
    // Smoothstep: 0.25 becomes 0.15625, while 0, 0.5 and 1 stay put.
    if (a.easeInOut) f = f * f * (3 - 2 * f);
    return a.from + (a.to - a.from) * f;
  }
  return layer.opacity;
}

std::optional<Point> animatedPosition(const Layer& layer, double now) {
  for (const auto& [key, a] : layer.animations()) {
    if (a.keyPath != "position" || a.points.empty()) continue;
    bool back = false;
    auto t = progress(a, now, &back);
    if (!t) continue;
    // With 4 points, 0.6 picks index 2. Progress is exactly 1 at an autoreverse's turn, hence the
    // clamp.
    size_t i = std::min(a.points.size() - 1, static_cast<size_t>(*t * static_cast<double>(a.points.size())));
    return a.points[i];
  }
  return std::nullopt;
}

double currentMediaTime() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zavo::ui
