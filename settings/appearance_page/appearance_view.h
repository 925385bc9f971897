#pragma once

#include <QWidget>
#include <memory>

#include "settings/appearance_page/appearance_form.h"
#include "settings/appearance_page/candidate_preview.h"
#include "settings/appearance_page/skin_source.h"

class QAbstractButton;
class QCheckBox;
class QSettings;
class QStackedWidget;

namespace zavo::settings {

struct PageContext;

// The appearance page: the live preview, the two tabs with the decorations switch, the colour
// presets on the basic tab, and one form per tab. Every control writes the store's draft; the
// store saves 0.08 s after the last edit (presets and pictures at once).
class AppearanceView : public QWidget {
  Q_OBJECT
 public:
  // Without a skin source the page draws no pictures and runs no picture jobs.
  // `defaults` keeps the sections' open states (nothing persists without it).
  explicit AppearanceView(SettingsStore& store, SkinSource* skins = nullptr, QSettings* defaults = nullptr,
                          QWidget* parent = nullptr);
  AppearanceView(SettingsStore& store, std::unique_ptr<SkinSource> skins, QSettings* defaults = nullptr,
                 QWidget* parent = nullptr);
  ~AppearanceView() override;

  AppearancePage page() const { return page_; }
  void setPage(AppearancePage page);
  AppearanceEditor& editor() { return *editor_; }
  SkinSource& skins() { return *skins_; }
  AppearanceForm* form(AppearancePage page) const { return forms_[static_cast<int>(page)]; }
  CandidatePreviewBar* preview() const { return preview_; }
  QCheckBox* decorationsSwitch() const { return switch_; }
  QWidget* presetRow() const { return presets_; }
  QAbstractButton* tabButton(AppearancePage page) const { return tabs_[static_cast<int>(page)]; }
  QStackedWidget* stack() const { return stack_; }
  // Redraws from the store's draft and the skin source.
  void refresh();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  SettingsStore& store_;
  std::unique_ptr<AppearanceEditor> editor_;
  std::unique_ptr<SkinSource> ownSkins_;
  SkinSource* skins_;
  AppearancePage page_ = AppearancePage::basic;
  CandidatePreviewBar* preview_;
  QAbstractButton* tabs_[2];
  QCheckBox* switch_;
  QWidget* presets_;
  QStackedWidget* stack_;
  AppearanceForm* forms_[2];
};

// The page of the window's appearance section: over the program's skin store when the context
// has one.
QWidget* makeAppearancePage(PageContext& context);

}  // namespace zavo::settings
