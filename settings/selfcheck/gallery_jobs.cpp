// The gallery's command-line jobs: a whole catalog installed twice into a library and checked,
// and the library's timings; with the two checks that run on the library a sync has filled.
#include <QCoreApplication>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "frontend/appearance/appearance_settings.h"
#include "frontend/appearance/theme_motion.h"
#include "platform/runtime/qt_loop.h"
#include "settings/gallery/online_gallery.h"
#include "settings/gallery/theme_verification.h"
#include "settings/selfcheck/self_check.h"
#include "settings/selfcheck/theme_checks.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"
#include "settings/store/settings_store.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_library_service.h"
#include "settings/themes/theme_library_store.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;
namespace TA = ThemeArchiveFormat;
using frontend::AppearanceSettings;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Both jobs drive asynchronous stores from straight-line code: each request is given a callback
// that sets a local flag, and Qt's event loop is pumped until the flag holds. They install a main
// loop before they make any store or gallery, because results are posted to it. In the sync, one
// library object passes from the catalog loop to the export check and then to the image recycling
// check, and the failures of all three add up to the exit code. The timing job judges nothing and
// only prints its figures.
const char* flag(bool b) { return b ? "true" : "false"; }

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string fmt(const char* format, double a) {
  char b[256];
  std::snprintf(b, sizeof b, format, a);
  return b;
}

// Settings that cannot be decoded become the default appearance, so callers always get usable
// values and a broken theme is judged as the default would be.
AppearanceSettings decoded(const json& j) {
  auto a = AppearanceSettings::decode(j);
  return a ? a->clamped() : AppearanceSettings::zavoDefault();
}

bool animated(const GalleryThemeItem& item) {
  return frontend::ThemeMotion::isAnimated(decoded(item.settings), item.folderURL);
}

// The jobs' stores post their results to the main loop: the program's is Qt's.
void ensureMainLoop() {
  // Static because set_main_loop is given its address, so the loop has to outlive this call. A
  // loop that is already set is left in place.
  static platform::QtMainLoop loop;
  if (!platform::has_main_loop()) platform::set_main_loop(&loop);
}

// Runs the main loop until `done` holds.
void pumpUntil(const std::function<bool()>& done) {
  while (!done()) {
    // The 50 is an upper limit in milliseconds for handling pending events, not a wait: with
    // nothing pending, processEvents returns at once. The one-millisecond sleep below keeps the
    // loop from using a whole core. There is no time limit, so `done` must come to hold through an
    // event handled here.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!done()) QThread::msleep(1);
  }
}

// Puts a backslash before quotes and backslashes, so that a\"b is not confused with the end of the
// text: the three characters a"b print as "a\"b".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string statusText(const OnlineThemeStatus& s) {
  switch (s.kind) {
    case OnlineThemeStatus::Kind::installed: return "installed(localId: " + quoted(s.localId) + ")";
    case OnlineThemeStatus::Kind::updateAvailable:
      return "updateAvailable(localId: " + quoted(s.localId) + ", from: " + quoted(s.fromVersion) + ")";
    case OnlineThemeStatus::Kind::needsAppUpdate: return "needsAppUpdate(" + quoted(s.fromVersion) + ")";
    case OnlineThemeStatus::Kind::notInstalled: return "notInstalled";
  }
  return "notInstalled";
}

std::string phaseText(const OnlineGallery& g) {
  switch (g.phase()) {
    case OnlineGallery::Phase::idle: return "idle";
    case OnlineGallery::Phase::loading: return "loading";
    case OnlineGallery::Phase::loaded: return "loaded";
    case OnlineGallery::Phase::failed: return "failed(" + quoted(g.failure()) + ")";
  }
  return "idle";
}

// Makes the asynchronous install a waiting one. The callback writes to this frame's locals by
// reference, which holds only because the function does not return before `finished` is set. An
// empty result means the install gave no item; the sync then prints the library's toast as the
// reason.
std::optional<GalleryThemeItem> install(ThemeLibraryStore& library, OnlineGallery& gallery,
                                        const GalleryCatalog::Theme& theme) {
  bool finished = false;
  std::optional<GalleryThemeItem> result;
  library.installOnline(theme, gallery.downloader(), [&](std::optional<GalleryThemeItem> item) {
    result = std::move(item);
    finished = true;
  });
  pumpUntil([&] { return finished; });
  return result;
}

std::string freshName() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

}  // namespace

// Returns the number of failed steps: 1 when no official theme exists, otherwise 0 to 2, one for
// the export and one for the altered file. The export has to come first, since the second step
// changes the installed theme's picture on disk and leaves it changed.
int checkExportAndTamper(ThemeLibraryStore& library, std::ostream& out) {
  std::optional<GalleryThemeItem> chosen;
  // A verification may adopt newer metadata and so change the list: go through a copy.
  const std::vector<GalleryThemeItem> items = library.items();
  for (const GalleryThemeItem& item : items)
    if (library.isVerifiedOfficial(item)) {
      chosen = item;
      break;
    }
  if (!chosen) {
    out << "✗ 导出：没有官方外观可测\n";
    return 1;
  }
  // Takes the chosen item again by its id, because the verification above may have replaced its
  // metadata. The digest and signature compared below must be the current ones.
  for (const GalleryThemeItem& item : library.items())
    if (item.meta.id == chosen->meta.id) chosen = item;
  const GalleryThemeItem& o = *chosen;
  int failures = 0;

  const fs::path archive = fs::temp_directory_path() / ("zavo-export-" + freshName() + ".zip");
  try {
    TA::exportOriginal(o.folderURL, archive, o.meta.signature);
    const TA::Contents c = TA::read(archive);
    const bool sameDigest = c.packageDigest == o.meta.packageDigest;
    const bool sameSignature = c.signature == o.meta.signature;
    // Equal values are not enough, as two absent ones would also be equal. Both must be present
    // before they are dereferenced, and the signature must verify against the digest read back
    // from the archive.
    const bool valid = sameDigest && sameSignature && c.signature && c.packageDigest &&
                       ThemeVerification::verifySignature(*c.signature, *c.packageDigest);
    if (!valid) ++failures;
    out << (valid ? "✓" : "✗") << " 原样导出 " << o.meta.name << "：指纹一致=" << flag(sameDigest)
        << " 签名有效=" << flag(valid) << "\n";
  } catch (const std::exception& e) {
    out << "✗ 原样导出失败：" << errorDescription(e) << "\n";
    ++failures;
  }

  // One zero byte at the end of the theme's first picture.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(o.folderURL / "skins", ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting makes the same picture the first one on every run.
  std::sort(names.begin(), names.end());
  if (!names.empty()) {
    const fs::path file = o.folderURL / "skins" / names.front();
    // O_APPEND puts the byte after the existing content, so only the file's length and digest
    // change, and O_NOFOLLOW refuses a symbolic link, so a file outside the theme is not written
    // to through one.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      const char zero = 0;
      [[maybe_unused]] ssize_t n = ::write(fd, &zero, 1);
      ::close(fd);
    }
  }

  // A second store on the same directory has to read the theme from disk, so the answer does not
  // come from what `library` already holds in memory.
  ThemeLibraryStore reopened(library.userDataDir());
  reopened.refresh();
  std::optional<GalleryThemeItem> again;
  for (const GalleryThemeItem& item : reopened.items())
    if (item.meta.id == o.meta.id) again = item;
  // A theme the new store no longer lists counts as not official, which passes. Only one still
  // listed and still verified is a failure.
  const bool stillOfficial = !again || reopened.isVerifiedOfficial(*again);
  if (stillOfficial) ++failures;
  out << (stillOfficial ? "✗" : "✓") << " 改动后的 " << o.meta.name << " 官方标识=" << flag(stillOfficial)
      << "\n";
  fs::remove(archive, ec);
  return failures;
}

// Applies two themes in turn and then compares the files in skins/ with the images the last two
// appearances refer to. Returns 0 or 1; exceptions from copying or saving are reported as a
// failure here and do not reach the caller.
int checkSkinsPrune(ThemeLibraryStore& library, const fs::path& dir, std::ostream& out) {
  const fs::path work = dir / "apply-test";
  std::vector<GalleryThemeItem> items = library.items();
  if (items.size() < 2) {
    out << "✗ 回收：外观不足两个\n";
    return 1;
  }
  std::optional<json> previous;
  try {
    ensureDirectory(work);
    SettingsStore store(work, work / "rime", [](bool) {});
    SettingsStoreThemeHost host(store, nullptr);
    for (int i = 0; i < 50; ++i) {
      // The index alternates 0, 1, 0, 1, so each pass replaces the other theme. The last pass, i =
      // 49, leaves items[1] current and items[0] previous.
      const GalleryThemeItem& item = items[i % 2];
      const json a = TA::cloneImages(item.settings, item.folderURL, work);
      std::string error;
      if (!decoded(a).save(work, &error)) throw FileError(error.empty() ? "appearance.json not saved" : error);
      // The old appearance must be read before the new one replaces it, and both must be set
      // before pruning, which is judged below by what these two refer to.
      previous = host.currentAppearance();
      host.setPreviousAppearance(*previous);
      host.setCurrentAppearance(a);
      host.pruneSkins();
    }
    std::vector<std::string> files;
    uintmax_t bytes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(work / "skins", ec), end; !ec && it != end; it.increment(ec)) {
      files.push_back(it->path().filename().string());
      std::error_code sec;
      const uintmax_t size = fs::file_size(it->path(), sec);
      if (!sec) bytes += size;
    }
    std::set<std::string> used = TA::referencedImages(host.currentAppearance());
    if (previous) used.merge(TA::referencedImages(*previous));
    bool passed = true;
    // The comparison runs both ways: a file nobody refers to means too little was removed, and a
    // reference without its file means too much was. Names ending in .svg are exempt from the
    // second test only.
    for (const std::string& f : files) passed = passed && used.count(f);
    for (const std::string& name : used) {
      const bool svg = name.size() >= 4 && name.compare(name.size() - 4, 4, ".svg") == 0;
      if (!svg && std::find(files.begin(), files.end(), name) == files.end()) passed = false;
    }
    out << (passed ? "✓" : "✗") << " 来回应用 50 次后 skins/ 有 " << files.size() << " 个文件，共 "
        << bytes / 1024 << " KB，都是当前或上一次外观引用的\n";
    return passed ? 0 : 1;
  } catch (const std::exception& e) {
    out << "✗ 回收：应用失败 " << errorDescription(e) << "\n";
    return 1;
  }
}

// Returns 2 when the arguments are refused before anything is loaded, 1 when the catalog cannot be
// read or something fails, and 0 when everything passes.
int runGallerySync(const std::string& catalog, const fs::path& userDataDir, std::ostream& out,
                   std::ostream& err) {
  const QUrl url(QString::fromStdString(catalog), QUrl::StrictMode);
  // A relative address such as catalog.json parses as valid but has no scheme, so the scheme is
  // tested as well.
  if (!url.isValid() || url.scheme().isEmpty()) {
    err << "地址无效\n";
    return 2;
  }
  // The run alters an installed theme's file and adds a working folder.
  if (isUserDataDirectory(userDataDir)) {
    err << "ZavoSettings: the gallery sync changes the library of its directory; "
        << userDataDir.string() << " is the user data directory\n";
    return 2;
  }
  ensureMainLoop();
  OnlineGallery gallery(catalog);
  bool loaded = false;
  gallery.load([&] { loaded = true; });
  pumpUntil([&] { return loaded; });
  if (gallery.phase() != OnlineGallery::Phase::loaded) {
    err << "索引读取失败：" << phaseText(gallery) << "\n";
    return 1;
  }

  ThemeLibraryStore library(userDataDir);
  library.refresh();
  int failures = 0;
  for (const GalleryCatalog::Theme& t : gallery.themes()) {
    // Read before the first install, as the status printed at the end of the line is the one after
    // it.
    const OnlineThemeStatus before = gallery.status(t, library);
    const auto first = install(library, gallery, t);
    if (!first) {
      out << "✗ " << t.id << " " << library.toast().value_or("") << "\n";
      ++failures;
      continue;
    }
    // Installing again must update the existing entry, not add another. If this call gives an
    // item, its id must equal the first one's; if it gives none, the theme is judged by the
    // library's content alone.
    const auto second = install(library, gallery, t);
    library.refresh();
    std::optional<GalleryThemeItem> f;
    int copies = 0;
    // Counts the entries carrying this gallery id, so a duplicate left by the second install shows
    // as copies = 2 and fails the theme.
    for (const GalleryThemeItem& item : library.items())
      if (item.meta.galleryId == t.id) {
        if (!f) f = item;
        ++copies;
      }
    const bool official = f && library.isVerifiedOfficial(*f);
    const bool moving = f && animated(*f);
    const bool sameItem = second && second->meta.id == first->meta.id;
    // The official mark must match the catalog both ways: a signed theme has to verify and an
    // unsigned one must not. The animation found in the installed files must likewise equal what
    // the catalog announces.
    const bool passed = f && (!second || sameItem) && f->meta.source == GalleryThemeSource::gallery &&
                        f->meta.version == t.version && official == t.signature.has_value() &&
                        copies == 1 && moving == t.animated;
    if (!passed) ++failures;
    out << (passed ? "✓" : "✗") << " " << t.id << " " << t.name << " 安装前=" << statusText(before)
        << " 来源=" << (f ? rawValue(f->meta.source) : "-") << " 版本=" << (f ? f->meta.version : "-")
        << " 更新后同一项=" << flag(sameItem) << " 官方标识=" << flag(official) << " 动态="
        << flag(moving) << " 作者=" << (f ? library.displayAuthor(*f) : "-")
        << " 状态=" << statusText(gallery.status(t, library)) << "\n";
  }
  const size_t total = gallery.themes().size();
  // Up to here each theme has added at most one failure, so the subtraction cannot go below zero:
  // 10 themes with 2 failures print 8/10. It has to stay ahead of the two checks below, whose
  // failures are not about catalog themes.
  out << total - size_t(failures) << "/" << total << " 通过\n";
  const std::vector<GalleryThemeItem> listed = library.items();
  for (const GalleryThemeItem& item : listed)
    if (!item.meta.galleryId)
      out << "  本地 " << item.meta.name << " 来源=" << rawValue(item.meta.source)
          << " 官方标识=" << flag(library.isVerifiedOfficial(item)) << "\n";
  // Runs after the listing above because it alters an installed theme, whose official mark would
  // otherwise be printed in its changed state.
  failures += checkExportAndTamper(library, out);
  failures += checkSkinsPrune(library, userDataDir, out);
  out.flush();
  return failures == 0 ? 0 : 1;
}

// Uses three separate stores on one directory, so that no measurement is shortened by what an
// earlier store keeps in memory. The result is always 0.
int runGalleryBench(const fs::path& userDataDir, std::ostream& out) {
  ensureMainLoop();
  ThemeLibraryStore l1(userDataDir);
  auto start = Clock::now();
  l1.refresh();
  out << "refresh：" << l1.items().size() << " 项，" << fmt("%.0f", millis(Clock::now() - start))
      << " ms\n";
  double thumbs = 0, motion = 0, firstCheck = 0, reopenedCheck = 0;
  const std::vector<GalleryThemeItem> first = l1.items();
  for (const GalleryThemeItem& item : first) {
    start = Clock::now();
    l1.preview(item);
    thumbs += millis(Clock::now() - start);
    start = Clock::now();
    animated(item);
    motion += millis(Clock::now() - start);
    start = Clock::now();
    l1.isVerifiedOfficial(item);
    firstCheck += millis(Clock::now() - start);
  }
  // Verifies the same themes again in a fresh store, after the first store has already done so
  // once. The two totals are printed side by side as first check and reopened check.
  ThemeLibraryStore l2(userDataDir);
  l2.refresh();
  const std::vector<GalleryThemeItem> again = l2.items();
  for (const GalleryThemeItem& item : again) {
    start = Clock::now();
    l2.isVerifiedOfficial(item);
    reopenedCheck += millis(Clock::now() - start);
  }

  ThemeLibraryStore l3(userDataDir);
  l3.refresh();
  // Both background figures below count from this moment, so the second includes the time of the
  // first batch.
  const auto noted = Clock::now();
  const std::vector<GalleryThemeItem> all = l3.items();
  // The limit keeps the end iterator inside a list of fewer than 16 themes; an empty library gives
  // an empty batch.
  std::vector<GalleryThemeItem> firstBatch(all.begin(),
                                           all.begin() + std::min<size_t>(16, all.size()));
  bool cardsDone = false, allDone = false;
  l3.prepareCards(firstBatch, [&] { cardsDone = true; });
  pumpUntil([&] { return cardsDone; });
  int ready = 0;
  // A card counts only when both its preview and its verification are cached, so a total below the
  // batch size shows that some were not ready when the callback came.
  for (const GalleryThemeItem& item : firstBatch)
    ready += l3.previewCache().count(item.meta.id) && l3.verifiedCache().count(item.meta.id);
  char line[256];
  std::snprintf(line, sizeof line, "后台准备首批 16 张：%.0f ms，已备好 %d 张", millis(Clock::now() - noted), ready);
  out << line << "\n";
  l3.prepareVerification([&] { allDone = true; });
  pumpUntil([&] { return allDone; });
  std::snprintf(line, sizeof line, "后台核对全部：%.0f ms，官方 %d 个", millis(Clock::now() - noted),
                int(l3.filteredItems(GalleryFilter::official).size()));
  out << line << "\n";
  std::snprintf(line, sizeof line, "缩略图（含动态判断）%.0f ms，其中单独动态判断 %.0f ms；验真首次 %.0f ms，再次打开 %.0f ms",
                thumbs, motion, firstCheck, reopenedCheck);
  out << line << "\n";
  out.flush();
  return 0;
}

}  // namespace zavo::settings::selfcheck
