/*
 * Keeps the pictures of the user's look and the settings that name them in step. A chosen picture
 * is copied into "skins", processed on the thread pool, and its result comes back through a queued
 * call to the main loop. There a superseded result is dropped; otherwise the new names go into the
 * draft, the draft is saved, and only after that are the replaced files deleted, while a failed
 * save puts the old draft back. The numbers in generations_, or for frame pieces the recorded
 * source name, decide whether a result still counts. Workers get copies of what they need, so the
 * draft, the counters and the preview images belong to the main loop and need no lock.
 */
#include "settings/skins/skin_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QUuid>
#include <cmath>

#include "platform/ui/image.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"
#include "settings/store/settings_store.h"

namespace zavo::settings {

namespace fs = std::filesystem;
using frontend::SkinImages::url;
using Failure = SkinImport::Failure;

namespace {

constexpr const char* kUnreadable = "无法读取这张图片";
constexpr const char* kInstallIncomplete = "Zavo 的安装不完整（缺少读取图片的程序），请重新安装 Zavo";
constexpr const char* kWidgetEmpty = "图片处理后是空的，请换一张图片或关闭“去除纯色背景”";
// A prefix: the reason for the failure is appended after the colon.
constexpr const char* kSaveFailed = "保存图片失败：";

// A job that had its picture but could not write it; says why.
struct WriteFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A picture not read: the picture's fault, unless no guard could read any.
const char* unreadable() {
  return ui::pictureGuardFault() == ui::GuardFault::none ? kUnreadable : kInstallIncomplete;
}

// What a widget job that brought no picture tells the user.
std::string widgetFailure(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const WriteFailure& f) {
    return kSaveFailed + std::string(f.what());
  } catch (const Failure& f) {
    if (f.kind == Failure::Kind::empty) return kWidgetEmpty;
  } catch (...) {
  }
  return unreadable();
}

// Files a job wrote for a result the main loop has not taken: they go with the result unless
// it keeps them, so a dropped, refused or never delivered result leaves none behind.
class WrittenFiles {
 public:
  WrittenFiles() = default;
  // Two owners of one list would both delete the files, one of them possibly after the other had
  // called keep(). Results therefore carry this class behind a shared_ptr.
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;
  ~WrittenFiles() {
    for (const auto& path : paths_) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  void add(fs::path path) { paths_.push_back(std::move(path)); }
  // Emptying the list leaves the destructor nothing to delete. Call it only once the saved
  // settings name the files.
  void keep() { paths_.clear(); }

 private:
  std::vector<fs::path> paths_;
};

// A single picture wrapped as a one-frame animation, because SkinImport::widget and writePNG take
// animations.
SkinAnimation still(const ui::Image& image) { return {{image}, {0.1}}; }

// Throws instead of returning an empty image. Inside a job, runJob catches that, so the main loop
// sees a missing result and reports it there.
ui::Image firstFrame(const fs::path& file) {
  auto anim = frontend::SkinImages::load(file, 1);
  if (!anim || anim->frames.empty() || !anim->frames.front()) throw Failure(Failure::Kind::unreadable);
  return anim->frames.front();
}

}  // namespace

// The defaults must be in place before anything can start a job, since jobs copy the service
// pointers without checking them. The first preview load is started last.
SkinStore::SkinStore(SettingsStore& store, Services services)
    : store_(store), services_(std::move(services)) {
  if (!services_.import) services_.import = SkinImport::standIn();
  if (!services_.archive) services_.archive = ThemeArchive::standIn();
  if (!services_.dialogs) services_.dialogs = SkinDialogs::qt(nullptr);
  store_.setSkinPreviewHandler([this] { reloadSkinPreview(); });
  reloadSkinPreview();
}

// The handler holds a bare `this`, so it must be gone before the store is. Jobs still in the pool
// hold a QPointer instead and find it null when they return.
SkinStore::~SkinStore() { store_.setSkinPreviewHandler(nullptr); }

fs::path SkinStore::skinsDir() const { return store_.userDataDir() / "skins"; }

// "widget-1a2b3c4d.png" gives "widget-1a2b3c4d.svg". The empty name is kept empty, as
// replace_extension would turn it into ".svg", which looks like a real file name.
std::string SkinStore::svgName(const std::string& name) {
  if (name.empty()) return "";
  return fs::path(name).replace_extension(".svg").string();
}

std::optional<fs::path> SkinStore::url(const std::string& name) const {
  return frontend::SkinImages::url(name, store_.userDataDir());
}

// Decodes a new copy on every call, so changing the returned value has no effect until it goes
// through assign(). A draft that does not decode reads as the default look.
AppearanceSettings SkinStore::draft() const {
  return AppearanceSettings::decode(store_.draft().value()).value_or(AppearanceSettings::zavoDefault());
}

void SkinStore::assign(const AppearanceSettings& s) { store_.draft().setValue(s.encode()); }

// The save call returns nothing here; success is read from the store's appearance toast, and one
// that is set after the call counts as a failure. The draft has to be assigned before this is
// called.
bool SkinStore::saveNow() {
  store_.saveAppearanceImmediately();
  return !store_.appearanceToast().has_value();
}

void SkinStore::report(const std::string& text) {
  store_.setAppearanceToast(text);
  AppToast::shared().show(text, AppToast::Style::error);
}

// Best effort: a name that url() turns down is skipped, and an error from the removal is ignored,
// so a leftover file never fails the edit that replaced it.
void SkinStore::removeSkinFile(const std::string& name) {
  if (auto file = url(name)) {
    std::error_code ec;
    fs::remove(*file, ec);
  }
}

// Takes the first 8 hex digits of a random UUID: prefix "widget-" and ext "png" give a name like
// "widget-1a2b3c4d.png". A new name for each result means that the old picture stays intact until
// the new settings are saved.
std::string SkinStore::freshName(const std::string& prefix, const std::string& ext) const {
  std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower().toStdString();
  return prefix + id + "." + ext;
}

// True while `generation` is still the newest number of this kind, meaning that no later job of
// the same kind was started. A kind that has no number yet is never current.
bool SkinStore::current(const std::string& kind, int generation) const {
  auto it = generations_.find(kind);
  return it != generations_.end() && it->second == generation;
}

namespace {
// Writes `anim` to `file`, the place of `name` in "skins"; any thread.
void writePNG(const SkinAnimation& anim, const std::optional<fs::path>& file, const std::string& name) {
  // Checked first so that a refused name or a missing frame becomes an ordinary FileError, whose
  // text the callers can show.
  if (!file || anim.frames.empty() || !anim.frames.front()) throw FileError("没有可写的图片");
  try {
    frontend::SkinImages::writePNG(anim, *file);
  } catch (const frontend::SkinImages::WriteError&) {
    throw FileError("无法写入“" + name + "”");
  }
}
}  // namespace

// Reports a failure itself, so callers getting nullopt only have to clean up their own files. It
// reads no draft and records nothing: the returned name is unreferenced until the caller saves it.
std::optional<std::string> SkinStore::writeFreshPNG(const std::string& prefix, const SkinAnimation& anim) {
  std::string out = freshName(prefix, "png");
  try {
    writePNG(anim, url(out), out);
  } catch (const std::exception& x) {
    report(kSaveFailed + errorDescription(x));
    return std::nullopt;
  }
  return out;
}

// Makes an edit all or nothing: `made` is the picture written for it, deleted when the save fails
// because the restored draft does not name it. Files of the old look must be removed by the
// caller, and only after this returned true.
bool SkinStore::saveEdit(const AppearanceSettings& before, const AppearanceSettings& next,
                         const std::string& made) {
  assign(next);
  if (saveNow()) return true;
  assign(before);
  removeSkinFile(made);
  return false;
}

// Shared end of the background and whole-frame jobs. `replacing` holds the earlier source name for
// a fresh import and is nullopt for a reprocess. Only in the first case does the job own `source`
// and delete it on failure; in a reprocess it is the user's recorded original and must survive.
// Returns true only when the new picture is saved, which is when callers reload the preview.
bool SkinStore::finishImage(const std::string& kind, int gen, const std::string& source,
                            const std::optional<std::string>& replacing, const ui::Image* image,
                            std::string AppearanceSettings::*sourceField,
                            std::string AppearanceSettings::*imageField,
                            const std::function<void(AppearanceSettings&, const AppearanceSettings&)>& fill) {
  const bool fresh = replacing.has_value();
  if (!current(kind, gen)) {
    // A late result still has a source copy to clear away, unless the draft has come to name that
    // very file.
    if (fresh && draft().*sourceField != source) removeSkinFile(source);
    return false;
  }
  if (!image) {
    report(unreadable());
    if (fresh) removeSkinFile(source);
    return false;
  }
  auto out = writeFreshPNG(kind + "-", still(*image));
  if (!out) {
    if (fresh) removeSkinFile(source);
    return false;
  }
  // Read now and not when the job began, so edits made to other settings while it ran are kept.
  AppearanceSettings before = draft(), next = before;
  next.*imageField = *out;
  next.*sourceField = source;
  // `fill` gets `before` too, because by now `next` already names the new picture and no longer
  // shows whether there was one earlier.
  fill(next, before);
  if (!saveEdit(before, next, *out)) {
    if (fresh && before.*sourceField != source) removeSkinFile(source);
    return false;
  }
  removeSkinFile(before.*imageField);
  // If the earlier source is the same file as the new one, deleting it would take away the picture
  // just recorded.
  if (fresh && *replacing != source) removeSkinFile(*replacing);
  return true;
}

// Runs `work` on the pool and `done` on the main loop, and must itself be called there. An
// exception from `work` arrives as an empty result plus the exception_ptr, so `done` has to test
// the result before using it. If the store is gone by then, `done` is not called and the result is
// simply destroyed.
template <typename R>
void SkinStore::runJob(std::function<R()> work,
                       std::function<void(std::optional<R>, std::exception_ptr)> done) {
  // Two counts: running_ covers every pool job, previews and themes included, and is what
  // waitForJobs() watches; busyJobs_ covers only the jobs started here and drives the busy flag.
  ++running_;
  ++busyJobs_;
  setSkinBusy(true);
  QPointer<SkinStore> self(this);
  QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)] {
    auto result = std::make_shared<std::optional<R>>();
    std::exception_ptr error;
    try {
      *result = work();
    } catch (...) {
      error = std::current_exception();
    }
    // Posted to the application object, which does not depend on the store's lifetime. The worker
    // only carries the QPointer along; it is tested on the main loop, where the store lives.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, done, result, error] {
          if (!self) return;
          // Busy until the last running job is back, not the first.
          --self->running_;
          if (--self->busyJobs_ == 0) self->setSkinBusy(false);
          // Called after the counts have dropped, so a `done` that belongs to the last job already
          // sees the store as not busy.
          done(std::move(*result), error);
        },
        Qt::QueuedConnection);
  });
}

// Has to pump events, since running_ falls only inside queued calls on this same loop; a plain
// blocking wait would never end. A callback that starts more work, such as a saved background
// reloading the preview, raises running_ before control returns to the test, so that work is
// waited for as well.
void SkinStore::waitForJobs() {
  while (running_ > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  QCoreApplication::processEvents();
}

// ---- copying sources

std::optional<std::string> SkinStore::copySkinSource(const fs::path& chosen, const std::string& prefix) {
  std::string ext = chosen.extension().string();
  ext = ext.empty() ? "img" : QString::fromStdString(ext.substr(1)).toLower().toStdString();
  std::string name = freshName(prefix + "-", ext);
  std::error_code ec;
  fs::create_directories(skinsDir(), ec);
  auto file = url(name);
  // With copy_options::none an existing target is an error, so a clash of names cannot overwrite
  // another picture.
  if (ec || !file || !fs::copy_file(chosen, *file, fs::copy_options::none, ec) || ec) {
    report(kUnreadable);
    return std::nullopt;
  }
  return name;
}

// ---- background

void SkinStore::importBackground(const fs::path& chosen) {
  auto name = copySkinSource(chosen, "background-source");
  if (!name) return;
  std::string replacing = draft().backgroundSource;
  auto file = url(*name);
  bool restore = draft().backgroundRestorePixels;
  // Numbered only after the copy succeeded: a file that could not be copied does not cancel a job
  // already under way.
  int gen = bump("background");
  // The worker holds its own shared pointer, so the importer outlives the store if the job does.
  auto import = services_.import;
  std::string source = *name;
  std::optional<std::string> replaced = replacing;
  runJob<SkinImport::Background>(
      [file, restore, import] { return import->background(firstFrame(*file), restore); },
      [this, gen, source, replaced](std::optional<SkinImport::Background> r, std::exception_ptr) {
        // A null image pointer stands for a failed job. The lambda may dereference `r` because
        // finishImage calls it only past its test of that pointer.
        if (finishImage("background", gen, source, replaced, r ? &r->image : nullptr,
                        &AppearanceSettings::backgroundSource, &AppearanceSettings::backgroundImage,
                        [&](AppearanceSettings& next, const AppearanceSettings&) { next.backgroundPixelated = r->pixelArt; }))
          reloadSkinPreview();
      });
}

void SkinStore::reprocessBackground() {
  AppearanceSettings s = draft();
  if (s.backgroundSource.empty()) return;
  auto file = url(s.backgroundSource);
  if (!file) return;
  bool restore = s.backgroundRestorePixels;
  int gen = bump("background");
  auto import = services_.import;
  std::string source = s.backgroundSource;
  runJob<SkinImport::Background>(
      [file, restore, import] { return import->background(firstFrame(*file), restore); },
      [this, gen, source](std::optional<SkinImport::Background> r, std::exception_ptr) {
        // nullopt marks a rerun on the recorded source, which therefore stays on disk whatever
        // happens.
        if (finishImage("background", gen, source, std::nullopt, r ? &r->image : nullptr,
                        &AppearanceSettings::backgroundSource, &AppearanceSettings::backgroundImage,
                        [&](AppearanceSettings& next, const AppearanceSettings&) { next.backgroundPixelated = r->pixelArt; }))
          reloadSkinPreview();
      });
}

void SkinStore::clearBackground() {
  AppearanceSettings before = draft(), next = before;
  next.backgroundImage = next.backgroundSource = "";
  next.backgroundPixelated = false;
  assign(next);
  // On a failed save the draft names both files again, so they must still exist; that is why the
  // removals come after this line.
  if (!saveNow()) return assign(before);
  removeSkinFile(before.backgroundImage);
  removeSkinFile(before.backgroundSource);
  reloadSkinPreview();
}

// ---- widget

namespace {
// What the callback needs to know about the source copy: its own name, and the name recorded
// before the import.
struct WidgetJob {
  std::string source;
  std::optional<std::string> replaced;  // set for a fresh import
};

// A widget's frames as the job wrote them: "widget-….png" and, for pixel art, its SVG twin.
struct WrittenWidget {
  std::string image;
  bool pixelArt = false;
  std::shared_ptr<WrittenFiles> files;
};

// The job of a widget: `process` makes the frames, then they are written to `png` (and `svg`),
// still off the main loop: a hundred frames take seconds to encode.
std::function<WrittenWidget()> writtenWidget(std::function<SkinImport::Widget()> process, std::string image,
                                             std::optional<fs::path> png, std::optional<fs::path> svg) {
  return [process = std::move(process), image = std::move(image), png = std::move(png), svg = std::move(svg)] {
    // Outside the try on purpose: a Failure from processing must keep its type for
    // widgetFailure(), while errors from the writing below are turned into WriteFailure.
    SkinImport::Widget r = process();
    WrittenWidget w{image, r.pixelArt, std::make_shared<WrittenFiles>()};
    try {
      // Listed before it is written, so a file left half done by an error is removed as well.
      if (png) w.files->add(*png);
      writePNG(r.anim, png, image);
      if (r.svg) {
        if (!svg) throw FileError("无效的文件名");
        w.files->add(*svg);
        writeFileAtomically(*svg, *r.svg);
      }
    } catch (const std::exception& x) {
      throw WriteFailure(errorDescription(x));
    }
    return w;
  };
}
}  // namespace

void SkinStore::importWidget(const fs::path& chosen) {
  auto name = copySkinSource(chosen, "widget-source");
  if (!name) return;
  auto file = url(*name);
  AppearanceSettings s = draft();
  bool removeBg = s.widgetRemoveBackground, restore = s.widgetRestorePixels;
  int gen = bump("widget");
  auto import = services_.import;
  WidgetJob job{*name, s.widgetSource};
  // The name is chosen before the job starts, since the worker writes the picture itself. Nothing
  // refers to it until the callback saves the draft.
  std::string out = freshName("widget-", "png");
  runJob<WrittenWidget>(
      writtenWidget([file, removeBg, restore, import] {
        auto anim = frontend::SkinImages::load(*file, frontend::SkinImages::kWidgetFrames);
        if (!anim || anim->frames.empty()) throw Failure(Failure::Kind::unreadable);
        return import->widget(*anim, removeBg, restore);
      }, out, url(out), url(svgName(out))),
      [this, gen, job](std::optional<WrittenWidget> r, std::exception_ptr e) {
        if (!current("widget", gen)) {
          // Only the source copy needs removing by hand; the written PNG and SVG go when `r` is
          // destroyed on return.
          if (draft().widgetSource != job.source) removeSkinFile(job.source);
          return;
        }
        if (!r) {
          report(widgetFailure(e));
          removeSkinFile(job.source);
          return;
        }
        AppearanceSettings before = draft(), next = before;
        next.widgetImage = r->image;
        next.widgetSource = job.source;
        next.widgetPixelated = r->pixelArt;
        // When this fails, saveEdit deletes the PNG, and `r` still owns both files, so the SVG
        // goes with it too.
        if (!saveEdit(before, next, r->image)) {
          if (before.widgetSource != job.source) removeSkinFile(job.source);
          return;
        }
        // From here on the saved settings name the files. Without this call the destructor would
        // delete the picture just applied.
        r->files->keep();
        removeSkinFile(before.widgetImage);
        removeSkinFile(svgName(before.widgetImage));
        if (job.replaced && *job.replaced != job.source) removeSkinFile(*job.replaced);
        reloadSkinPreview();
      });
}

void SkinStore::reprocessWidget() {
  AppearanceSettings s = draft();
  if (s.widgetSource.empty()) return;
  auto file = url(s.widgetSource);
  if (!file) return;
  bool removeBg = s.widgetRemoveBackground, restore = s.widgetRestorePixels;
  int gen = bump("widget");
  auto import = services_.import;
  std::string source = s.widgetSource;
  std::string out = freshName("widget-", "png");
  runJob<WrittenWidget>(
      writtenWidget([file, removeBg, restore, import] {
        auto anim = frontend::SkinImages::load(*file, frontend::SkinImages::kWidgetFrames);
        if (!anim || anim->frames.empty()) throw Failure(Failure::Kind::unreadable);
        return import->widget(*anim, removeBg, restore);
      }, out, url(out), url(svgName(out))),
      [this, gen, source](std::optional<WrittenWidget> r, std::exception_ptr e) {
        // Neither this return nor the next one deletes the source: the job did not create it, and
        // a later reprocess may need it. The files it wrote are dropped along with `r`.
        if (!current("widget", gen)) return;
        if (!r) return report(widgetFailure(e));
        AppearanceSettings before = draft(), next = before;
        next.widgetImage = r->image;
        next.widgetSource = source;
        next.widgetPixelated = r->pixelArt;
        if (!saveEdit(before, next, r->image)) return;
        r->files->keep();
        removeSkinFile(before.widgetImage);
        removeSkinFile(svgName(before.widgetImage));
        reloadSkinPreview();
      });
}

void SkinStore::clearWidget() {
  AppearanceSettings before = draft(), next = before;
  next.widgetImage = next.widgetSource = "";
  next.widgetPixelated = false;
  assign(next);
  if (!saveNow()) return assign(before);
  removeSkinFile(before.widgetImage);
  removeSkinFile(before.widgetSource);
  // The SVG name is recorded nowhere; it is derived from the picture's name, so the `before` copy
  // is needed here.
  removeSkinFile(svgName(before.widgetImage));
  reloadSkinPreview();
}

bool SkinStore::widgetHasSVG(const std::string& widgetImage) const {
  auto file = url(svgName(widgetImage));
  std::error_code ec;
  return file && fs::is_regular_file(*file, ec);
}

// Does nothing when the current widget has no SVG beside it or the user cancels the dialog.
void SkinStore::exportWidgetSVG() {
  auto file = url(svgName(draft().widgetImage));
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return;
  auto dest = services_.dialogs->chooseSvgDestination("zavo-widget.svg");
  if (!dest) return;
  // The copy below refuses an existing target, so one the user chose to replace is removed first;
  // if that removal fails, the copy is skipped and its error is reported.
  if (fs::exists(*dest, ec)) fs::remove(*dest, ec);
  if (!ec) fs::copy_file(*file, *dest, fs::copy_options::none, ec);
  if (ec) report("导出失败：" + ec.message());
}

// ---- whole-image frame

namespace {
struct FrameResult {
  ui::Image image;
  bool pixelArt = false;
  SkinImport::Slices slices;
};
}  // namespace

// With `resetSlices` false the slices the user has set are kept, though new ones are still
// computed. Pass `replacing` only when `source` is a fresh copy that this job may delete.
void SkinStore::processFrame(const std::string& source, std::optional<std::string> replacing,
                             bool resetSlices) {
  auto file = url(source);
  if (!file) return;
  AppearanceSettings s = draft();
  bool removeBg = s.frameRemoveBackground, restore = s.frameRestorePixels;
  int gen = bump("frame");
  auto import = services_.import;
  runJob<FrameResult>(
      [file, removeBg, restore, import] {
        auto w = import->widget(still(firstFrame(*file)), removeBg, restore);
        // A run that yields no frame has nothing to cut a frame from.
        if (w.anim.frames.empty() || !w.anim.frames.front()) throw Failure(Failure::Kind::empty);
        FrameResult r{w.anim.frames.front(), w.pixelArt, {}};
        // Measured on the processed picture, since that is the one saved and cut up, not on the
        // source.
        r.slices = import->autoSlices(r.image);
        return r;
      },
      [this, gen, source, replacing, resetSlices](std::optional<FrameResult> r, std::exception_ptr) {
        auto fill = [&](AppearanceSettings& next, const AppearanceSettings& before) {
          next.framePixelated = r->pixelArt;
          if (resetSlices) {
            next.frameSliceTop = r->slices.top;
            next.frameSliceRight = r->slices.right;
            next.frameSliceBottom = r->slices.bottom;
            next.frameSliceLeft = r->slices.left;
          }
          // A starting scale is chosen only when there was no frame before: 2.0 for pixel art, 0.5
          // for other pictures. Replacing or reprocessing an existing frame leaves the user's
          // scale alone.
          if (before.frameImage.empty()) next.frameScale = r->pixelArt ? 2.0 : 0.5;
        };
        if (finishImage("frame", gen, source, replacing, r ? &r->image : nullptr,
                        &AppearanceSettings::frameSource, &AppearanceSettings::frameImage, fill))
          reloadFramePreview();
      });
}

void SkinStore::reprocessFrame() {
  std::string source = draft().frameSource;
  if (source.empty()) return;
  processFrame(source, std::nullopt, true);
}

void SkinStore::autoFrameSlices() {
  std::string image = draft().frameImage;
  auto file = url(image);
  if (!file) return;
  // Numbered apart from "frame", so measuring does not cancel a running frame job. If such a job
  // changes the picture meanwhile, the name comparison in the callback drops these slices.
  int gen = bump("slices");
  auto import = services_.import;
  runJob<SkinImport::Slices>([file, import] { return import->autoSlices(firstFrame(*file)); },
                             [this, gen, image](std::optional<SkinImport::Slices> r, std::exception_ptr) {
                               if (!r || !current("slices", gen)) return;
                               AppearanceSettings before = draft(), next = before;
                               if (next.frameImage != image) return;  // another frame since
                               next.frameSliceTop = r->top;
                               next.frameSliceRight = r->right;
                               next.frameSliceBottom = r->bottom;
                               next.frameSliceLeft = r->left;
                               // Unchanged slices cause no save. Changed ones use the scheduled
                               // save, as no files depend on its outcome.
                               if (!(next == before)) {
                                 assign(next);
                                 store_.scheduleAppearanceSave();
                               }
                               reloadFramePreview();
                             });
}

void SkinStore::setFrameSlice(Slice slice, double value) {
  // Whole and never negative: 12.6 becomes 13 and -3 becomes 0. NaN also ends as 0.0, because max
  // returns its first argument when the comparison is false.
  double v = std::max(0.0, std::round(value));
  AppearanceSettings before = draft(), next = before;
  double* field = slice == Slice::top     ? &next.frameSliceTop
                  : slice == Slice::right ? &next.frameSliceRight
                  : slice == Slice::bottom ? &next.frameSliceBottom
                                           : &next.frameSliceLeft;
  *field = v;
  if (!(next == before)) {
    assign(next);
    store_.scheduleAppearanceSave();
  }
  reloadFramePreview();
}

// Slices and scale stay in the settings. The next frame gets a new starting scale all the same,
// because frameImage is then empty.
void SkinStore::clearFrame() {
  AppearanceSettings before = draft(), next = before;
  next.frameImage = next.frameSource = "";
  assign(next);
  if (!saveNow()) return assign(before);
  removeSkinFile(before.frameImage);
  removeSkinFile(before.frameSource);
  reloadFramePreview();
}

// ---- frame pieces

void SkinStore::importFramePiece(FramePiece piece, const fs::path& chosen) {
  // Tested before copying, so a refused import leaves no file behind.
  if (skinBusy()) return;
  auto name = copySkinSource(chosen, std::string("frame-") + frontend::rawValue(piece) + "-source");
  if (!name) return;
  processPiece(piece, *name, draft().part(piece));
}

// Pieces use no generation number. The job remembers which source was recorded for its position at
// the start and applies its result only if the same one is recorded at the end.
void SkinStore::processPiece(FramePiece piece, const std::string& source, const FramePart& part) {
  auto file = url(source);
  if (!file) return;
  const std::string key = frontend::rawValue(piece);
  std::optional<std::string> expected;
  AppearanceSettings s = draft();
  if (auto it = s.framePieceSources.find(key); it != s.framePieceSources.end()) expected = it->second;
  auto import = services_.import;
  runJob<SkinImport::Background>(
      [file, part, import] {
        auto w = import->widget(still(firstFrame(*file)), part.removeBackground, part.restorePixels);
        if (w.anim.frames.empty() || !w.anim.frames.front()) throw Failure(Failure::Kind::empty);
        return SkinImport::Background{w.anim.frames.front(), w.pixelArt};
      },
      [this, piece, key, source, expected, part](std::optional<SkinImport::Background> r,
                                                 std::exception_ptr) {
        AppearanceSettings now = draft();
        std::optional<std::string> recorded;
        if (auto it = now.framePieceSources.find(key); it != now.framePieceSources.end())
          recorded = it->second;
        // Tells an import from a rerun. A first import has expected = nullopt and source =
        // "a.png", which differ, so the copy is ours to delete on failure; a rerun has both equal
        // to "a.png", the recorded file, which must stay.
        const bool ownCopy = source != expected;
        if (recorded != expected) {
          // Another import or a clear changed this position meanwhile; a copy of our own that
          // nothing records would be left behind.
          if (ownCopy && recorded != source) removeSkinFile(source);
          return;
        }
        if (!r) {
          if (ownCopy) removeSkinFile(source);
          return report(unreadable());
        }
        FramePart next = part;
        next.pixelated = r->pixelArt;
        // The scale is reset only if the kind of picture changed. A part that was pixel art at
        // scale 3 and still is keeps 3; if it no longer is, it gets 0.5.
        if (r->pixelArt != part.pixelated) next.scale = r->pixelArt ? 2.0 : 0.5;
        auto out = writeFreshPNG("frame-" + key + "-", still(r->image));
        if (!out) {
          if (ownCopy) removeSkinFile(source);
          return;
        }
        AppearanceSettings before = draft(), changed = before;
        std::optional<std::string> oldImage;
        if (auto it = before.framePieces.find(key); it != before.framePieces.end()) oldImage = it->second;
        changed.framePieces[key] = *out;
        changed.framePieceSources[key] = source;
        changed.frameParts[key] = next;
        if (!saveEdit(before, changed, *out)) {
          if (ownCopy) removeSkinFile(source);
          return;
        }
        // Both removals wait for the save, and the source is spared on a rerun, where it is the
        // file just recorded again.
        if (oldImage) removeSkinFile(*oldImage);
        if (expected && *expected != source) removeSkinFile(*expected);
        (void)piece;
        reloadFramePreview();
      });
}

// `change` works on a copy that is stored only together with a finished picture, so a failed run
// leaves the part's settings as they were.
void SkinStore::reprocessPiece(FramePiece piece, const std::function<void(FramePart&)>& change) {
  if (skinBusy()) return;
  AppearanceSettings s = draft();
  auto it = s.framePieceSources.find(frontend::rawValue(piece));
  if (it == s.framePieceSources.end()) return;
  FramePart part = s.part(piece);
  change(part);
  processPiece(piece, it->second, part);
}

// For changes that need no new picture. Ignored unless the frame is in "pieces" mode and this
// position has a piece; the draft is touched only if something really differs.
void SkinStore::updatePart(FramePiece piece, const std::function<void(FramePart&)>& change) {
  AppearanceSettings before = draft();
  const std::string key = frontend::rawValue(piece);
  if (before.frameMode != "pieces" || !before.framePieces.count(key)) return;
  AppearanceSettings next = before;
  FramePart part = before.part(piece);
  change(part);
  next.frameParts[key] = part;
  if (!(next == before)) {
    assign(next);
    store_.scheduleAppearanceSave();
  }
}

void SkinStore::clearFramePiece(FramePiece piece) {
  const std::string key = frontend::rawValue(piece);
  AppearanceSettings before = draft(), next = before;
  next.framePieces.erase(key);
  next.framePieceSources.erase(key);
  next.frameParts.erase(key);
  // With the source entry gone, a running job that started from a recorded source finds a mismatch
  // and drops its result.
  assign(next);
  if (!saveNow()) return assign(before);
  if (auto it = before.framePieces.find(key); it != before.framePieces.end()) removeSkinFile(it->second);
  if (auto it = before.framePieceSources.find(key); it != before.framePieceSources.end())
    removeSkinFile(it->second);
  reloadFramePreview();
}

// ---- preview

void SkinStore::reloadSkinPreview() {
  // Takes both numbers because the full load also brings the frame. If only the frame is reloaded
  // meanwhile, "preview" is still current and "framePreview" is not: background and widget are
  // applied, and the newer frame is left alone.
  int gen = bump("preview"), frameGen = bump("framePreview");
  AppearanceSettings s = draft();
  fs::path base = store_.userDataDir();
  QPointer<SkinStore> self(this);
  auto decorated = std::make_shared<frontend::SkinImages::Decorations>();
  // Decoding runs off the main thread; the result is applied only if no newer reload began.
  QThreadPool::globalInstance()->start([self, s, base, decorated, gen, frameGen] {
    // When loading throws, `decorated` keeps its default value, so the preview is cleared instead
    // of going on showing the previous look.
    try {
      *decorated = frontend::SkinImages::decorations(s, base);
    } catch (...) {
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, decorated, gen, frameGen] {
          if (!self) return;
          --self->running_;
          if (!self->current("preview", gen)) return;
          self->background_ = decorated->background;
          self->widget_ = decorated->widget;
          if (self->current("framePreview", frameGen)) self->frame_ = decorated->frame;
          emit self->previewChanged();
        },
        Qt::QueuedConnection);
  });
  // Counting after start() loses nothing: the matching decrement is queued to the main loop, which
  // cannot run it before this call returns.
  ++running_;
}

void SkinStore::reloadFramePreview() {
  int gen = bump("framePreview");
  AppearanceSettings s = draft();
  fs::path base = store_.userDataDir();
  QPointer<SkinStore> self(this);
  auto pieces = std::make_shared<FrameImages>();
  ++running_;
  QThreadPool::globalInstance()->start([self, s, base, pieces, gen] {
    try {
      // With decorations off or no frame set, `pieces` stays empty and the callback clears the
      // frame from the preview.
      if (s.decorationsEnabled && s.hasFrame()) *pieces = frontend::SkinFrame::load(s, base);
    } catch (...) {
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, pieces, gen] {
          if (!self) return;
          --self->running_;
          if (!self->current("framePreview", gen)) return;
          self->frame_ = *pieces;
          emit self->previewChanged();
        },
        Qt::QueuedConnection);
  });
}

// ---- themes

void SkinStore::setPreviousAppearance(std::optional<AppearanceSettings> s) {
  previous_ = std::move(s);
  emit changed();
}

void SkinStore::chooseTheme() {
  if (auto archive = services_.dialogs->chooseThemeArchive()) importTheme(*archive);
}

void SkinStore::importTheme(const fs::path& archive) {
  if (skinBusy() || themeBusy()) return;
  // Serves three ends: noticing edits made during the reading, supplying the settings a theme may
  // not change, and becoming the look that restorePreviousAppearance() brings back.
  AppearanceSettings snapshot = draft();
  setThemeBusy(true);
  store_.setAppearanceToast("正在读取外观…");
  AppToast::shared().show("正在读取外观…", AppToast::Style::progress);
  auto reader = services_.archive;
  QPointer<SkinStore> self(this);
  auto contents = std::make_shared<std::optional<ThemeArchive::Contents>>();
  auto error = std::make_shared<std::string>();
  ++running_;
  QThreadPool::globalInstance()->start([self, reader, archive, contents, error, snapshot] {
    try {
      *contents = reader->read(archive);
    } catch (const std::exception& e) {
      *error = errorDescription(e);
    } catch (...) {
      *error = "未知错误";
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, contents, error, snapshot] {
          if (!self) return;
          --self->running_;
          SkinStore& me = *self;
          auto fail = [&](const std::string& text) {
            me.store_.setAppearanceToast(text);
            AppToast::shared().show(text, AppToast::Style::error);
          };
          if (!*contents) {
            fail("导入失败：" + *error);
          } else if (!(me.draft() == snapshot)) {
            fail("当前外观已更改，请重新导入");
          } else {
            AppearanceSettings apply = (*contents)->settings;
            // These two switches are the user's own and are carried over, whatever the theme says.
            apply.showCommentText = snapshot.showCommentText;
            apply.showModelBadge = snapshot.showModelBadge;
            // If the theme turns decorations on or off, the basic style in use until now is
            // remembered as that of the other state; otherwise the one already remembered is kept.
            apply.otherBasicStyle = apply.decorationsEnabled != snapshot.decorationsEnabled
                                        ? std::optional(frontend::BasicStyle(snapshot))
                                        : snapshot.otherBasicStyle;
            try {
              // Archive pictures become bare names in "skins"; refuse any other name.
              for (const auto& [name, bytes] : (*contents)->images) {
                // The loop checks every name before install() is called, so an archive with a
                // refused name is turned down before any of it is installed.
                if (!me.url(name)) throw FileError("请选择 Zavo 导出的外观 ZIP 文件");
              }
              // Comes before the draft is changed: if it throws, the current look and the
              // remembered previous one stay as they are.
              me.services_.archive->install(**contents, me.store_.userDataDir(), apply);
              me.setPreviousAppearance(snapshot);
              me.assign(apply);
              me.reloadSkinPreview();
              Notifications::post(kAppearanceChangedNotification);
              // Has to follow setPreviousAppearance and assign, because it keeps what those two
              // looks refer to and deletes the other theme pictures.
              me.pruneSkins();
              me.store_.setAppearanceToast("已应用外观");
              AppToast::shared().show("已应用外观", AppToast::Style::success);
            } catch (const std::exception& e) {
              fail("导入失败：" + errorDescription(e));
            }
          }
          // Reached by success and by each handled failure alike; otherwise importTheme would
          // refuse every later archive.
          me.setThemeBusy(false);
        },
        Qt::QueuedConnection);
  });
}

void SkinStore::exportTheme() {
  auto dest = services_.dialogs->chooseThemeDestination(
      "Zavo 外观.zip",
      "外观包会包含当前配置引用的图片和原图，包括已关闭的装饰。分享前请检查包内文件。");
  if (!dest) return;
  // A copy taken now, so edits made while the archive is being written do not get into it.
  AppearanceSettings record = draft();
  setThemeBusy(true);
  store_.setAppearanceToast("正在导出外观…");
  AppToast::shared().show("正在导出外观…", AppToast::Style::progress);
  auto writer = services_.archive;
  fs::path dir = store_.userDataDir();
  QPointer<SkinStore> self(this);
  // An empty optional means success; a text in it is the reason for the failure.
  auto error = std::make_shared<std::optional<std::string>>();
  ++running_;
  QThreadPool::globalInstance()->start([self, writer, record, dir, dest = *dest, error] {
    fs::path work = fs::temp_directory_path() /
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    try {
      std::error_code ec;
      if (!fs::create_directory(work, ec) || ec) throw FileError("无法创建临时文件夹：" + ec.message());
      writer->exportTheme(record, dir, dest, "", work);
    } catch (const std::exception& e) {
      *error = errorDescription(e);
    } catch (...) {
      *error = "未知错误";
    }
    std::error_code ec;
    // Runs after success and failure alike, before the result is announced, so the working folder
    // does not stay behind.
    fs::remove_all(work, ec);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, error] {
          if (!self) return;
          --self->running_;
          std::string text = *error ? "导出失败：" + **error : "外观已导出";
          self->store_.setAppearanceToast(text);
          AppToast::shared().show(text, *error ? AppToast::Style::error : AppToast::Style::success);
          self->setThemeBusy(false);
        },
        Qt::QueuedConnection);
  });
}

void SkinStore::restorePreviousAppearance() {
  if (!previous_) return;
  try {
    // Written to disk before anything in memory changes. If it throws, the draft and previous_ are
    // untouched and the user can try again.
    store_.appearanceRecord().save(store_.userDataDir(), previous_->encode());
  } catch (const std::exception& e) {
    std::string text = "恢复失败：" + errorDescription(e);
    store_.setAppearanceToast(text);
    AppToast::shared().show(text, AppToast::Style::error);
    return;
  }
  AppearanceSettings restored = *previous_;
  assign(restored);
  // Must come before pruneSkins(), which would otherwise read previous_ as well; with the draft
  // already restored, pictures used only by the theme being left are deleted.
  setPreviousAppearance(std::nullopt);
  reloadSkinPreview();
  Notifications::post(kAppearanceChangedNotification);
  pruneSkins();
  store_.setAppearanceToast(std::nullopt);
}

// Deletes theme pictures that neither the draft nor the previous look refers to. A missing "skins"
// folder ends it quietly, and a file that cannot be removed does not stop the rest.
void SkinStore::pruneSkins() {
  std::set<std::string> keep = ThemeArchive::referencedImages(draft());
  if (previous_) keep.merge(ThemeArchive::referencedImages(*previous_));
  std::error_code ec;
  fs::directory_iterator it(skinsDir(), ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // rfind with position 0 tests the start of the name only. "01-a.png" may be pruned, while
    // "widget-1a2b3c4d.png" is passed over even when nothing names it, so the output of a running
    // job is not touched.
    bool themePicture = name.rfind("01-", 0) == 0 || name.rfind("02-", 0) == 0 || name.rfind("03-", 0) == 0;
    if (!themePicture || keep.count(name)) continue;
    std::error_code rm;
    fs::remove(entry.path(), rm);
  }
}

}  // namespace zavo::settings
