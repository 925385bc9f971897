// The theme machinery end to end on real files: prepared archives through install, export and
// re-import; the bundled default theme through the gallery's install and the first-run rules.
#include "settings/selfcheck/theme_checks.h"

#include <QUuid>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "frontend/appearance/appearance_settings.h"
#include "frontend/appearance/theme_motion.h"
#include "frontend/panel/skin.h"
#include "settings/gallery/gallery_catalog.h"
#include "settings/selfcheck/self_check.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/default_theme.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_files.h"
#include "settings/themes/theme_library_store.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;
namespace TA = ThemeArchiveFormat;
using frontend::AppearanceSettings;
using frontend::FramePiece;
using nlohmann::json;

namespace {

std::string freshName() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// A folder of the work directory the check owns; removed however the check ends.
struct CheckDir {
  fs::path path;
  explicit CheckDir(const fs::path& work) : path(work / freshName()) { ensureDirectory(path); }
  ~CheckDir() { removeQuietly(path); }
};

AppearanceSettings decoded(const json& j) {
  auto a = AppearanceSettings::decode(j);
  return a ? a->clamped() : AppearanceSettings::zavoDefault();
}

// "appearance.json" of a folder, or the product default when it is missing or does not decode.
AppearanceSettings loadAppearance(const fs::path& dir) {
  std::ifstream in(dir / "appearance.json", std::ios::binary);
  if (!in) return AppearanceSettings::zavoDefault();
  std::ostringstream text;
  text << in.rdbuf();
  auto a = AppearanceSettings::decode(text.str());
  return a ? a->clamped() : AppearanceSettings::zavoDefault();
}

std::multiset<std::string> imageBytes(const TA::Contents& c) {
  std::multiset<std::string> out;
  for (const auto& [name, bytes] : c.images) out.insert(bytes);
  return out;
}

void writeEmpty(const fs::path& file) { writeFileAtomically(file, ""); }

}  // namespace

void checkThemeArchive(const fs::path& work) { checkThemeArchive(work, TA::exportArchive); }

void checkThemeArchive(const fs::path& work, const ThemeExport& exportArchive) {
  const std::string prefix = "外观包：";
  // The prepared archives are the tests' own; an installed program has none.
  const char* fixtures = std::getenv("ZAVO_THEME_FIXTURES");
  if (!fixtures || !*fixtures) throw SkippedCheck("没有准备好的外观包（ZAVO_THEME_FIXTURES 未设置）");
  CheckDir d(work);
  const fs::path p = fixtures;

  const TA::Contents c1 = TA::read(p / "StarlitSnow.zip");
  c1.install(d.path);
  const AppearanceSettings s1 = loadAppearance(d.path);

  const auto deco = frontend::SkinImages::decorations(s1, d.path);
  const bool preset = ui::pixelWidth(deco.background) == 600 && deco.widget &&
                      deco.widget->frames.size() >= 2 && !deco.frame.empty() &&
                      deco.frame.count(FramePiece::top) && s1.backgroundScrollSpeed == 7 &&
                      s1.widgetX == -3 &&
                      s1.part(FramePiece::top).edge == frontend::SkinFrameEdge::stretch;
  if (!preset) failWith(prefix, "预设内容不完整");

  // The export makes and removes its own scratch folder in the temporary directory.
  const fs::path exported = d.path / "export.zip";
  exportArchive(s1.encode(), d.path, exported, "");
  const TA::Contents c2 = TA::read(exported);
  c2.install(d.path / "copy");
  const AppearanceSettings s2 = decoded(c2.settings);
  if (s2.widgetImage == s1.widgetImage || imageBytes(c2) != imageBytes(c1) ||
      !(loadAppearance(d.path / "copy") == s2))
    failWith(prefix, "外观包往返不一致");

  AppearanceSettings unsafe = s1;
  unsafe.backgroundSource = "../appearance.json";
  json unsafeRecord = unsafe.encode();
  unsafeRecord["backgroundSource"] = "../appearance.json";  // past any clamping of the record
  try {
    exportArchive(unsafeRecord, d.path, exported, "");
    failWith(prefix, "接受了越界文件名");
  } catch (const TA::Failure& f) {
    if (f.kind() != TA::Failure::Kind::invalid) throw;
  }
  if (!(loadAppearance(d.path) == s1)) failWith(prefix, "错误修改原配置");

  const std::string sample = "SakuraNap";
  const TA::Contents cs = TA::read(p / (sample + ".zip"));
  const fs::path sd = d.path / sample;
  cs.install(sd);
  const AppearanceSettings s = loadAppearance(sd);
  const auto sdeco = frontend::SkinImages::decorations(s, sd);
  if (!s.decorationsEnabled || bool(sdeco.background) != !s.backgroundImage.empty() ||
      sdeco.widget.has_value() != !s.widgetImage.empty() ||
      sdeco.frame.size() != s.framePieces.size())
    failWith(prefix, "样例 " + sample + " 内容不完整");
}

void checkDefaultTheme(const fs::path& work) {
  const std::string prefix = "默认外观：";
  CheckDir d(work);
  const fs::path resources = DefaultTheme::resourcesFolder();
  const fs::path zip = resources / (std::string(DefaultTheme::kResourceName) + ".zip");
  const fs::path entry = resources / (std::string(DefaultTheme::kResourceName) + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(zip, ec) || !fs::is_regular_file(entry, ec))
    failWith(prefix, "应用包里没有内置外观包");

  std::ifstream in(entry, std::ios::binary);
  if (!in) throw FileError("cannot read " + entry.string());
  std::ostringstream text;
  text << in.rdbuf();
  // One catalog entry, decoded the way the catalog decodes its themes.
  const json record = json::parse(text.str());
  const json catalog = {{"schemaVersion", 1}, {"themes", json::array({record})}};
  const GalleryCatalog::Theme t = GalleryCatalog::decode(catalog.dump()).themes.at(0);
  // The build packs the theme unsigned; the tests' signed, scrolling one stands in for the
  // release's.
  const bool signedEntry = record.is_object() && record.contains("signature");

  const fs::path r = d.path / "gallery" / "themes";
  ensureDirectory(r);
  const GalleryThemeItem item = ThemeLibraryStore::installGalleryPackage(zip, t, r, std::nullopt);
  if (item.meta.galleryId != t.id) failWith(prefix, "没有装成内置外观");
  if (signedEntry && !item.meta.signature) failWith(prefix, "没有官方签名");
  if (signedEntry && !frontend::ThemeMotion::isAnimated(decoded(item.settings), item.folderURL))
    failWith(prefix, "挂件或背景不是动态的");

  const fs::path u = d.path / "user";
  ensureDirectory(u);
  if (!DefaultTheme::isPending(u)) failWith(prefix, "空目录没有判为新用户");
  DefaultTheme::markIfNewUser(u);
  writeEmpty(u / "installation.yaml");
  if (!DefaultTheme::isPending(u)) failWith(prefix, "标记后没有判为待装");
  std::string error;
  if (!AppearanceSettings().save(u, &error)) throw FileError(error.empty() ? "appearance.json not saved" : error);
  if (DefaultTheme::isPending(u) || fs::exists(u / DefaultTheme::kMarker, ec))
    failWith(prefix, "已有外观仍判为待装");

  const fs::path o = d.path / "old";
  ensureDirectory(o);
  writeEmpty(o / "installation.yaml");
  DefaultTheme::markIfNewUser(o);
  if (DefaultTheme::isPending(o)) failWith(prefix, "老用户被判为新用户");
  if (!signedEntry) throw SkippedCheck("内置外观包没有签名，未查官方签名和动态效果（安装和新用户规则已通过）");
}

}  // namespace zavo::settings::selfcheck
