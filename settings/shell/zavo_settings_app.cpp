/*
 * Builds the settings program's menu, window and services, and runs command-line modes that yield
 * an exit status in place of the window. Launch creates the window first, then the store, then the
 * root view, which refers to both the store and the defaults. Menu rows start as a plain model,
 * and a triggered item travels by slot name to the delegate, the application object, the focus
 * widget or a window. Requests for the guide and the about page travel as names on one
 * process-wide signal object. Teardown runs the other way round: the window goes before the store.
 */
#include "settings/shell/zavo_settings_app.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <set>

#include "settings/appearance/install.h"
#include "settings/migration/squirrel_migrator.h"
#include "settings/setup/setup_guide_sheet.h"
#include "settings/shell/root_view.h"
#include "settings/ui/slim_scroll.h"
#include "settings/ui/widgets.h"
#ifdef ZAVO_SETTINGS_SKINS
#include "settings/skins/skin_store.h"
#endif
#include "settings/store/settings_store.h"
#ifdef ZAVO_SETTINGS_UPDATE
#include "settings/update/views/settings_update_flow.h"
#include "settings/update/views/update_pages.h"
#endif
#ifdef ZAVO_SETTINGS_THEMES
#include "settings/themes/theme_library_service.h"
#endif
#ifdef ZAVO_SETTINGS_THEME_SKINS
#include "settings/themes/skin_services.h"
#endif

// Sends a key through the application's shortcut map, as a key press from the window system
// would (QtGui exports it for QtTest).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods,
                                               const QString& text = QString(),
                                               bool autorep = false, ushort count = 1);

namespace zavo::settings {
namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString tr(const char* s) { return QCoreApplication::translate("Zavo", s); }

// An item without a key still carries its modifiers. keySequence ignores them then, but
// MainMenu::find compares them, so a lookup has to pass the same value.
MenuItemSpec item(std::string title, std::string action, std::string key, int mods,
                  MenuTarget target = MenuTarget::responderChain) {
  MenuItemSpec s;
  s.title = std::move(title);
  s.action = std::move(action);
  s.key = std::move(key);
  s.modifiers = mods;
  s.target = target;
  return s;
}

MenuItemSpec separator() {
  MenuItemSpec s;
  s.separator = true;
  s.target = MenuTarget::none;
  return s;
}

// Holds the address of the parent pointer and reads it at each dialog, so the variable behind it
// must outlive this object.
class QtDialogs final : public SettingsDialogs {
 public:
  explicit QtDialogs(QWidget** parent) : parent_(parent) {}
  std::optional<fs::path> chooseSaveLocation(const std::string& proposed) override {
    QString path = QFileDialog::getSaveFileName(*parent_, QString(), q(proposed),
                                                QStringLiteral("JSON (*.json)"));
    // Qt reports a cancelled file dialog as an empty path, which callers see as nullopt.
    if (path.isEmpty()) return std::nullopt;
    return fs::path(path.toStdString());
  }
  std::optional<fs::path> chooseOpenLocation() override {
    QString path = QFileDialog::getOpenFileName(*parent_, QString(), QString(),
                                                QStringLiteral("JSON (*.json)"));
    if (path.isEmpty()) return std::nullopt;
    return fs::path(path.toStdString());
  }
  // Returns the index into `buttons` of the one clicked, or -1 if none of them was. QMessageBox
  // may lay buttons out by role, so the index comes from the creation order in `made`, not from
  // screen position. With two buttons the second is the sole RejectRole one, so Escape counts as
  // clicking it and gives 1.
  int alert(const std::string& message, const std::string& informative,
            const std::vector<std::string>& buttons) override {
    QMessageBox box(*parent_);
    box.setText(q(message));
    box.setInformativeText(q(informative));
    std::vector<QAbstractButton*> made;
    for (size_t i = 0; i < buttons.size(); ++i) {
      made.push_back(box.addButton(q(buttons[i]), i == 0 ? QMessageBox::AcceptRole
                                                        : QMessageBox::RejectRole));
    }
    box.exec();
    for (size_t i = 0; i < made.size(); ++i) {
      if (box.clickedButton() == made[i]) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  QWidget** parent_;
};

}  // namespace

// Action names end in a colon that MainMenu::dispatch strips; the rest must name a slot without
// arguments on whatever object the target selects.
std::vector<MenuSpec> mainMenuModel() {
  using T = MenuTarget;
  MenuItemSpec services;
  services.title = "服务";
  services.submenu = true;
  services.modifiers = 0;
  services.target = T::none;
  MenuItemSpec hideOthers = item("隐藏其他", "hideOtherApplications:", "h", Command | Option);
  // The row stays in the model, where checkSettingsMenu looks it up, but a disabled QAction does
  // not trigger. SettingsWindow has no slot of this name to receive it.
  hideOthers.enabled = false;
  MenuItemSpec showAll = item("全部显示", "unhideAllApplications:", "", Command);
  showAll.enabled = false;
  // MainMenu's constructor compares the window and help titles literally, so changing either here
  // means changing it there too.
  return {
      {"Zavo 设置",
       {item("关于 Zavo 设置", "openAbout:", "", Command, T::delegate), separator(), services,
        separator(), item("隐藏 Zavo 设置", "hide:", "h", Command), hideOthers, showAll,
        separator(), item("退出 Zavo 设置", "terminate:", "q", Command, T::application)}},
      {"编辑",
       {item("撤销", "undo:", "z", Command), item("重做", "redo:", "z", Command | Shift),
        separator(), item("剪切", "cut:", "x", Command), item("复制", "copy:", "c", Command),
        item("粘贴", "paste:", "v", Command), item("全选", "selectAll:", "a", Command)}},
      {"窗口",
       {item("关闭窗口", "performClose:", "w", Command),
        item("最小化", "performMiniaturize:", "m", Command),
        item("缩放", "performZoom:", "", Command),
        item("进入全屏幕", "toggleFullScreen:", "f", Command | Control)}},
      {"帮助", {item("使用引导", "openGuide:", "?", Command, T::delegate)}},
  };
}

// Puts the modifiers before the key, as Qt's portable format expects: "z" with Command | Shift
// becomes "Ctrl+Shift+Z". Without a key the sequence is empty and the action gets no shortcut.
QKeySequence keySequence(const MenuItemSpec& spec) {
  if (spec.key.empty()) return {};
  QString text;
  if (spec.modifiers & Command) text += QStringLiteral("Ctrl+");
  if (spec.modifiers & Option) text += QStringLiteral("Alt+");
  if (spec.modifiers & Control) text += QStringLiteral("Meta+");
  if (spec.modifiers & Shift) text += QStringLiteral("Shift+");
  text += q(spec.key).toUpper();
  return QKeySequence(text, QKeySequence::PortableText);
}

// The menu bar is the QObject parent, so it deletes this object, and callers must not.
MainMenu::MainMenu(QMenuBar* bar, SettingsAppDelegate* delegate, QObject* application)
    : QObject(bar), bar_(bar) {
  for (const MenuSpec& menu : mainMenuModel()) {
    QMenu* sub = bar_->addMenu(q(menu.title));
    if (menu.title == "窗口") windows_ = sub;
    if (menu.title == "帮助") help_ = sub;
    for (const MenuItemSpec& spec : menu.items) {
      // Separators get no MenuItem, so flatItems and find do not see them.
      if (spec.separator) {
        sub->addSeparator();
        continue;
      }
      // The submenu's action is listed like the others but is not connected to dispatch, since
      // opening a submenu runs no command.
      if (spec.submenu) {
        services_ = sub->addMenu(tr(spec.title.c_str()));
        auto made = std::make_unique<MenuItem>();
        made->spec = spec;
        made->action = services_->menuAction();
        items_.push_back(std::move(made));
        continue;
      }
      auto made = std::make_unique<MenuItem>();
      made->spec = spec;
      made->action = sub->addAction(tr(spec.title.c_str()));
      made->action->setShortcut(keySequence(spec));
      // Application context lets the shortcut fire whichever of the program's windows is active.
      made->action->setShortcutContext(Qt::ApplicationShortcut);
      made->action->setEnabled(spec.enabled);
      // For responderChain the target stays null, and dispatch picks the receiver when the item is
      // triggered.
      if (spec.target == MenuTarget::delegate) made->target = delegate;
      if (spec.target == MenuTarget::application) made->target = application;
      // The raw pointer stays valid while items_ grows, because the vector moves the unique_ptrs
      // and not the items they own.
      MenuItem* raw = made.get();
      connect(made->action, &QAction::triggered, this, [this, raw] { dispatch(raw); });
      items_.push_back(std::move(made));
    }
  }
}

std::vector<MenuItem*> MainMenu::flatItems() {
  std::vector<MenuItem*> out;
  for (auto& i : items_) out.push_back(i.get());
  return out;
}

// All three values must match exactly, as keys repeat: "z" is both undo and redo, and the
// modifiers differ. The item stays owned by this menu; nullptr means no match.
MenuItem* MainMenu::find(const std::string& key, const std::string& action, int modifiers) {
  for (auto& i : items_) {
    if (i->spec.key == key && i->spec.action == action && i->spec.modifiers == modifiers) {
      return i.get();
    }
  }
  return nullptr;
}

// Turns "terminate:" into "terminate" and invokes that slot through the meta-object system. A
// wrong name therefore fails at run time with a Qt warning, not at compile time. If a target
// object has been destroyed, its QPointer is null and the item takes the path for items without a
// target.
void MainMenu::dispatch(MenuItem* item) {
  std::string name = item->spec.action;
  if (name.empty()) return;
  if (name.back() == ':') name.pop_back();
  if (item->target) {
    QMetaObject::invokeMethod(item->target, name.c_str());
    return;
  }
  // Responder chain: editing goes to the focus widget, window commands to the window.
  static const std::set<std::string> editing = {"undo", "redo", "cut", "copy", "paste", "selectAll"};
  // Without a focus widget an editing command does nothing; it does not fall through to the
  // window.
  if (editing.count(name)) {
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, name.c_str());
    return;
  }
  // QWidget already has a slot named hide, which would make the window vanish instead of
  // minimising it.
  if (name == "hide") name = "hideApplication";
  QWidget* w = QApplication::activeWindow();
  // There is no active window while another program has the focus, so the window holding the menu
  // bar takes the command.
  if (!w) w = bar_->window();
  if (w) QMetaObject::invokeMethod(w, name.c_str());
}

// The object is created on first use and not deleted, so it stays usable while other static
// objects are torn down.
LocalNotifications& LocalNotifications::shared() {
  static auto* n = new LocalNotifications();
  return *n;
}

void SettingsApplication::terminate() {
  // A delayed appearance save still pending runs before the program ends.
  QCoreApplication::quit();
}

// With content 878x688, frame margins 2, 32, 2, 2 and a 1920x1080 area at the origin, the room is
// 1916x1046. The content keeps its size, the outer frame is 882x722, and it lands at (519, 179).
QRect fitWindowFrame(QSize content, QMargins frame, QRect available) {
  const QSize room(available.width() - frame.left() - frame.right(),
                   available.height() - frame.top() - frame.bottom());
  // The lower bound of 1x1 keeps the size valid when the frame alone fills the area.
  const QSize size = content.boundedTo(room).expandedTo(QSize(1, 1));
  const QSize outer = size.grownBy(frame);
  QPoint at(available.x() + (available.width() - outer.width()) / 2,
            available.y() + (available.height() - outer.height()) / 2);
  // If the outer frame is still larger than the area, centring gives a position before its edge.
  // Clamping keeps the top left corner, and so the title bar, reachable.
  at.rx() = std::max(at.x(), available.x());
  at.ry() = std::max(at.y(), available.y());
  return QRect(at, outer);
}

namespace {
constexpr QSize kWindowContent(878, 688);
constexpr QSize kWindowMinimum(720, 520);
// The frame a window manager commonly draws, assumed until it tells the real one.
constexpr QMargins kAssumedFrame(2, 32, 2, 2);
}  // namespace

SettingsWindow::SettingsWindow() {
  setWindowTitle(tr("Zavo 设置"));
  // A placeholder: launch later sets the root view as central widget, and QMainWindow deletes this
  // one.
  setCentralWidget(new QWidget(this));
  resize(kWindowContent);
  setMinimumSize(kWindowMinimum);
  // Closing only hides the window, so the delegate's pointers into it stay valid and bringToFront
  // can show it again.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void SettingsWindow::fitToScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QRect outer = frameGeometry(), inner = geometry();
  QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(),
                   outer.right() - inner.right(), outer.bottom() - inner.bottom());
  // Before the first show, frameGeometry equals geometry, so the measured margins are all zero and
  // the assumed ones stand in. Once visible, the measured margins and the current size are used.
  if (!isVisible() && margins.isNull()) margins = kAssumedFrame;
  const QRect frame = fitWindowFrame(isVisible() ? size() : kWindowContent, margins, available);
  const QSize content = frame.marginsRemoved(margins).size();
  // a screen smaller than the usual minimum still gets the whole window
  setMinimumSize(kWindowMinimum.boundedTo(content));
  // The minimum is lowered before this call because resize does not go below it. On an 800x500
  // area with the assumed frame, the content is 796x466 and the minimum becomes 720x466.
  resize(content);
  // For a top-level window, move places the outer frame, so the frame's corner is passed without
  // adding margins.
  move(frame.topLeft());
}

// Checks every 100 ms whether a frame has appeared, and gives up after 30 checks, about three
// seconds. A window that gets no frame, or whose frame fits the screen, is left where it is. The
// timer is a child of the window and goes with it if the window is destroyed first.
void SettingsWindow::refitWhenFramed() {
  auto* timer = new QTimer(this);
  auto tries = std::make_shared<int>(0);
  connect(timer, &QTimer::timeout, this, [this, timer, tries] {
    const bool framed = frameGeometry() != geometry();
    if (framed || ++*tries >= 30) {
      timer->stop();
      timer->deleteLater();
      QScreen* screen = this->screen();
      if (framed && screen && !screen->availableGeometry().contains(frameGeometry())) fitToScreen();
    }
  });
  timer->start(100);
}

// This slot and those below are found by name from the menu's action strings, so renaming one
// breaks its command without a compile error.
void SettingsWindow::hideApplication() { showMinimized(); }
void SettingsWindow::performClose() { close(); }
void SettingsWindow::performMiniaturize() { showMinimized(); }
void SettingsWindow::performZoom() { isMaximized() ? showNormal() : showMaximized(); }
void SettingsWindow::toggleFullScreen() { isFullScreen() ? showNormal() : showFullScreen(); }

// The context keeps the raw `defaults` pointer and services built on `store`, so both must outlive
// the pages that use it.
PageContext livePageContext(SettingsStore& store, QWidget* window, QSettings* defaults) {
  PageContext context = standardPageContext(&store);
  context.defaults = defaults;
#ifdef ZAVO_SETTINGS_SKINS
  SkinStore::Services skinServices;
  skinServices.dialogs = SkinDialogs::qt(window);
#ifdef ZAVO_SETTINGS_THEME_SKINS
  skinServices.import = makeCoreSkinImport();
  skinServices.archive = makeLibraryThemeArchive();
#endif
  context.skins = std::make_shared<SkinStore>(store, skinServices);
#else
  (void)window;
#endif
#ifdef ZAVO_SETTINGS_UPDATE
  context.updates = makeSettingsUpdateFlow(store);
#endif
#ifdef ZAVO_SETTINGS_THEMES
  // Comes after the skins block because the theme service is handed context.skins.
  context.themes = makeThemeLibraryService(store, context.skins);
#endif
  return context;
}

SettingsAppDelegate::SettingsAppDelegate() = default;
// This body runs before the members are destroyed, so defaults_ is also still alive while the view
// goes. Deleting the window takes the menu bar and menu with it. If launch did not run, window_ is
// null and the delete does nothing.
SettingsAppDelegate::~SettingsAppDelegate() {
  // The window's view refers to the store, so it goes first.
  delete window_;
}

MainMenu* SettingsAppDelegate::installMainMenu(QMenuBar* bar, QObject* application) {
  return new MainMenu(bar, this, application);
}

void SettingsAppDelegate::applicationDidFinishLaunching(const fs::path& userDataDir,
                                                        const fs::path& rimeDir) {
  installPanelAppearance();
  useApplicationIcon();
  // Must exist before the menu is installed, as it becomes the target of the quit item.
  application_ = new SettingsApplication(this);
  window_ = new SettingsWindow();
  menu_ = installMainMenu(window_->menuBar(), application_);
  setInstalledFontFamilies([] {
    std::vector<std::string> out;
    for (const QString& f : QFontDatabase::families()) out.push_back(f.toStdString());
    return out;
  });
  // Static because QtDialogs keeps this variable's address after the function returns.
  static QWidget* dialogParent = nullptr;
  dialogParent = window_;
  SettingsStore::Services services;
  services.dialogs = std::make_shared<QtDialogs>(&dialogParent);
  services.migrator = makeFileSquirrelMigrator();
  store_ = std::make_unique<SettingsStore>(userDataDir, rimeDir,
                                           SettingsStore::standardFeatureChange(), services);
  // The lambdas below capture this raw pointer, so store_ must not be replaced while the window or
  // the quit connection exists.
  SettingsStore* store = store_.get();
  defaults_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                          QStringLiteral("Zavo"), QStringLiteral("ZavoSettings"));
  PageContext context = livePageContext(*store, window_, defaults_.get());
  RootSheets sheets;
  // The guide drives the model page's own stores.
  sheets.guide = [store, models = context.lumeric](QWidget* parent, SetupStep start,
                                                   std::function<void()> finish,
                                                   std::function<void()> showModels) {
    return makeSetupGuideSheet(parent, start, std::move(finish), std::move(showModels),
                               store->userDataDir(), models);
  };
  rootView_ = new SettingsRootView(*store, std::move(context), *defaults_,
                                   QCoreApplication::arguments(), std::move(sheets));
  // The window takes ownership of the view; rootView_ only observes it.
  window_->setCentralWidget(rootView_);
  SettingsScrollbars::shared().start(window_);
  // SettingsApplication::terminate ends in this signal. With `this` as the receiver, the
  // connection drops when the delegate is destroyed, before store_ is released.
  connect(qApp, &QCoreApplication::aboutToQuit, this,
          [store] { store->flushPendingAppearanceSave(); });
  // Fits once before showing, with the assumed frame, so the window does not first appear off
  // screen. The refit afterwards corrects for the real frame.
  window_->fitToScreen();
  bringToFront();
  window_->refitWhenFramed();
}

void SettingsAppDelegate::bringToFront() {
  if (!window_) return;
  // Clears just the minimised bit, so a maximised or full-screen window comes back in that state.
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void SettingsAppDelegate::openRequest(const QStringList& arguments) {
  bringToFront();
  if (rootView_) rootView_->openRequested(arguments);
}

// Called by name from the help menu's item. The window is shown before the name is posted, so
// whatever answers appears in a visible window.
void SettingsAppDelegate::openGuide() {
  bringToFront();
  emit LocalNotifications::shared().posted(QString::fromLatin1(showGuide));
}

void SettingsAppDelegate::openAbout() {
  bringToFront();
  emit LocalNotifications::shared().posted(QString::fromLatin1(showAbout));
}

// Builds a throwaway menu without launching, so no store is created. Locals die in reverse order:
// the window, with its menu, goes before the application object and the delegate its items point
// to.
std::string checkSettingsMenu() {
  SettingsAppDelegate delegate;
  SettingsApplication application;
  QMainWindow window;
  MainMenu* menu = delegate.installMainMenu(window.menuBar(), &application);
  return checkSettingsMenu(*menu, &application, window);
}

std::string checkSettingsMenu(MainMenu& menu, QObject* application, QMainWindow& window) {
  struct Lookup {
    const char* key;
    const char* action;
    int mods;
  };
  const Lookup lookups[] = {
      {"w", "performClose:", Command},        {"m", "performMiniaturize:", Command},
      {"h", "hide:", Command},                {"x", "cut:", Command},
      {"c", "copy:", Command},                {"v", "paste:", Command},
      {"a", "selectAll:", Command},           {"z", "undo:", Command},
      {"z", "redo:", Command | Shift},        {"h", "hideOtherApplications:", Command | Option},
      {"f", "toggleFullScreen:", Command | Control}, {"q", "terminate:", Command},
  };
  // The table includes the quit item, so passing this loop also guarantees that the find below
  // does not return null.
  for (const auto& l : lookups) {
    if (!menu.find(l.key, l.action, l.mods)) return std::string("Missing command: ") + l.action;
  }
  MenuItem* quit = menu.find("q", "terminate:", Command);
  QPointer<QObject> previous = quit->target;
  QuitProbe probe;
  // Redirects quit to the probe, so the key press is recorded and the program keeps running.
  quit->target = &probe;
  bool handled = false;
  // Only a quit item aimed at the application object counts; Ctrl+Q then goes through the
  // window's shortcuts.
  if (previous && previous == application) {
    window.show();
    window.activateWindow();
    // Sets the active window at once, without waiting for the window system, since shortcuts are
    // matched against the active window.
    QApplication::setActiveWindow(&window);
    handled = qt_sendShortcutOverrideEvent(&window, 0, Qt::Key_Q, Qt::ControlModifier,
                                           QStringLiteral("q"));
    window.hide();
  }
  // The probe is a local. Without this the item's QPointer would go null on return, and quit would
  // lose its target.
  quit->target = previous;
  // Both are needed: `handled` says the shortcut map took the key, `received` that dispatch
  // reached the terminate slot.
  if (!handled || !probe.received) return tr("⌘Q 未到达退出命令").toStdString();
  return {};
}

// ---- modes

bool safeArchiveName(const std::string& name) {
  // Accepts "bg.png" but rejects "a/b.png", ".hidden" and any name with two dots in a row, even
  // "a..png". The emptiness test must come first because name[0] is read later. A NUL is refused
  // because C path functions would stop reading there.
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos && name[0] != '.' &&
         name.find('\0') == std::string::npos;
}

namespace {

// A private scratch folder that goes away on every path.
struct ScratchDir {
  // Set only after mkdir succeeds, so the destructor removes just a folder this object created.
  fs::path path;
  ScratchDir() {
    fs::path base = fs::temp_directory_path();
    for (int i = 0; i < 8 && path.empty(); ++i) {
      fs::path p = base / ("zavo-digest-" +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
      // mkdir fails if the name already exists, so success means a new folder, open to the current
      // user alone. A failure moves on to a fresh name, up to eight times.
      if (::mkdir(p.c_str(), 0700) == 0) path = p;
    }
    if (path.empty()) throw std::runtime_error("cannot create a scratch folder");
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    fs::remove_all(path, ec);
  }
};

}  // namespace

// Installs the archive into a scratch folder and digests the result. Returns 0 on success and 1 on
// failure, with the reason on `err`.
int runThemeDigest(const fs::path& archive, const ThemeDigestServices& services,
                   std::ostream& out, std::ostream& err) {
  try {
    ThemeArchiveContents contents = services.read(archive);
    // All names are checked before the scratch folder exists, so one bad name stops the job with
    // nothing installed.
    for (const auto& [name, bytes] : contents.images) {
      if (!safeArchiveName(name)) throw std::runtime_error("主题包含不安全的文件名：" + name);
    }
    ScratchDir scratch;
    services.install(contents, scratch.path);
    auto digest = services.contentDigest(contents.settings, scratch.path);
    if (!digest) {
      err << "Failed to compute content digest\n";
      return 1;
    }
    // The first line is printed even when there is no package digest, so the content digest is on
    // the second line either way.
    out << contents.packageDigest.value_or("") << "\n" << *digest << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << "Error: " << e.what() << "\n";
    return 1;
  }
}

// Modes are tried in table order, not argument order: given both --theme-digest and
// --check-settings with their values, --check-settings runs.
std::optional<int> runModes(const std::vector<std::string>& args, const ModeServices& services,
                            std::ostream& out, std::ostream& err) {
  struct Mode {
    const char* flag;
    size_t values;
  };
  const Mode modes[] = {{"--check-settings", 1},
                        {"--render-update-preview", 1},
                        {"--gallery-sync", 2},
                        {"--gallery-bench", 1},
                        {"--theme-digest", 1}};
  for (const Mode& mode : modes) {
    // Skips the program path, and copes with an empty argument list.
    auto it = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), mode.flag);
    if (it == args.end()) continue;
    size_t after = static_cast<size_t>(args.end() - it - 1);
    // A flag with too few values is passed over. "--gallery-sync a" has one value where two are
    // needed, so with no other mode the result is nullopt and the window opens.
    if (after < mode.values) continue;
    std::string flag = mode.flag;
    if (flag == "--theme-digest" && services.themeDigest.read && services.themeDigest.install &&
        services.themeDigest.contentDigest) {
      return runThemeDigest(*(it + 1), services.themeDigest, out, err);
    }
    if (flag == "--check-settings" && services.selfCheck) return services.selfCheck(*(it + 1), out, err);
    if (flag == "--render-update-preview" && services.renderUpdatePreview)
      return services.renderUpdatePreview(*(it + 1));
    if (flag == "--gallery-sync" && services.gallerySync)
      return services.gallerySync(*(it + 1), *(it + 2), out, err);
    if (flag == "--gallery-bench" && services.galleryBench) return services.galleryBench(*(it + 1), out, err);
    // Reached when the mode's service is unset. For the digest, all three functions must be set.
    err << "ZavoSettings: " << flag << " is not built yet\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace zavo::settings
