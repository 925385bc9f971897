#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "frontend/panel/skin.h"

namespace zavo::settings {

using frontend::SkinAnimation;

// Turning a person's picture into a decoration: scaling, background removal, pixel-art
// restoration and nine-slice detection. Called off the main thread; must not touch widgets.
class SkinImport {
 public:
  struct Failure : std::runtime_error {
    enum class Kind { unreadable, empty };
    Kind kind;
    explicit Failure(Kind k)
        : std::runtime_error(k == Kind::empty ? "processing left no picture" : "unreadable picture"),
          kind(k) {}
  };
  struct Widget {
    SkinAnimation anim;
    bool pixelArt = false;
    std::optional<std::string> svg;
  };
  struct Background {
    ui::Image image;
    bool pixelArt = false;
  };
  struct Slices {
    int top = 0, right = 0, bottom = 0, left = 0;
  };

  virtual ~SkinImport() = default;
  virtual Widget widget(const SkinAnimation& anim, bool removeBackground, bool restorePixels) = 0;
  virtual Background background(const ui::Image& image, bool restorePixels) = 0;
  virtual Slices autoSlices(const ui::Image& image) = 0;

  // Stands in until the core's processing is wired: frames pass through unchanged (the
  // background scaled to 400 high), no pixel art, slices a quarter of each side.
  static std::shared_ptr<SkinImport> standIn();
};

}  // namespace zavo::settings
