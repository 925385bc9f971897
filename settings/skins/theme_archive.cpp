/*
 * Gathers the picture names an appearance record refers to and supplies the concrete classes
 * behind the header's two interfaces. One is an archive whose operations throw the same error; the
 * other asks for paths with QFileDialog. Both sit in an unnamed namespace, so other code reaches
 * them through the factory functions at the end, which return shared pointers to the base type.
 */
#include "settings/skins/theme_archive.h"

#include <QFileDialog>
#include <QPointer>
#include <stdexcept>

#include "settings/skins/skin_store.h"

namespace zavo::settings {

namespace fs = std::filesystem;

std::set<std::string> ThemeArchive::referencedImages(const AppearanceSettings& s) {
  std::set<std::string> names;
  for (const std::string* n : {&s.backgroundImage, &s.backgroundSource, &s.widgetImage,
                               &s.widgetSource, &s.frameImage, &s.frameSource}) {
    if (!n->empty()) names.insert(*n);
  }
  for (const auto& [k, v] : s.framePieces) names.insert(v);
  for (const auto& [k, v] : s.framePieceSources) names.insert(v);
  // The vector name is derived from the picture name, so an empty name must not reach svgName.
  if (!s.widgetImage.empty()) names.insert(SkinStore::svgName(s.widgetImage));
  // The two map loops insert values unchecked, so a blank piece name can be in the set until here.
  names.erase("");
  return names;
}

namespace {
class Unavailable final : public ThemeArchive {
  // [[noreturn]] lets read end without returning a Contents.
  [[noreturn]] static void fail() { throw std::runtime_error("外观包功能尚未可用"); }

 public:
  Contents read(const fs::path&) override { fail(); }
  void install(const Contents&, const fs::path&, const AppearanceSettings&) override { fail(); }
  void exportTheme(const AppearanceSettings&, const fs::path&, const fs::path&, const std::string&,
                   const fs::path&) override {
    fail();
  }
};

class QtSkinDialogs final : public SkinDialogs {
 public:
  explicit QtSkinDialogs(QWidget* parent) : parent_(parent) {}
  std::optional<fs::path> chooseThemeArchive() override {
    return picked(QFileDialog::getOpenFileName(parent_, QString(), QString(),
                                               QStringLiteral("ZIP (*.zip)")));
  }
  std::optional<fs::path> chooseThemeDestination(const std::string& proposed,
                                                 const std::string& message) override {
    return picked(QFileDialog::getSaveFileName(parent_, QString::fromStdString(message),
                                               QString::fromStdString(proposed),
                                               QStringLiteral("ZIP (*.zip)")));
  }
  std::optional<fs::path> chooseSvgDestination(const std::string& proposed) override {
    return picked(QFileDialog::getSaveFileName(parent_, QString(), QString::fromStdString(proposed),
                                               QStringLiteral("SVG (*.svg)")));
  }

 private:
  // Qt returns an empty string when the user cancels; callers see that as nullopt.
  static std::optional<fs::path> picked(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    return fs::path(path.toStdString());
  }
  // Becomes null if the parent widget is destroyed first; a dialog then opens without a parent.
  QPointer<QWidget> parent_;
};
}  // namespace

std::shared_ptr<ThemeArchive> ThemeArchive::standIn() { return std::make_shared<Unavailable>(); }
std::shared_ptr<SkinDialogs> SkinDialogs::qt(QWidget* parent) {
  return std::make_shared<QtSkinDialogs>(parent);
}

}  // namespace zavo::settings
