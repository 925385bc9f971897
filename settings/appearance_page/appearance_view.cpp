/*
 * Builds the appearance page as one column: the preview, the tab bar with the decorations switch,
 * the preset row, and a stack holding one form per tab. User actions go out through the editor or
 * the store, and the page redraws when the draft, the store or the skin source signals a change.
 * Those signals lead to refresh(), which hands the editor's record and the source's pictures to
 * the preview, the switch and the forms. The forms hold references to the editor and the skin
 * source, so teardown order matters.
 */
#include "settings/appearance_page/appearance_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "settings/appearance_page/skin_store_source.h"
#include "settings/store/settings_store.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/pages.h"

namespace zavo::settings {
namespace {

QString loc(const char* text) { return QCoreApplication::translate("Zavo", text); }

// A tab of the tab bar: the capsule is the whole click target.
class TabButton : public QAbstractButton {
 public:
  TabButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
  }
  // Measured in demi-bold, the weight of the checked state, so a tab keeps its width when it is
  // selected. The extra 28 and 12 leave 14 at each side and 6 above and below.
  QSize sizeHint() const override {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    QFontMetrics fm(f);
    return {fm.horizontalAdvance(text()) + 28, fm.height() + 12};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor primary = palette().color(QPalette::WindowText);
    if (isChecked()) {
      QColor fill = primary;
      fill.setAlphaF(0.1);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      // A corner radius of half the height gives fully round ends, whatever the font size.
      p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    QFont f = font();
    f.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(isChecked() ? primary : palette().color(QPalette::PlaceholderText));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

// `record` is a function pointer, so the preset's settings are fetched on the click and not while
// the static table is set up.
struct Preset {
  const char* title;
  const AppearanceSettings& (*record)();
};
const Preset kPresets[] = {
    {"Zavo 默认", &AppearanceSettings::zavoDefault},
    {"微信键盘", &AppearanceSettings::wechatDefault},
    {"浅色极简", &AppearanceSettings::lightMinimal},
    {"深色极简", &AppearanceSettings::darkMinimal},
};

}  // namespace

AppearanceView::AppearanceView(SettingsStore& store, std::unique_ptr<SkinSource> skins, QSettings* defaults,
                               QWidget* parent)
    : AppearanceView(store, skins.get(), defaults, parent) {
  ownSkins_ = std::move(skins);
}

// The editor is created in the initializer list because the fallback skin source and both forms
// bind to it in the body.
AppearanceView::AppearanceView(SettingsStore& store, SkinSource* skins, QSettings* defaults, QWidget* parent)
    : QWidget(parent), store_(store), editor_(std::make_unique<AppearanceEditor>(store)) {
  setObjectName("appearancePage");
  if (!skins) {
    ownSkins_ = std::make_unique<DraftSkinSource>(*editor_);
    skins = ownSkins_.get();
  }
  skins_ = skins;

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  auto* top = new QWidget(this);
  auto* topColumn = new QVBoxLayout(top);
  topColumn->setContentsMargins(24, 12, 24, 12);
  topColumn->setSpacing(10);
  preview_ = new CandidatePreviewBar(top);
  preview_->setMoveWidget([this](double anchor, double x, double y) { editor_->moveWidget(anchor, x, y); });
  topColumn->addWidget(preview_);

  auto* tabBar = new QHBoxLayout;
  tabBar->setSpacing(6);
  for (AppearancePage p : kAllAppearancePages) {
    auto* b = new TabButton(QString::fromStdString(title(p)), top);
    b->setObjectName(QString("tab:") + rawValue(p));
    // `clicked` has already flipped the checkable button, so a click on the current tab unchecks
    // it; setPage() then sets both tabs' checks again.
    connect(b, &QAbstractButton::clicked, this, [this, p] { setPage(p); });
    tabs_[static_cast<int>(p)] = b;
    tabBar->addWidget(b);
  }
  tabBar->addStretch(1);
  switch_ = new QCheckBox(loc("启用个性装饰"), top);
  switch_->setObjectName("decorationsSwitch");
  switch_->setToolTip(loc("开启和关闭时各用一套基础样式。关闭后隐藏背景图片、挂件和边缘装饰，换回开启前的基础样式，已设置的图片和参数仍然保留。"));
  // `clicked` fires for the user's action only. With `toggled`, the setChecked() in refresh()
  // would write the value back into the store.
  connect(switch_, &QCheckBox::clicked, this, [this](bool on) { store_.setDecorationsEnabled(on); });
  tabBar->addWidget(switch_);
  topColumn->addLayout(tabBar);

  presets_ = new QWidget(top);
  presets_->setObjectName("presetRow");
  auto* presetRow = new QHBoxLayout(presets_);
  presetRow->setContentsMargins(0, 0, 0, 0);
  presetRow->setSpacing(8);
  auto* presetTitle = new QLabel(loc("配色预设"), presets_);
  presetTitle->setForegroundRole(QPalette::PlaceholderText);
  presetRow->addWidget(presetTitle);
  for (const Preset& preset : kPresets) {
    auto* b = new QPushButton(loc(preset.title), presets_);
    // The object name uses the untranslated title, so it stays the same in every interface
    // language.
    b->setObjectName(QString("preset:") + preset.title);
    connect(b, &QPushButton::clicked, this, [this, record = preset.record] { editor_->applyPreset(record()); });
    presetRow->addWidget(b);
  }
  presetRow->addStretch(1);
  topColumn->addWidget(presets_);
  page->addWidget(top);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  page->addWidget(divider);

  // Both forms always exist; the hidden one keeps its state and takes no clicks.
  stack_ = new QStackedWidget(this);
  for (AppearancePage p : kAllAppearancePages) {
    auto* scroll = new QScrollArea(stack_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new AppearanceForm(*editor_, *skins_, p, defaults, scroll);
    scroll->setWidget(form);
    forms_[static_cast<int>(p)] = form;
    stack_->addWidget(scroll);
  }
  page->addWidget(stack_, 1);

  connect(&store_.draft(), &AppearanceDraft::changed, this, &AppearanceView::refresh);
  connect(&store_, &SettingsStore::changed, this, [this](const QString& name) {
    if (name != "appearanceToast") refresh();
  });
  connect(skins_, &SkinSource::changed, this, &AppearanceView::refresh);
  // setPage() touches the tabs, the preset row and the stack, so it can run only once all three
  // exist.
  setPage(AppearancePage::basic);
  refresh();
}

// Qt deletes child widgets in the QWidget destructor, which runs after this class's members are
// gone. Without the explicit delete the forms would outlive what they refer to.
AppearanceView::~AppearanceView() {
  // The forms refer to the editor and the skin source; they go first.
  delete stack_;
}

void AppearanceView::setPage(AppearancePage page) {
  page_ = page;
  for (AppearancePage p : kAllAppearancePages) {
    auto* b = tabs_[static_cast<int>(p)];
    b->setChecked(p == page);
    b->setAccessibleDescription(p == page ? loc("已选择") : QString());
  }
  // The enum value serves as the index into `tabs_`, `forms_` and the stack, so
  // kAllAppearancePages must list the pages in enum order.
  stack_->setCurrentIndex(static_cast<int>(page));
  presets_->setVisible(page == AppearancePage::basic);
}

void AppearanceView::refresh() {
  const AppearanceSettings& v = editor_->value();
  AppearanceOptions options = AppearanceOptions::from(v);
  // Set before show(); it returns at once while the dark look is unchanged, so an ordinary refresh
  // lays the preview out once.
  preview_->setSystemDark(QuarneTheme::effectiveDark());
  preview_->show(v, skins_->background(), skins_->widget(), skins_->frame());
  switch_->setChecked(v.decorationsEnabled);
  // A skin job blocks only the switch, while a theme job disables the whole page below.
  switch_->setEnabled(!skins_->skinBusy());
  forms_[0]->update(options, false);
  forms_[1]->update(options, !v.decorationsEnabled);
  setEnabled(!skins_->themeBusy());
}

QWidget* makeAppearancePage(PageContext& context) {
  if (!context.store) return nullptr;
  // The cast gives null both for a context without skins and for skins of another type; both cases
  // fall through to the page without a store-backed source.
  if (auto store = std::dynamic_pointer_cast<SkinStore>(context.skins))
    return new AppearanceView(*context.store, std::make_unique<SkinStoreSource>(store, *context.store),
                              context.defaults);
  // The null pointer selects the raw-pointer constructor, which then makes and owns a
  // DraftSkinSource.
  return new AppearanceView(*context.store, nullptr, context.defaults);
}

void AppearanceView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) preview_->setSystemDark(QuarneTheme::effectiveDark());
}

}  // namespace zavo::settings
