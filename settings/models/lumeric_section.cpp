/*
 * Builds the card on which the user picks a preset, two models and the weight between them. A
 * chosen preset or model goes out through choose_ and is not written to the store here, while the
 * slider writes its weight straight to the store. The store's changed signal queues a rebuild,
 * which refills the body layout from the store's current state. The background art and the weight
 * popover sit outside that layout and are made once, in the constructor.
 */
#include "settings/models/lumeric_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "settings/models/quarne_art.h"
#include "settings/models/quarne_theme.h"

namespace zavo::settings::models {

// Shares of the base and partner model: 0.35 gives 35 and 65. Weights outside 0 to 1 are clamped;
// NaN and infinity count as 0, giving 0 and 100, since casting NaN to int is undefined.
std::pair<int, int> weightPercentages(double w) {
  double c = std::isfinite(w) ? std::clamp(w, 0.0, 1.0) : 0.0;
  return {static_cast<int>(std::round(c * 100)), static_cast<int>(std::round((1 - c) * 100))};
}

SlotBox::SlotBox(QWidget* heading, QWidget* button, QWidget* parent)
    : QWidget(parent), heading_(heading), button_(button) {
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
  layout_->addWidget(heading_);
  layout_->addStretch();
  layout_->addWidget(button_);
}

bool SlotBox::stacked() const { return layout_->direction() == QBoxLayout::TopToBottom; }

// The 8 is the side-by-side spacing and must match the constructor's. Size hints of 60 and 108
// need 176, so a width of 175 stacks and 176 does not. The need does not depend on the current
// direction, so the box cannot flip back and forth at one width.
void SlotBox::resizeEvent(QResizeEvent* e) {
  const int need = heading_->sizeHint().width() + 8 + button_->sizeHint().width();
  const bool stack = width() < need;
  if (stack != stacked()) {
    layout_->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    layout_->setSpacing(stack ? 6 : 8);
    layout_->setAlignment(heading_, stack ? Qt::AlignHCenter : Qt::Alignment());
    layout_->setAlignment(button_, stack ? Qt::AlignHCenter : Qt::Alignment());
  }
  QWidget::resizeEvent(e);
}

RatioBar::RatioBar(QColor a, QColor b, QWidget* parent) : QWidget(parent), a_(a), b_(b) {
  setFixedHeight(6);
  setMinimumWidth(1);
}

// Pixels given to the base model: width 200 and weight 0.35 give 70. Weights outside 0 to 1 stop
// at nothing or the full width, and a non-finite weight counts as 0.
double RatioBar::accentWidth() const {
  const double w = std::max<double>(width(), 1);
  const double f = std::isfinite(weight_) ? weight_ : 0;
  return std::max(0.0, std::min(w, f * w));
}

void RatioBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(b_);
  p.drawRoundedRect(QRectF(0, 0, width(), 6), 3, 3);
  const double aw = accentWidth();
  if (aw <= 0) return;
  QLinearGradient g(0, 0, aw, 0);
  g.setColorAt(0, a_);
  QColor light = a_;
  // Each channel moves 22% of the way to white, so 0.5 becomes 0.61. The gradient ends at aw,
  // which keeps the light end at the accent's edge whatever the weight.
  light.setRgbF(a_.redF() + (1 - a_.redF()) * 0.22f, a_.greenF() + (1 - a_.greenF()) * 0.22f,
                a_.blueF() + (1 - a_.blueF()) * 0.22f);
  g.setColorAt(1, light);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0, 0, aw, 6), 3, 3);
}

QuarneSection::QuarneSection(LumericStore* store, std::function<void(const LumericCombination&)> choose,
                             QWidget* parent)
    : QWidget(parent), store_(store), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("QuarneSection"));
  // The card art lies behind everything, faded out at the top and bottom, and lets clicks through.
  art_ = new LayerCanvas(
      [](double w, double h, const QWidget& self) {
        auto art = quarneCardArt(w, h, QuarneTheme::isDark(self.palette()), uiColor(QuarneTheme::accent(self.palette())));
        ui::Gradient fade;
        fade.kind = ui::Gradient::Kind::linear;
        fade.start = {0, 0};
        fade.end = {0, h};
        fade.stops = {{0, {0, 0, 0, 0}}, {0.1, {0, 0, 0, 1}}, {0.9, {0, 0, 0, 1}}, {1, {0, 0, 0, 0}}};
        art->maskGradient = fade;
        return art;
      },
      this);
  art_->setObjectName(QStringLiteral("cardArt"));
  art_->lower();
  body_ = new QVBoxLayout(this);
  body_->setSpacing(14);
  // Made once and kept out of body_, so a rebuild set off by dragging the slider does not destroy
  // the slider.
  popover_ = new QFrame(this, Qt::Popup);
  popover_->setObjectName(QStringLiteral("weightPopover"));
  auto* pop = new QVBoxLayout(popover_);
  pop->setContentsMargins(16, 16, 16, 16);
  pop->setSpacing(10);
  auto* title = new QLabel(QStringLiteral("组合权重"));
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  pop->addWidget(title);
  popoverRatio_ = new QLabel;
  popoverRatio_->setObjectName(QStringLiteral("popoverRatio"));
  pop->addWidget(popoverRatio_);
  slider_ = new WeightSlider(
      [this] { return store_->weightA; }, [this](double w) { store_->setWeightA(w); },
      QuarneTheme::accent(palette()), QuarneTheme::withAlpha(palette().color(QPalette::PlaceholderText), 0.25),
      QStringLiteral("基础模型的权重"), 0.05, [this] { store_->commitWeight(); });
  slider_->setFixedWidth(240);
  pop->addWidget(slider_);
  // Several changes in one turn of the event loop lead to one rebuild, because later signals find
  // queued_ set. The delay also keeps a button whose click caused the change from being removed
  // inside its own handler. queued_ is cleared before rebuild, so a change raised during it queues
  // another.
  connect(store_, &LumericStore::changed, this, [this] {
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
      queued_ = false;
      rebuild();
    });
  });
  // Must follow the setup above: rebuild fills body_ and writes to popoverRatio_ and slider_.
  rebuild();
}

void QuarneSection::resizeEvent(QResizeEvent* e) {
  // art_ is in no layout, so nothing else keeps it the size of the section.
  art_->setGeometry(rect());
  art_->lower();
  QWidget::resizeEvent(e);
}

// Without a combination the store's own ids and weight stand in, so the card still has something
// to show.
LumericCombination QuarneSection::shownPair() const {
  if (auto c = store_->combination()) return *c;
  return {store_->idA, store_->idB, store_->weightA};
}

// Picking the current partner as base swaps the two instead of pairing a model with itself: from a
// and b, picking b gives b and a. The weight stays with the slot, not the model, so a base share
// of 0.35 then belongs to b.
void QuarneSection::pickBase(const std::string& x) {
  auto c = store_->combination();
  if (!c) return;
  choose_({x, x == c->b ? c->a : c->b, c->weightA});
}

// Mirror of pickBase: picking the current base as partner moves the old partner into the base
// slot.
void QuarneSection::pickPartner(const std::string& x) {
  auto c = store_->combination();
  if (!c) return;
  choose_({x == c->a ? c->b : c->a, x, c->weightA});
}

QString QuarneSection::presetLabel() const {
  auto p = store_->currentPreset();
  return p ? QString::fromStdString(p->name) : QStringLiteral("自定义");
}

QMenu* QuarneSection::buildPresetsMenu(QWidget* parent) const {
  auto* menu = new QMenu(parent);
  auto current = store_->currentPreset();
  for (const auto& p : store_->presets) {
    LumericCombination c{p.a, p.b, p.weight_a};
    auto missing = store_->missingModels(c);
    QAction* a = menu->addAction(QString::fromStdString(p.name));
    a->setData(QString::fromStdString(p.id));
    // Missing models come before the tick, so even the current preset shows the download mark
    // while one of its models is absent.
    if (!missing.empty()) {
      a->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
      a->setProperty("accessibleLabel", QString::fromStdString(p.name) + QStringLiteral("，需要下载"));
      a->setProperty("mark", QStringLiteral("download"));
    } else if (current && *current == p) {
      a->setCheckable(true);
      a->setChecked(true);
      a->setProperty("mark", QStringLiteral("check"));
    }
    // One missing model that fails canDownload disables the preset; with nothing missing, any_of
    // is false and the entry stays enabled.
    bool blocked = std::any_of(missing.begin(), missing.end(), [](const auto& m) { return !m.canDownload(); });
    a->setEnabled(!blocked);
    auto choose = choose_;
    connect(a, &QAction::triggered, menu, [choose, c] { choose(c); });
  }
  return menu;
}

std::vector<ModelMenuButton::Item> QuarneSection::slotItems(const std::string& selected) const {
  std::vector<ModelMenuButton::Item> items;
  // An available model passes the last test even when its hashes or sizes fail canDownload, since
  // it needs no download.
  for (const auto& m : store_->models)
    items.push_back({m.id, m.shortTitle(), m.pickerNote(), m.id == selected, !m.available,
                     m.available || m.canDownload()});
  return items;
}

QString QuarneSection::weightChipText() const {
  auto [pa, pb] = weightPercentages(shownPair().weightA);
  return QString::number(pa) + QStringLiteral("% : ") + QString::number(pb) + QStringLiteral("%");
}

void QuarneSection::toggleWeightPopover() {
  if (popover_->isVisible()) {
    popover_->hide();
    return;
  }
  auto* chip = findChild<QPushButton*>(QStringLiteral("weightChip"));
  // Sized first because the height sets the position: a popover 90 high has its top 94 above the
  // chip's, leaving a gap of 4.
  popover_->adjustSize();
  QPoint at = chip ? chip->mapToGlobal(QPoint(0, -popover_->height() - 4)) : mapToGlobal(QPoint(0, 0));
  popover_->move(at);
  popover_->show();
}

void QuarneSection::rebuild() {
  while (QLayoutItem* item = body_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // deleteLater acts only once control is back in the event loop; detaching puts the old
      // widget and its named children out of findChild's reach at once.
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  const QColor accent = QuarneTheme::accent(palette());
  const LumericCombination shown = shownPair();
  auto label = [](const QString& text, const char* name) {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* rings = new LayerCanvas([](double, double, const QWidget& self) {
    return quarneRingsGlyph(uiColor(QuarneTheme::accent(self.palette())), 20);
  });
  rings->setObjectName(QStringLiteral("ringsGlyph"));
  rings->setFixedSize(20, 20);
  header->addWidget(rings);
  header->addWidget(label(QStringLiteral("Quarne 联合推理"), "quarneHeader"));
  header->addStretch();
  body_->addLayout(header);

  auto* presets = new QToolButton;
  presets->setObjectName(QStringLiteral("presetsMenu"));
  presets->setText(presetLabel() + QStringLiteral(" ▾"));
  QFont big = presets->font();
  big.setPointSize(18);
  big.setBold(true);
  presets->setFont(big);
  presets->setAutoRaise(true);
  presets->setEnabled(!store_->presets.empty());
  connect(presets, &QToolButton::clicked, this, [this, presets] {
    // Built afresh on each click, so its marks match the store at that moment, and released after
    // exec returns, as its parent would otherwise keep it for the section's lifetime.
    QMenu* menu = buildPresetsMenu(this);
    menu->exec(presets->mapToGlobal(QPoint(0, presets->height())));
    menu->deleteLater();
  });
  body_->addWidget(presets);

  auto [pa, pb] = weightPercentages(shown.weightA);
  auto* ratio = new QHBoxLayout;
  ratio->addWidget(label(QString::fromStdString(store_->shortTitle(shown.a)) + QStringLiteral(" · ") +
                             QString::number(pa) + QStringLiteral("%"),
                         "ratioA"));
  ratio->addStretch();
  ratio->addWidget(label(QString::number(pb) + QStringLiteral("% · ") + QString::fromStdString(store_->shortTitle(shown.b)),
                         "ratioB"));
  body_->addLayout(ratio);
  auto* bar = new RatioBar(accent, QuarneTheme::withAlpha(palette().color(QPalette::PlaceholderText), 0.25));
  bar->setObjectName(QStringLiteral("ratioBar"));
  bar->setWeight(shown.weightA);
  body_->addWidget(bar);

  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("slotCard"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 9, 12, 9);
  row->setSpacing(10);
  // pickBase and pickPartner do nothing without a combination, so both slot buttons are disabled
  // then.
  const bool hasPair = store_->combination().has_value();
  auto slot = [&](const char* title, const std::string& selected, auto pick, const char* name) {
    // This handler outlives rebuild, so it copies pick; the outer lambda may capture by reference
    // because it is called only within rebuild.
    auto* button = new ModelMenuButton(slotItems(selected), [this, pick](const std::string& id) { (this->*pick)(id); });
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromStdString(store_->shortTitle(selected)) + QStringLiteral(" ▾"));
    button->setFixedWidth(108);
    button->setEnabled(hasPair);
    return new SlotBox(label(QString::fromUtf8(title), "slotTitle"), button);
  };
  row->addWidget(slot("基础模型", shown.a, &QuarneSection::pickBase, "baseSlot"), 1);
  row->addWidget(label(QStringLiteral("│"), "divider"));
  row->addWidget(slot("协同模型", shown.b, &QuarneSection::pickPartner, "partnerSlot"), 1);
  row->addWidget(label(QStringLiteral("│"), "divider"));
  auto* chip = new QPushButton(weightChipText());
  chip->setObjectName(QStringLiteral("weightChip"));
  chip->setToolTip(QStringLiteral("组合权重"));
  chip->setAccessibleName(QStringLiteral("组合权重"));
  chip->setAccessibleDescription(weightChipText());
  chip->setEnabled(store_->isQuarne());
  connect(chip, &QPushButton::clicked, this, &QuarneSection::toggleWeightPopover);
  row->addWidget(chip);
  body_->addWidget(card);

  // The slider edits the store's own weightA, so the popover's label is built from that and from
  // idA and idB, not from shown.
  auto [qa, qb] = weightPercentages(store_->weightA);
  popoverRatio_->setText(QString::fromStdString(store_->shortTitle(store_->idA)) + QStringLiteral(" · ") +
                         QString::number(qa) + QStringLiteral("%    ") + QString::number(qb) +
                         QStringLiteral("% · ") + QString::fromStdString(store_->shortTitle(store_->idB)));
  slider_->update();

  // An empty status adds no label, so it takes up no row or spacing.
  if (!store_->statusText.empty()) {
    auto* status = label((store_->statusOK ? QStringLiteral("✓ ") : QStringLiteral("◷ ")) +
                             QString::fromStdString(store_->statusText),
                         "quarneStatus");
    QPalette pal = status->palette();
    pal.setColor(QPalette::WindowText, store_->statusOK ? QColor(52, 199, 89) : palette().color(QPalette::PlaceholderText));
    status->setPalette(pal);
    body_->addWidget(status);
  }
  auto* footer = label(QStringLiteral("按设定的权重融合两个模型的评分。权重为 0% 的模型不参与计算。"), "quarneFooter");
  footer->setWordWrap(true);
  body_->addWidget(footer);
  // Widgets added to a shown layout would only appear after the next turn of the loop.
  for (int i = 0; i < body_->count(); ++i)
    if (QWidget* w = body_->itemAt(i)->widget()) w->show();
}

}  // namespace zavo::settings::models
