/*
 * Builds settings pages out of a scrolling FormPage, FormSection cards and small label helpers. A
 * section stacks a header, a card of rows and a footer; a page lists sections above an optional
 * tail widget, which stays in place when clear() empties the rest. formText picks the font by role
 * and hands the quieter roles to RoleColour, which recolours them when the palette changes. Added
 * widgets are reparented into the card or page, which then owns them.
 */
#include "settings/ui/form_section.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

FormSection::FormSection(const QString& header, bool quarneActive, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("formSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  header_ = formText(header, "sectionHeader", this);
  header_->setObjectName(QStringLiteral("sectionHeader"));
  // An empty header stays in the layout but hidden, so it takes up no room. The footer works the
  // same way.
  header_->setVisible(!header.isEmpty());
  column->addWidget(header_);
  card_ = new SettingsForm(quarneActive, this);
  rows_ = new QVBoxLayout(card_);
  rows_->setContentsMargins(12, 6, 12, 6);
  rows_->setSpacing(0);
  column->addWidget(card_);
  footer_ = formText({}, "caption", this);
  footer_->setObjectName(QStringLiteral("sectionFooter"));
  footer_->setWordWrap(true);
  footer_->hide();
  column->addWidget(footer_);
}

void FormSection::addRow(QWidget* row) {
  // The divider goes before each row except the first, so three rows get two dividers and none
  // trails at the end.
  if (count_++ > 0) rows_->addWidget(formDivider(card_));
  row->setParent(card_);
  rows_->addWidget(row);
}

void FormSection::setFooter(const QString& text) {
  footer_->setText(text);
  footer_->setVisible(!text.isEmpty());
}

FormPage::FormPage(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget;
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(20, 16, 20, 16);
  column_->setSpacing(18);
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
}

void FormPage::clear() {
  // Runs backwards so that taking an item out does not shift the indexes still to be visited.
  for (int i = column_->count() - 1; i >= 0; --i) {
    QLayoutItem* item = column_->itemAt(i);
    // The item is only looked at before this test and taken out after it, so the tail never leaves
    // the layout.
    if (tail_ && item->widget() == tail_) continue;
    item = column_->takeAt(i);
    if (QWidget* w = item->widget()) {
      // Hiding and unparenting take the widget off the page at once, while deleteLater puts off
      // its destruction, so a page can be cleared from a signal sent by one of its own widgets.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt hands over the layout item, which is separate from the widget it held. For a stretch
    // there is no widget and this is all there is to free.
    delete item;
  }
}

void FormPage::add(QWidget* section) {
  section->setParent(content_);
  // New sections go just before the tail: with two sections and a tail the index is 2, which
  // pushes the tail to 3.
  int at = tail_ ? column_->indexOf(tail_) : column_->count();
  column_->insertWidget(at, section);
  section->show();
}

void FormPage::addStretch() {
  // The stretch goes after the tail, so the tail stays directly below the sections and the spare
  // space falls under it. clear() removes the stretch, so it must be added again when the page is
  // refilled.
  int at = tail_ ? column_->indexOf(tail_) + 1 : column_->count();
  column_->insertStretch(at, 1);
}

// Replaces the tail and deletes the old one; null just removes it. The new tail goes to the end of
// the column, behind a stretch that is already there.
void FormPage::setTail(QWidget* tail) {
  if (tail_) {
    column_->removeWidget(tail_);
    tail_->deleteLater();
  }
  tail_ = tail;
  if (!tail) return;
  tail->setParent(content_);
  column_->addWidget(tail);
  tail->show();
}

namespace {
// A role's colour comes from the text colour around the label, then and after every switch
// between light and dark; a colour given to the label later on is left alone.
class RoleColour : public QObject {
 public:
  static void follow(QLabel* label) {
    // One filter object serves all labels. It keeps no state of its own, as each label carries its
    // last applied colour in a property.
    static auto* shared = new RoleColour;
    apply(label);
    label->installEventFilter(shared);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) {
      auto* label = static_cast<QLabel*>(watched);
      // If the label still shows the colour recorded here, nobody has changed it since and it may
      // be updated. A different colour was set by someone else and is kept.
      const QColor given = label->property(kApplied).value<QColor>();
      if (label->palette().color(QPalette::WindowText) == given) apply(label);
    }
    return false;
  }

 private:
  static constexpr const char* kApplied = "roleColour";
  static void apply(QLabel* label) {
    // Derived from the parent, because the label's own palette already holds the derived colour.
    // Setting the palette sends another PaletteChange to the filter, and the test below ends that
    // round once the colour is in place.
    const QColor wanted = secondaryColor(label->parentWidget());
    if (label->property(kApplied).value<QColor>() == wanted &&
        label->palette().color(QPalette::WindowText) == wanted)
      return;
    label->setProperty(kApplied, wanted);
    setTextColor(label, wanted);
  }
};
}  // namespace

// Sets both text roles so that it works on labels and on buttons.
void setTextColor(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::ButtonText, color);
  w->setPalette(p);
}

QLabel* formText(const QString& text, const char* role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps markup characters in a setting's text from being interpreted.
  label->setTextFormat(Qt::PlainText);
  QString r = role ? QString::fromLatin1(role) : QString();
  label->setProperty("role", r);
  QFont f = label->font();
  if (r == QLatin1String("caption") || r == QLatin1String("sectionHeader")) {
    // Sizes scale from the font the label starts with: at 10 points a caption gets 8.5 and a title
    // 15.
    f.setPointSizeF(f.pointSizeF() * 0.85);
    if (r == QLatin1String("sectionHeader")) f.setWeight(QFont::DemiBold);
  } else if (r == QLatin1String("title")) {
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setWeight(QFont::DemiBold);
  } else if (r == QLatin1String("headline")) {
    f.setWeight(QFont::DemiBold);
  }
  label->setFont(f);
  if (r == QLatin1String("secondary") || r == QLatin1String("caption") ||
      r == QLatin1String("sectionHeader")) {
    RoleColour::follow(label);
  }
  return label;
}

QWidget* labeledRow(const QString& label, QWidget* value, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 8, 0, 8);
  auto* title = formText(label, nullptr, row);
  title->setObjectName(QStringLiteral("rowLabel"));
  h->addWidget(title);
  // The stretch takes up the free width and pushes the value to the right edge.
  h->addStretch(1);
  value->setParent(row);
  h->addWidget(value);
  return row;
}

QWidget* symbolLabel(const QString& symbol, const QString& text, const QColor& color,
                     QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("symbolLabel"));
  box->setProperty("symbol", symbol);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* icon = new QLabel(box);
  icon->setPixmap(symbolPixmap(symbol, color, 14));
  h->addWidget(icon);
  // Has no role, so RoleColour does not follow this label and the given colour stays, matching the
  // icon.
  auto* label = formText(text, nullptr, box);
  label->setWordWrap(true);
  setTextColor(label, color);
  h->addWidget(label, 1);
  return box;
}

QWidget* formDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  // A plain line is drawn in the WindowText colour, so 12% opacity of it gives a faint line on
  // light and dark alike.
  QPalette p = line->palette();
  QColor c = p.color(QPalette::WindowText);
  c.setAlphaF(0.12);
  p.setColor(QPalette::WindowText, c);
  line->setPalette(p);
  line->setFixedHeight(1);
  return line;
}

}  // namespace zavo::settings
