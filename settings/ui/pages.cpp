/*
 * Builds the widgets the settings window shows for a section: its page, its header controls, and
 * the setup and update dialogs. A PageContext carries the stores, services and optional hooks into
 * each factory. Pages that an area cannot supply, because it is compiled out, returns null or
 * lacks the store, fall back to an empty placeholder. The dialogs and the gallery switch have
 * simple versions here as well. The widgets keep plain pointers to the store and persisted
 * choices, so those must outlive them.
 */
#include "settings/ui/pages.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>
#include <QWidget>

#ifdef ZAVO_APPEARANCE_PAGE
#include "settings/appearance_page/appearance_view.h"
#endif
#include "settings/models/models_page.h"
#include "settings/store/services.h"
#include "settings/dicts/views/dicts_view.h"
// input rules and parameters
#include "settings/params/emoji_view.h"
#include "settings/params/feature_pages.h"
#include "settings/rules/shortcuts_view.h"
#include "settings/rules/workshop_view.h"
// sync, migration, status and About
#include "settings/migration/migration_sections.h"
#include "settings/status/about_view.h"
#include "settings/status/status_view.h"
#include "settings/store/settings_store.h"
#include "settings/sync/sync_view.h"
#include "update/update_endpoints.h"
#ifdef ZAVO_SETTINGS_UPDATE
#include "settings/update/views/network_routes_section.h"
#include "settings/update/views/update_pages.h"
#include "settings/update/views/update_section.h"
#include "settings/update/views/settings_update_flow.h"
#endif
#ifdef ZAVO_SETTINGS_GALLERY
#include "settings/gallery/gallery_page.h"
#endif

namespace zavo::settings {

// The dictionary and model services come from their own areas and are given the store; the other
// three are the base classes with their do-nothing operations. `select` and `setToastClearance`
// stay empty and `defaults` stays null, so code using this context must test them before use.
PageContext standardPageContext(SettingsStore* store) {
  PageContext c;
  c.store = store;
  c.toasts = &AppToast::shared();
  c.dicts = dicts::makeDictService(store);
  c.lumeric = models::makeModelServices(store);
  c.updates = std::make_shared<UpdateService>();
  c.themes = std::make_shared<ThemeLibraryService>();
  c.skins = std::make_shared<SkinService>();
  return c;
}

namespace {
QWidget* placeholder(Section section) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("placeholder:") + QString::fromLatin1(sectionInfo(section).key));
  auto* layout = new QVBoxLayout(page);
  layout->addStretch();
  return page;
}
}  // namespace

// A case either returns a finished page or breaks out to the placeholder at the end, so the result
// is never null. The new widget has no parent yet, and the caller has to give it one.
QWidget* makeSectionPage(Section section, PageContext& context) {
  // Each area wires its page in with one line at its section, e.g.
  //   case Section::dicts: return new DictsPage(context);
  switch (section) {
    case Section::appearance:       // appearance_page
#ifdef ZAVO_APPEARANCE_PAGE
      // The factory may return null, in which case the section still gets its placeholder.
      if (QWidget* page = makeAppearancePage(context)) return page;
#endif
      break;
    case Section::gallery:          // gallery
#ifdef ZAVO_SETTINGS_GALLERY
      if (QWidget* page = makeGalleryPage(context)) return page;
#endif
      break;
    case Section::inputFeatures:    // params
      if (context.store) return new InputFeaturesView(*context.store, context.quarneActive);
      break;
    case Section::shortcuts:        // rules
      if (context.store) return new ShortcutsView(*context.store, context.quarneActive);
      break;
    case Section::aiAndRanking:     // params
      if (context.store) return new ParametersView(*context.store, context.quarneActive);
      break;
    case Section::models:           // models
      return new models::ModelsPage(context);
    case Section::emojiMapping:     // params
      if (context.store) {
        // The hook is optional, and calling an empty std::function throws, hence the test.
        if (context.setToastClearance) context.setToastClearance(50);
        return new EmojiMappingView(*context.store, context.quarneActive);
      }
      break;
    case Section::formulaWorkshop:  // rules
      if (context.store) return new FormulaWorkshopView(*context.store, context.quarneActive);
      break;
    case Section::dicts:            // dicts
      if (QWidget* page = dicts::makeDictsPage(context)) return page;
      break;
    case Section::sync: {           // sync, migration
      SettingsStore* store = context.store;
      if (!store) break;  // these pages are built from the store
      // The lambda copies the store pointer instead of capturing `context`, which is only a
      // reference and may be gone by the time the view builds its sections.
      return new SyncView(store->userDataDir(), [store] { return new MigrationSections(*store); },
                          {}, context.toasts);
    }
    case Section::status: {         // status, with the updater's network routes
      if (!context.store) break;
      // Stays an empty function when the updater's views are compiled out; StatusView receives it
      // either way.
      StatusView::Section routes;
#ifdef ZAVO_SETTINGS_UPDATE
      routes = [] { return new NetworkRoutesSection(NetworkRouteMonitor::shared()); };
#endif
      return new StatusView(*context.store, routes, {}, context.setToastClearance);
    }
    case Section::about: {          // status, with the updater's section
      AboutView::Section updates;
#ifdef ZAVO_SETTINGS_UPDATE
      // `updates` may hold the plain UpdateService, as in standardPageContext(). The cast then
      // gives null and the page is built without an update section. The lambda keeps a bare
      // pointer, so the context's shared_ptr has to keep the flow alive as long as the page.
      if (auto* flow = dynamic_cast<SettingsUpdateFlow*>(context.updates.get()))
        updates = [flow] { return new UpdateSection(*flow); };
#endif
      // Either a store or an update section is enough for this page; the placeholder appears only
      // when both are missing.
      if (!context.store && !updates) break;
      return new AboutView(updates, update::AppUpdater::currentVersion().description());
    }
  }
  return placeholder(section);
}

namespace {
// Stands in for the gallery's online controls: the persisted online switch.
QWidget* galleryOnlineSwitch(QSettings* defaults) {
  auto* box = new QCheckBox(QStringLiteral("在线"));
  box->setObjectName(QStringLiteral("galleryOnlineMode"));
  // On by default: with no `defaults`, or with nothing saved yet, the box starts checked. The
  // state is set before toggled is connected, so building the switch writes nothing back.
  box->setChecked(!defaults || defaults->value(QStringLiteral("galleryOnlineMode"), true).toBool());
  // No receiver object is given, so the connection lasts as long as the box, and `defaults` must
  // live at least that long.
  QObject::connect(box, &QCheckBox::toggled, [defaults](bool on) {
    if (defaults) defaults->setValue(QStringLiteral("galleryOnlineMode"), on);
  });
  return box;
}
}  // namespace

// Only the gallery has controls here; null tells the window there is nothing to add for the
// section.
QWidget* makeSectionHeaderControls(Section section, PageContext& context) {
  switch (section) {
    case Section::gallery:  // gallery: GalleryOnlineHeaderControls
#ifdef ZAVO_SETTINGS_GALLERY
      if (QWidget* controls = makeGalleryHeaderControls(context)) return controls;
#endif
      return galleryOnlineSwitch(context.defaults);
    default:
      return nullptr;
  }
}

namespace {
// Gives the free functions here the same "Zavo" translation context; a text without a translation
// comes back unchanged.
QString tr(const char* s) { return QCoreApplication::translate("Zavo", s); }
}  // namespace

// Shows the title and summary of the `start` step only. Both callbacks are copied into the button
// handlers, so they may outlive this call, but they must not be empty because they are called
// untested. Neither button closes the dialog by itself; that is left to the callbacks.
QDialog* makeSetupGuideSheet(QWidget* parent, PageContext& context, SetupStep start,
                             std::function<void()> finish, std::function<void()> showModels) {
  (void)context;
  // setup: return new SetupGuideView(parent, context, start, finish, showModels);
  auto* d = new QDialog(parent);
  d->setObjectName(QStringLiteral("setupGuide"));
  // Lets other code read the step from the dialog as a plain integer property.
  d->setProperty("step", static_cast<int>(start));
  auto* col = new QVBoxLayout(d);
  col->addWidget(new QLabel(tr(setupStepTitle(start))));
  col->addWidget(new QLabel(tr(setupStepSummary(start))));
  auto* buttons = new QDialogButtonBox;
  QObject::connect(buttons->addButton(tr("管理模型"), QDialogButtonBox::ActionRole),
                   &QPushButton::clicked, d, [showModels] { showModels(); });
  QObject::connect(buttons->addButton(tr("完成"), QDialogButtonBox::AcceptRole),
                   &QPushButton::clicked, d, [finish] { finish(); });
  col->addWidget(buttons);
  return d;
}

// The update flow's own sheet comes first; the plain dialog is used when that is compiled out or
// returns null.
QDialog* makeUpdateSheet(QWidget* parent, PageContext& context) {
#ifdef ZAVO_SETTINGS_UPDATE
  if (QDialog* sheet = makeFlowUpdateSheet(parent, context)) return sheet;
#endif
  (void)context;
  auto* d = new QDialog(parent);
  d->setObjectName(QStringLiteral("updateSheet"));
  auto* col = new QVBoxLayout(d);
  col->addWidget(new QLabel(tr("有新版本")));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  // The standard Close button has the reject role, so pressing it emits rejected() and not
  // accepted().
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  col->addWidget(buttons);
  return d;
}

}  // namespace zavo::settings
