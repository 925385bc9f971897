#pragma once

#include <QPointer>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "frontend/panel/skin.h"
#include "settings/skins/skin_import.h"
#include "settings/skins/theme_archive.h"
#include "settings/ui/page_services.h"

namespace zavo::settings {

class SettingsStore;
using frontend::FrameImages;
using frontend::FramePart;
using frontend::FramePiece;

// The store's decorations: a person's pictures copied into "skins", processed off the main
// thread into PNGs named in the appearance, the theme archive flows, and the decoded preview.
// Main thread only; the work of a job runs on the thread pool.
class SkinStore : public SkinService {
  Q_OBJECT
 public:
  struct Services {
    std::shared_ptr<SkinImport> import;       // null: the stand-in
    std::shared_ptr<ThemeArchive> archive;    // null: the stand-in
    std::shared_ptr<SkinDialogs> dialogs;     // null: Qt's file dialogs
  };
  SkinStore(SettingsStore& store, Services services = {});
  ~SkinStore() override;

  std::filesystem::path skinsDir() const;
  // "widget-1a2b3c4d.png" → "widget-1a2b3c4d.svg"; "" → "".
  static std::string svgName(const std::string& name);

  // ---- background and widget
  void importBackground(const std::filesystem::path& chosen);
  void reprocessBackground();
  void clearBackground();
  void importWidget(const std::filesystem::path& chosen);
  void reprocessWidget();
  void clearWidget();
  bool widgetHasSVG(const std::string& widgetImage) const;
  void exportWidgetSVG();

  // ---- whole-image frame
  // The copy's name ("<prefix>-<id>.<ext>"), or nullopt after reporting the failure.
  std::optional<std::string> copySkinSource(const std::filesystem::path& chosen,
                                            const std::string& prefix);
  void processFrame(const std::string& source, std::optional<std::string> replacingSource,
                    bool resetSlices);
  void reprocessFrame();
  void autoFrameSlices();
  enum class Slice { top, right, bottom, left };
  void setFrameSlice(Slice slice, double value);
  void clearFrame();

  // ---- frame pieces
  void importFramePiece(FramePiece piece, const std::filesystem::path& chosen);
  void reprocessPiece(FramePiece piece, const std::function<void(FramePart&)>& change);
  void updatePart(FramePiece piece, const std::function<void(FramePart&)>& change);
  void clearFramePiece(FramePiece piece);

  // ---- themes
  void chooseTheme() override;
  void importTheme(const std::filesystem::path& archive);
  void exportTheme() override;
  void restorePreviousAppearance() override;
  bool hasPreviousAppearance() const override { return previous_.has_value(); }
  const std::optional<AppearanceSettings>& previousAppearance() const { return previous_; }
  void pruneSkins();

  // ---- preview
  void reloadSkinPreview();
  void reloadFramePreview();
  const ui::Image& skinBackground() const { return background_; }
  const std::optional<SkinAnimation>& skinWidget() const { return widget_; }
  const FrameImages& skinFrame() const { return frame_; }

  int runningJobs() const { return running_; }
  // Tests and tools: runs the event loop until no job is running.
  void waitForJobs();

 signals:
  void previewChanged();

 private:
  template <typename R>
  void runJob(std::function<R()> work, std::function<void(std::optional<R>, std::exception_ptr)> done);
  int bump(const std::string& kind) { return ++generations_[kind]; }
  bool current(const std::string& kind, int generation) const;
  AppearanceSettings draft() const;
  void assign(const AppearanceSettings& s);
  // Saves the draft now; false when the save failed (it has reported why).
  bool saveNow();
  void report(const std::string& text);
  void removeSkinFile(const std::string& name);
  std::optional<std::filesystem::path> url(const std::string& name) const;
  std::string freshName(const std::string& prefix, const std::string& ext) const;
  // A still picture under a fresh "<prefix>….png"; nothing (reported) when it cannot be written.
  std::optional<std::string> writeFreshPNG(const std::string& prefix, const SkinAnimation& anim);
  // Saves `next` as the draft; a failed save puts `before` back and removes `made`, its picture.
  bool saveEdit(const AppearanceSettings& before, const AppearanceSettings& next, const std::string& made);
  // Ends a background or frame job of `kind` ("background", "frame") on `source`. A newer job's
  // or a failed one (no image) leaves the draft alone; otherwise the picture goes under a fresh
  // name and the draft takes it with what `fill` sets. A fresh source (`replacing` set: copied
  // for this job) goes when the draft did not take it, the one it replaced when it did. True
  // when the draft took it.
  bool finishImage(const std::string& kind, int gen, const std::string& source,
                   const std::optional<std::string>& replacing, const ui::Image* image,
                   std::string AppearanceSettings::*sourceField, std::string AppearanceSettings::*imageField,
                   const std::function<void(AppearanceSettings& next, const AppearanceSettings& before)>& fill);
  void processPiece(FramePiece piece, const std::string& source, const FramePart& part);
  void setPreviousAppearance(std::optional<AppearanceSettings> s);

  SettingsStore& store_;
  Services services_;
  std::map<std::string, int> generations_;
  int running_ = 0;    // every job, preview decodes included
  int busyJobs_ = 0;   // picture processing, what skinBusy shows
  ui::Image background_;
  std::optional<SkinAnimation> widget_;
  FrameImages frame_;
  std::optional<AppearanceSettings> previous_;
};

}  // namespace zavo::settings
