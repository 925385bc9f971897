// Skin import on pictures the checks compose themselves, so no prepared files are needed.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/panel/skin.h"
#include "platform/ui/image.h"
#include "settings/selfcheck/self_check.h"
#include "settings/selfcheck/theme_checks.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/skin_import.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;
namespace SI = SkinImportCore;

void failWith(const std::string& prefix, const std::string& message) {
  throw CheckFailure("ZavoSettings", prefix + message);
}

namespace {

std::string decimal(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
  }
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

struct Rgb {
  uint8_t r, g, b;
};

// width x height of opaque pixels coloured by `at(x, y)`.
template <class F>
QImage compose(int width, int height, F at) {
  std::vector<uint8_t> px(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto [c, alpha] = at(x, y);
      uint8_t* p = &px[(size_t(y) * width + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = alpha;
    }
  return SI::image(px.data(), width, height);
}

// Written as the skin store writes skins.
void writeSkinPng(const SkinFrames& anim, const fs::path& file) {
  frontend::SkinAnimation out;
  for (const QImage& f : anim.frames) out.frames.push_back(std::make_shared<const QImage>(f));
  out.delays = anim.delays;
  try {
    frontend::SkinImages::writePNG(out, file);
  } catch (const frontend::SkinImages::WriteError&) {
    throw FileError("无法写入“" + file.filename().string() + "”");
  }
}

}  // namespace

std::string sizeText(double width, double height) {
  return "(" + decimal(width) + ", " + decimal(height) + ")";
}

void checkPictureGuardInstalled() {
  if (auto fault = ui::checkPictureGuard()) failWith("读取图片：", *fault);
}

void checkSkinImport(const fs::path& work) {
  const std::string prefix = "挂件导入：";
  const char* pattern[] = {"..##..", ".####.", "##..##", ".#..#."};
  const Rgb fill{203, 123, 93}, ground{15, 20, 37};
  const int cell = 5, margin = 7, cols = 6, rows = 4;
  const QImage picture = compose(margin * 2 + cols * cell, margin * 2 + rows * cell, [&](int x, int y) {
    const int cx = (x - margin) / cell, cy = (y - margin) / cell;
    const bool inside = x >= margin && y >= margin && cx < cols && cy < rows;
    return std::pair{inside && pattern[cy][cx] == '#' ? fill : ground, uint8_t(255)};
  });
  if (picture.isNull()) failWith(prefix, "合成图片失败");

  const SI::Widget result = SI::widget(SkinFrames{{picture, picture}, {0.1, 0.2}}, true, true);
  const QImage first = result.anim.frames.empty() ? QImage() : result.anim.frames.front();
  if (!result.pixelArt || first.width() != cols || first.height() != rows ||
      result.anim.frames.size() != 2)
    failWith(prefix, "还原结果 " + sizeText(first.width(), first.height()) + "，像素画 " +
                         (result.pixelArt ? "true" : "false"));
  if (!result.svg || result.svg->rfind("<svg", 0) != 0 ||
      result.anim.delays != std::vector<double>{0.1, 0.2})
    failWith(prefix, "SVG 或帧时长");

  const std::vector<uint8_t> px = SI::rgba(first, cols, rows);
  const uint8_t* empty = &px[0];
  const uint8_t* filled = &px[2 * 4];
  if (empty[3] != 0 || filled[3] != 255 || filled[0] != 203) failWith(prefix, "背景没去掉或颜色不对");

  const fs::path file = work / "skin-check.png";
  writeSkinPng(result.anim, file);
  const auto back = frontend::SkinImages::load(file, 240);
  if (!back || back->frames.size() != 2) failWith(prefix, "APNG 读不回来");
}

void checkSkinBackground() {
  const std::string prefix = "背景导入：";
  const QImage picture = compose(240, 32, [](int x, int y) {
    const int r = y / 4, c = x / 4, n = 13 * r + 7 * c;
    const Rgb band{uint8_t(30 + 8 * r), 24, uint8_t(60 + 6 * r)};
    return std::pair{n % 11 == 0 ? Rgb{250, 240, 200} : band, uint8_t(255)};
  });
  if (picture.isNull()) failWith(prefix, "合成图片失败");
  const auto [restored, pixelArt] = SI::background(picture, true);
  if (!pixelArt || restored.width() != 60 || restored.height() != 8)
    failWith(prefix, "还原结果 " + std::to_string(restored.width()) + "×" +
                         std::to_string(restored.height()) + "，像素画 " +
                         (pixelArt ? "true" : "false"));
  const auto [kept, marked] = SI::background(picture, false);
  if (marked || kept.width() != 240) failWith(prefix, "关掉还原后尺寸不对");
}

void checkFrameSlices() {
  const std::string prefix = "边框切线：";
  const QImage picture = compose(28, 28, [](int x, int y) {
    const bool corner = (x < 8 || x >= 20) && (y < 8 || y >= 20);
    const bool band = y < 4 || y >= 24 || x < 4 || x >= 24;
    const bool opaque = corner || band;
    return std::pair{opaque ? Rgb{214, 160, 64} : Rgb{0, 0, 0}, uint8_t(opaque ? 255 : 0)};
  });
  if (picture.isNull()) failWith(prefix, "合成图片失败");
  const SI::Insets s = SI::autoSlices(picture);
  if (s.top != 8 || s.right != 8 || s.bottom != 8 || s.left != 8)
    failWith(prefix, "(" + std::to_string(s.top) + ", " + std::to_string(s.right) + ", " +
                         std::to_string(s.bottom) + ", " + std::to_string(s.left) + ")");
  const auto pieces = frontend::SkinFrame::slice(std::make_shared<const QImage>(picture), 8, 8, 8, 8);
  auto width = [&](frontend::FramePiece p) {
    auto it = pieces.find(p);
    return it == pieces.end() ? -1 : ui::pixelWidth(it->second);
  };
  auto height = [&](frontend::FramePiece p) {
    auto it = pieces.find(p);
    return it == pieces.end() ? -1 : ui::pixelHeight(it->second);
  };
  using frontend::FramePiece;
  if (pieces.size() != 8 || width(FramePiece::top) != 12 || height(FramePiece::left) != 12 ||
      width(FramePiece::topLeft) != 8)
    throw CheckFailure("ZavoSettings", "边框切块尺寸不对");
}

}  // namespace zavo::settings::selfcheck
