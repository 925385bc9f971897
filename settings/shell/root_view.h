#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "settings/ui/dot_wipe.h"
#include "settings/ui/pages.h"
#include "settings/ui/setup_guide.h"

class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QSettings;
class QSplitter;
class QToolButton;
class QVBoxLayout;

namespace zavo::platform {
class Observation;
}

namespace zavo::settings {

class AppToastHost;
class NoInitialFocus;
class Pending;
class SettingsStore;
class SettingsSymbol;

// One section's button in the sidebar.
class SidebarRow : public QAbstractButton {
  Q_OBJECT
 public:
  SidebarRow(Section section, QWidget* parent = nullptr);
  Section section() const { return section_; }
  void setState(bool selected, bool quarne, std::optional<QString> hint);
  bool selected() const { return selected_; }
  const std::optional<QString>& hint() const { return hint_; }
  QSize sizeHint() const override { return {160, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Section section_;
  bool selected_ = false, quarne_ = false;
  std::optional<QString> hint_;
};

// The sheets the window presents; each is a modal dialog built by its own area.
struct RootSheets {
  using Guide = std::function<QDialog*(QWidget* parent, SetupStep start,
                                       std::function<void()> finish,
                                       std::function<void()> showModels)>;
  using Update = std::function<QDialog*(QWidget* parent, SettingsStore& store)>;
  Guide guide;    // empty: makeSetupGuideSheet
  Update update;  // empty: makeUpdateSheet
};

// The settings window's content: the sidebar of sections, the page header and page, the sheets,
// the toast overlay and the light/dark switch.
class SettingsRootView : public QWidget {
  Q_OBJECT
 public:
  // `defaults` holds the four persisted values; `arguments` are the process's.
  SettingsRootView(SettingsStore& store, PageContext context, QSettings& defaults,
                   QStringList arguments, RootSheets sheets = {}, QWidget* parent = nullptr);
  ~SettingsRootView() override;

  // ---- sections
  const std::optional<Section>& selection() const { return selection_; }
  Section shownSection() const { return selection_.value_or(Section::appearance); }
  void select(std::optional<Section> section);
  SidebarRow* row(Section section) const { return rows_.at(section); }
  std::optional<QString> updateHint(Section section) const;
  QWidget* page() const { return page_; }
  QLabel* headerTitle() const { return title_; }
  QLabel* headerSubtitle() const { return subtitle_; }
  QWidget* headerTrailing() const { return trailing_; }
  QToolButton* appearanceMenuButton() const { return menuButton_; }
  QMenu* appearanceMenu() const { return menu_; }

  // ---- sidebar bottom bar
  QPushButton* updateButton() const { return updateButton_; }
  QPushButton* guideButton() const { return guideButton_; }
  QToolButton* themeButton() const { return themeButton_; }
  // Whether the sidebar shows the fused look's light gradient.
  bool sidebarGradient() const { return sidebar_->property("gradient").toBool(); }

  // ---- sheets
  bool showGuide() const { return guide_ != nullptr; }
  bool guideAtInference() const { return guideAtInference_; }
  QDialog* guideSheet() const { return guide_; }
  QDialog* updateSheet() const { return updateSheet_; }
  QDialog* saveToGallerySheet() const { return saveSheet_; }
  void openGuide(bool atInference);
  // What a start asks for ("--setup", "--show-update", "--preview-update"); true when it
  // asked for one of them. A later start's request comes here too.
  bool openRequested(const QStringList& arguments);
  void openSaveToGallery();
  QString suggestedThemeName() const;
  // The save sheet's action: saves through the library and announces the trimmed name.
  void saveToGallery(const QString& name, const QString& author);

  // ---- theme
  QString settingsThemeMode() const;
  bool isEffectiveDark() const;
  void syncInitialThemeOnAppear();
  void triggerThemeSwitch(const QString& mode);
  void finishThemeSwitch();
  const std::optional<DotWipe>& wipe() const { return wipe_; }
  WindowDotWipe* wipeOverlay() const { return wipeOverlay_; }
  AppToastHost* toastHost() const { return toastHost_; }
  // Runs the first-display work (once); showEvent calls it.
  void appeared();
  void setToastClearance(double points);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildSidebar();
  QWidget* buildDetail();
  void rebuildPage();
  void rebuildHeader();
  void refreshSidebar();
  void refreshBottomBar();
  void refreshMenu();
  void launchCheck();
  void openUpdateSheetOnRequest();
  void presentUpdateSheet(bool show);
  void guideDismissed();
  void quarneChanged(bool now);
  void setWipe(std::optional<DotWipe> wipe);
  void applyMode(const QString& mode);
  bool quarne() const;
  QVariant setting(const char* key, const QVariant& fallback) const;
  void store(const char* key, const QVariant& value);

  SettingsStore& store_;
  PageContext context_;
  QSettings& defaults_;
  QStringList arguments_;
  RootSheets sheets_;

  std::optional<Section> selection_;
  bool didCheckGuide_ = false, guideAtInference_ = false, appeared_ = false, lastQuarne_ = false;
  std::optional<DotWipe> wipe_;
  std::shared_ptr<Pending> wipeTask_;
  double toastClearance_ = 0;

  std::map<Section, SidebarRow*> rows_;
  QSplitter* splitter_ = nullptr;
  QWidget* sidebar_ = nullptr;
  QWidget* detail_ = nullptr;
  QVBoxLayout* pageSlot_ = nullptr;
  QWidget* page_ = nullptr;
  SettingsSymbol* symbol_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QWidget* trailingSlot_ = nullptr;
  QWidget* trailing_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QMenu* menu_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QPushButton* guideButton_ = nullptr;
  QToolButton* themeButton_ = nullptr;
  AppToastHost* toastHost_ = nullptr;
  NoInitialFocus* focusGuard_ = nullptr;
  QPointer<WindowDotWipe> wipeOverlay_;
  QPointer<QDialog> guide_, updateSheet_, saveSheet_;
  std::unique_ptr<platform::Observation> updateSheetRequests_;
};

inline constexpr const char* kOpenUpdateSheetNotification =
    "tovakri.zavo.inputmethod.Zavo.openUpdateSheet";

}  // namespace zavo::settings
