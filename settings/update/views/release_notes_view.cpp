/*
 * Turns parsed release-note blocks into a column of Qt widgets, one per block. The constructor
 * walks the blocks and viewFor picks the widget by kind; a quote builds another view inside
 * itself, so the nesting follows the blocks. Prose, list items and table cells go through
 * text_label, which makes rich text of the inline Markdown and sends clicked links to
 * openNotesLink, while code is shown as written. The widgets are built once, in the constructor,
 * so new notes need a new view.
 */
#include "settings/update/views/release_notes_view.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/update/views/release_notes_image.h"

namespace zavo::settings {
namespace {

using Kind = ReleaseNotes::Block::Kind;

QLabel* text_label(const std::string& markdown, const QString& style, bool secondary) {
  auto* l = new QLabel(QString::fromStdString(ReleaseNotes::inlineText(markdown).html));
  l->setTextFormat(Qt::RichText);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // With this off, QLabel emits linkActivated instead of opening the target itself, so a click has
  // to pass the scheme check in openNotesLink.
  l->setOpenExternalLinks(false);
  QObject::connect(l, &QLabel::linkActivated, l, [](const QString& link) { openNotesLink(link); });
  // The colour is appended straight after the style, so a style passed in must end with a
  // semicolon.
  l->setStyleSheet(style + (secondary ? QStringLiteral("color: palette(placeholder-text);") : QString()));
  // a policy set after the wrapping would drop its height for width: layouts would then keep
  // the label's height at some narrow width, several lines for one that fits
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  l->setSizePolicy(policy);
  return l;
}

QFrame* divider() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

}  // namespace

void openNotesLink(const QString& link) {
  const QUrl url(link);
  if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
    QDesktopServices::openUrl(url);
}

// The parameter is moved from in the initialiser list, so the body must read blocks_. With no
// blocks the spacing and the fixed height are both 0, and the view takes up no room in its
// parent's layout.
ReleaseNotesView::ReleaseNotesView(std::vector<ReleaseNotes::Block> blocks, bool secondary, QWidget* parent)
    : QWidget(parent), blocks_(std::move(blocks)), secondary_(secondary) {
  setObjectName(QStringLiteral("releaseNotesView"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(blocks_.empty() ? 0 : 10);
  for (const auto& b : blocks_) col->addWidget(viewFor(b));
  setSizePolicy(QSizePolicy::Expanding, blocks_.empty() ? QSizePolicy::Fixed : QSizePolicy::Minimum);
  if (blocks_.empty()) setFixedHeight(0);
}

// The widget comes back without a parent; adding it to a layout gives it one, and with it an
// owner.
QWidget* ReleaseNotesView::viewFor(const ReleaseNotes::Block& b) {
  switch (b.kind) {
    case Kind::heading: {
      // Level 1 gets 20 px, level 2 gets 17 px, and whatever else the level holds gets 14 px.
      const char* size = b.level == 1 ? "font-size: 20px;" : b.level == 2 ? "font-size: 17px;" : "font-size: 14px;";
      auto* l = text_label(b.text, QString::fromLatin1(size) + QStringLiteral("font-weight: 600; margin-top: 6px;"), secondary_);
      l->setObjectName(QStringLiteral("notesHeading"));
      return l;
    }
    case Kind::paragraph: {
      auto* l = text_label(b.text, {}, secondary_);
      l->setObjectName(QStringLiteral("notesParagraph"));
      return l;
    }
    case Kind::list: {
      auto* w = new QWidget;
      w->setObjectName(QStringLiteral("notesList"));
      auto* grid = new QGridLayout(w);
      grid->setContentsMargins(4, 0, 0, 0);
      grid->setHorizontalSpacing(8);
      grid->setVerticalSpacing(6);
      for (size_t i = 0; i < b.items.size(); ++i) {
        // Numbers come from the position, since a block keeps no numbers of its own: the first
        // item is always 1.
        auto* marker = new QLabel(b.ordered ? QStringLiteral("%1.").arg(i + 1) : QStringLiteral("•"));
        marker->setObjectName(QStringLiteral("notesMarker"));
        marker->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Markers share column 0, so the texts stay aligned when the markers grow from 9. to 10.
        // in width.
        grid->addWidget(marker, static_cast<int>(i), 0, Qt::AlignTop);
        auto* text = text_label(b.items[i], {}, secondary_);
        text->setObjectName(QStringLiteral("notesItem"));
        grid->addWidget(text, static_cast<int>(i), 1, Qt::AlignTop);
      }
      grid->setColumnStretch(1, 1);
      return w;
    }
    case Kind::quote: {
      auto* w = new QWidget;
      w->setObjectName(QStringLiteral("notesQuote"));
      auto* row = new QHBoxLayout(w);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(10);
      auto* bar = new QFrame;
      bar->setObjectName(QStringLiteral("quoteBar"));
      bar->setFixedWidth(3);
      bar->setStyleSheet(QStringLiteral("background: rgba(10, 132, 255, 153); border-radius: 1px;"));
      row->addWidget(bar);
      // The inner view is secondary whatever this one is, so text in quotes nested deeper is
      // dimmed too.
      row->addWidget(new ReleaseNotesView(b.blocks, true), 1);
      return w;
    }
    case Kind::code: {
      auto* l = new QLabel(QString::fromStdString(b.text));
      l->setObjectName(QStringLiteral("notesCode"));
      // QLabel guesses the format by default and would render code that looks like HTML; plain
      // text keeps the tags visible.
      l->setTextFormat(Qt::PlainText);
      l->setWordWrap(true);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      l->setStyleSheet(QStringLiteral("font-family: monospace; padding: 10px; border-radius: 6px;"
                                      "background: rgba(128, 128, 128, 26);"));
      return l;
    }
    case Kind::table: {
      auto* w = new QWidget;
      w->setObjectName(QStringLiteral("notesTable"));
      // The selector keeps the background on the container. A bare rule would pass down to the
      // cell labels and tint them a second time.
      w->setStyleSheet(QStringLiteral("#notesTable { background: rgba(128, 128, 128, 15); border-radius: 8px; }"));
      auto* grid = new QGridLayout(w);
      grid->setContentsMargins(12, 12, 12, 12);
      grid->setHorizontalSpacing(16);
      grid->setVerticalSpacing(8);
      // The header sets the column count. Rows are read by header column, so a row needs at least
      // that many cells, and further ones are not drawn.
      const int cols = static_cast<int>(b.header.size());
      for (int c = 0; c < cols; ++c)
        grid->addWidget(text_label(b.header[c], QStringLiteral("font-weight: 600;"), secondary_), 0, c);
      // Row 0 is the header and row 1 the line, so data row r lands in grid row r + 2. The line
      // spans at least one column even when the header is empty.
      grid->addWidget(divider(), 1, 0, 1, std::max(1, cols));
      for (size_t r = 0; r < b.rows.size(); ++r)
        for (int c = 0; c < cols; ++c)
          grid->addWidget(text_label(b.rows[r][c], {}, secondary_), static_cast<int>(r) + 2, c);
      return w;
    }
    case Kind::image:
      // The picture widget queues its own download as it is built, so the rest of the notes show
      // without waiting for it.
      return new ReleaseNotesImage(b.url, b.alt, b.width, b.percent);
    case Kind::rule: {
      auto* w = new QWidget;
      w->setObjectName(QStringLiteral("notesRule"));
      auto* v = new QVBoxLayout(w);
      v->setContentsMargins(0, 4, 0, 4);
      v->addWidget(divider());
      return w;
    }
  }
  // Reached only by a kind outside the cases above; an empty widget keeps the result non-null for
  // addWidget.
  return new QWidget;
}

}  // namespace zavo::settings
