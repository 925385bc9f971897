/*
 * Supplies a SkinImport that hands artwork back unchanged except for limiting background height,
 * and throws Failure on empty or unreadable input.
 */
#include "settings/skins/skin_import.h"

#include <QImage>

namespace zavo::settings {

namespace {
class PassThrough final : public SkinImport {
 public:
  Widget widget(const SkinAnimation& anim, bool, bool) override {
    if (anim.frames.empty()) throw Failure(Failure::Kind::empty);
    return {anim, false, std::nullopt};
  }
  Background background(const ui::Image& image, bool) override {
    if (!image || image->isNull()) throw Failure(Failure::Kind::unreadable);
    // Taller images are scaled to height 400 with their proportions kept, so 1000x800 becomes
    // 500x400.
    if (image->height() <= 400) return {image, false};
    return {std::make_shared<QImage>(image->scaledToHeight(400, Qt::SmoothTransformation)), false};
  }
  // Insets are a quarter of each side, rounded down: 200x100 gives 25, 50, 25, 50.
  Slices autoSlices(const ui::Image& image) override {
    int w = ui::pixelWidth(image), h = ui::pixelHeight(image);
    return {h / 4, w / 4, h / 4, w / 4};
  }
};
}  // namespace

std::shared_ptr<SkinImport> SkinImport::standIn() { return std::make_shared<PassThrough>(); }

}  // namespace zavo::settings
