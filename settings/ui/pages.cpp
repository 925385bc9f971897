#include "settings/ui/pages.h"

#include <QCheckBox>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>
#include <QWidget>

#include "settings/store/services.h"
// input rules and parameters
#include "settings/params/emoji_view.h"
#include "settings/params/feature_pages.h"
#include "settings/rules/shortcuts_view.h"
#include "settings/rules/workshop_view.h"

namespace zavo::settings {

PageContext standardPageContext(SettingsStore* store) {
  PageContext c;
  c.store = store;
  c.toasts = &AppToast::shared();
  c.dicts = std::make_shared<DictService>();
  c.lumeric = std::make_shared<LumericService>();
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

QWidget* makeSectionPage(Section section, PageContext& context) {
  (void)context;
  // Each area wires its page in with one line at its section, e.g.
  //   case Section::dicts: return new DictsPage(context);
  switch (section) {
    case Section::appearance:       // appearance_page
      break;
    case Section::gallery:          // gallery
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
      break;
    case Section::emojiMapping:     // params
      if (context.store) {
        if (context.setToastClearance) context.setToastClearance(50);
        return new EmojiMappingView(*context.store, context.quarneActive);
      }
      break;
    case Section::formulaWorkshop:  // rules
      if (context.store) return new FormulaWorkshopView(*context.store, context.quarneActive);
      break;
    case Section::dicts:            // dicts
      break;
    case Section::sync:             // sync, migration
      break;
    case Section::status:           // status
      break;
    case Section::about:            // update
      break;
  }
  return placeholder(section);
}

namespace {
// Stands in for the gallery's online controls: the persisted online switch.
QWidget* galleryOnlineSwitch(QSettings* defaults) {
  auto* box = new QCheckBox(QStringLiteral("在线"));
  box->setObjectName(QStringLiteral("galleryOnlineMode"));
  box->setChecked(!defaults || defaults->value(QStringLiteral("galleryOnlineMode"), true).toBool());
  QObject::connect(box, &QCheckBox::toggled, [defaults](bool on) {
    if (defaults) defaults->setValue(QStringLiteral("galleryOnlineMode"), on);
  });
  return box;
}
}  // namespace

QWidget* makeSectionHeaderControls(Section section, PageContext& context) {
  switch (section) {
    case Section::gallery:  // gallery: GalleryOnlineHeaderControls
      return galleryOnlineSwitch(context.defaults);
    default:
      return nullptr;
  }
}

}  // namespace zavo::settings
