/*
 * Adapts the skin store's two interfaces to the functions that do the work, SkinImportCore for
 * pictures and ThemeArchiveFormat for theme archives. Pictures are changed between shared
 * ui::Image pointers and plain QImage values on the way in and out, and settings between
 * AppearanceSettings and their encoded form. Neither adapter holds any state.
 */
#include "settings/themes/skin_services.h"

#include "settings/themes/skin_import.h"
#include "settings/themes/theme_archive.h"

namespace zavo::settings {

namespace {

// An empty pointer becomes a null QImage, which the core functions meet as a picture of size zero:
// background() then throws empty and autoSlices() gives zero insets.
QImage plain(const ui::Image& image) { return image ? *image : QImage(); }
// The reverse of plain(): a null picture becomes an empty pointer, so callers need to test only
// the pointer.
ui::Image shared(const QImage& image) {
  return image.isNull() ? ui::Image() : std::make_shared<const QImage>(image);
}

// Runs `work`, handing the store its own failure kinds.
template <class F>
auto translated(F work) -> decltype(work()) {
  // Only SkinImportCore::Failure is changed into the store's type; other exceptions pass through
  // as they are.
  try {
    return work();
  } catch (const SkinImportCore::Failure& f) {
    throw SkinImport::Failure(f.kind() == SkinImportCore::Failure::Kind::unreadable ? SkinImport::Failure::Kind::unreadable
                                                                                     : SkinImport::Failure::Kind::empty);
  }
}

class CoreSkinImport final : public SkinImport {
 public:
  Widget widget(const SkinAnimation& anim, bool removeBackground, bool restorePixels) override {
    SkinFrames frames;
    for (const auto& f : anim.frames) frames.frames.push_back(plain(f));
    frames.delays = anim.delays;
    SkinImportCore::Widget result =
        translated([&] { return SkinImportCore::widget(frames, removeBackground, restorePixels); });
    Widget out;
    for (const auto& f : result.anim.frames) out.anim.frames.push_back(shared(f));
    out.anim.delays = result.anim.delays;
    out.pixelArt = result.pixelArt;
    out.svg = result.svg;
    return out;
  }
  Background background(const ui::Image& image, bool restorePixels) override {
    auto [picture, pixelArt] = translated([&] { return SkinImportCore::background(plain(image), restorePixels); });
    return Background{shared(picture), pixelArt};
  }
  Slices autoSlices(const ui::Image& image) override {
    SkinImportCore::Insets s = SkinImportCore::autoSlices(plain(image));
    // The values go by position, from the top clockwise, so the order of the fields in Slices
    // matters.
    return Slices{s.top, s.right, s.bottom, s.left};
  }
};

class LibraryThemeArchive final : public ThemeArchive {
 public:
  Contents read(const std::filesystem::path& archive) override {
    ThemeArchiveFormat::Contents c = ThemeArchiveFormat::read(archive);
    // An archive that can be read but whose settings do not decode is refused as invalid, so a
    // caller never gets images without settings.
    auto settings = AppearanceSettings::decode(c.settings);
    if (!settings) throw ThemeArchiveFormat::Failure(ThemeArchiveFormat::Failure::Kind::invalid);
    return Contents{*settings, c.images};
  }
  void install(const Contents& contents, const std::filesystem::path& userDataDir,
               const AppearanceSettings& settings) override {
    // Two sets of settings are passed on: the archive's own, encoded back into its contents, and
    // the separate ones given to install() by the caller.
    ThemeArchiveFormat::Contents c;
    c.settings = contents.settings.encode();
    c.images = contents.images;
    c.install(userDataDir, settings.encode());
  }
  void exportTheme(const AppearanceSettings& settings, const std::filesystem::path& userDataDir,
                   const std::filesystem::path& destination, const std::string& author,
                   const std::filesystem::path&) override {
    // The writer owns a work folder of its own and removes it.
    ThemeArchiveFormat::exportArchive(settings.encode(), userDataDir, destination, author);
  }
};

}  // namespace

std::shared_ptr<SkinImport> makeCoreSkinImport() { return std::make_shared<CoreSkinImport>(); }
std::shared_ptr<ThemeArchive> makeLibraryThemeArchive() { return std::make_shared<LibraryThemeArchive>(); }

}  // namespace zavo::settings
