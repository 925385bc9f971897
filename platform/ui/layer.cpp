#include "platform/ui/layer.h"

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
  layer->removeFromSuperlayer();
  layer->superlayer_ = this;
  sublayers_.push_back(std::move(layer));
}

void Layer::removeFromSuperlayer() {
  if (!superlayer_) return;
  auto& v = superlayer_->sublayers_;
  auto self = this;
  superlayer_ = nullptr;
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

double currentMediaTime() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zavo::ui
