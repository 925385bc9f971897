#pragma once

#include <QKeySequence>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/ui/pages.h"

class QAction;
class QMenuBar;
class QSettings;

namespace zavo::settings {

class SettingsStore;
class SettingsRootView;

// ---- the main menu, as a model first and widgets second

enum Modifier : int { Command = 1, Shift = 2, Option = 4, Control = 8 };
enum class MenuTarget { delegate, responderChain, application, none };

struct MenuItemSpec {
  std::string title;
  std::string action;  // e.g. "terminate:"; empty for none
  std::string key;     // key equivalent; empty for none
  int modifiers = Command;
  MenuTarget target = MenuTarget::responderChain;
  bool separator = false;
  bool submenu = false;  // the empty services submenu
  bool enabled = true;
};
struct MenuSpec {
  std::string title;
  std::vector<MenuItemSpec> items;
};

std::vector<MenuSpec> mainMenuModel();
// Command → Ctrl, Option → Alt, Control → Meta.
QKeySequence keySequence(const MenuItemSpec& item);

// One built menu item: its model row and the object its action goes to (null: the focus
// widget, then the window).
struct MenuItem {
  MenuItemSpec spec;
  QAction* action = nullptr;
  QPointer<QObject> target;
};

class SettingsAppDelegate;

// The installed main menu. Dispatches each item's action to its target by name.
class MainMenu : public QObject {
  Q_OBJECT
 public:
  MainMenu(QMenuBar* bar, SettingsAppDelegate* delegate, QObject* application);
  // Every item of every submenu, in menu order.
  std::vector<MenuItem*> flatItems();
  MenuItem* find(const std::string& key, const std::string& action, int modifiers);
  QMenuBar* bar() const { return bar_; }
  QMenu* servicesMenu() const { return services_; }
  QMenu* windowsMenu() const { return windows_; }
  QMenu* helpMenu() const { return help_; }

 private:
  void dispatch(MenuItem* item);

  QMenuBar* bar_;
  std::vector<std::unique_ptr<MenuItem>> items_;
  QMenu* services_ = nullptr;
  QMenu* windows_ = nullptr;
  QMenu* help_ = nullptr;
};

// Names posted inside the process for the root view.
class LocalNotifications : public QObject {
  Q_OBJECT
 public:
  static LocalNotifications& shared();
 signals:
  void posted(const QString& name);
};

// The quit command of the application object.
class SettingsApplication : public QObject {
  Q_OBJECT
 public:
  explicit SettingsApplication(QObject* parent = nullptr) : QObject(parent) {}
 public slots:
  void terminate();
};

// Where a window of `content` size goes on a screen's `available` area, given the frame the
// window manager draws around it: the content shrinks to what the area leaves after the frame,
// and the frame (its title bar first) is centred inside the area, never above or left of it.
// The frame's rectangle.
QRect fitWindowFrame(QSize content, QMargins frame, QRect available);

// The main window; the window commands of the menu end here.
class SettingsWindow : public QMainWindow {
  Q_OBJECT
 public:
  SettingsWindow();
  // Sizes and centres the window inside its screen's available area, title bar on screen.
  void fitToScreen();
  // fitToScreen again once the window manager has framed the shown window, if the frame then
  // reaches past the screen.
  void refitWhenFramed();
 public slots:
  // "hide:" of the menu; there is one window, so hiding the program minimises it.
  void hideApplication();
  void performClose();
  void performMiniaturize();
  void performZoom();
  void toggleFullScreen();
};

// The pages' services as the settings window has them: the store's, the skins with their
// dialogs (parented to `window`), updates and the theme library.
PageContext livePageContext(SettingsStore& store, QWidget* window, QSettings* defaults);

class SettingsAppDelegate : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* showGuide = "ZavoSettings.showGuide";
  static constexpr const char* showAbout = "ZavoSettings.showAbout";

  SettingsAppDelegate();
  ~SettingsAppDelegate() override;
  // Launch: menu, store, window; the store uses the given folders.
  void applicationDidFinishLaunching(const std::filesystem::path& userDataDir,
                                     const std::filesystem::path& rimeDir);
  MainMenu* installMainMenu(QMenuBar* bar, QObject* application);
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

  SettingsWindow* window() const { return window_; }
  // Shows the window (restored when minimised), raised and focused.
  void bringToFront();
  // A later start's request: the window to the front, then the guide or page it asks for.
  void openRequest(const QStringList& arguments);
  SettingsStore* store() const { return store_.get(); }
  MainMenu* menu() const { return menu_; }
  SettingsApplication* application() const { return application_; }
  SettingsRootView* rootView() const { return rootView_; }

 public slots:
  void openGuide();
  void openAbout();

 private:
  QPointer<SettingsWindow> window_;
  std::unique_ptr<SettingsStore> store_;
  MainMenu* menu_ = nullptr;
  SettingsApplication* application_ = nullptr;
  std::unique_ptr<QSettings> defaults_;
  SettingsRootView* rootView_ = nullptr;
};

// Records that the quit command arrived instead of quitting.
class QuitProbe : public QObject {
  Q_OBJECT
 public:
  bool received = false;
 public slots:
  void terminate() { received = true; }
};

// The built-in menu check: the flat list, the twelve lookups, then Ctrl+Q into a QuitProbe.
// Empty on success, else the reason.
std::string checkSettingsMenu();
// The same on an installed menu whose quit item should go to `application`.
std::string checkSettingsMenu(MainMenu& menu, QObject* application, QMainWindow& window);

// ---- command-line modes

struct ThemeArchiveContents {
  nlohmann::json settings;
  std::vector<std::pair<std::string, std::string>> images;  // file name, bytes
  std::optional<std::string> packageDigest;
};

// The theme archive operations the digest job uses; they come with the theme library.
struct ThemeDigestServices {
  // Throws std::exception whose what() is the reason.
  std::function<ThemeArchiveContents(const std::filesystem::path&)> read;
  std::function<void(const ThemeArchiveContents&, const std::filesystem::path&)> install;
  std::function<std::optional<std::string>(const nlohmann::json&, const std::filesystem::path&)>
      contentDigest;
};

struct ModeServices {
  ThemeDigestServices themeDigest;  // empty: not built yet
  // The self-check run on a work directory; its exit status.
  std::function<int(const std::filesystem::path&, std::ostream&, std::ostream&)> selfCheck;
  // The update sheet's preview drawn into a PNG file; its exit status.
  std::function<int(const std::filesystem::path&)> renderUpdatePreview;
  // The gallery jobs: catalog and user data directory; user data directory. Their statuses.
  std::function<int(const std::string&, const std::filesystem::path&, std::ostream&, std::ostream&)>
      gallerySync;
  std::function<int(const std::filesystem::path&, std::ostream&, std::ostream&)> galleryBench;
};

// The job of the first mode on the command line (program path first), or nullopt for the
// window.
std::optional<int> runModes(const std::vector<std::string>& args, const ModeServices& services,
                            std::ostream& out, std::ostream& err);

// An image name of an archive may be written only as a plain file name.
bool safeArchiveName(const std::string& name);

int runThemeDigest(const std::filesystem::path& archive, const ThemeDigestServices& services,
                   std::ostream& out, std::ostream& err);

}  // namespace zavo::settings
