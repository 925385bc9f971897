/*
 * Shows deleted words in a dialog where they can be searched, paged through and restored one at a
 * time. User actions go to the store, and its changed signal runs refreshView, which redraws rows,
 * counts and messages from the store's state. Typing waits on a 180 ms single-shot timer before it
 * loads, while Return, the clear button and the refresh button load at once. The first load is
 * started by the first showEvent, not by the constructor.
 */
#include "settings/dicts/views/deleted_words_sheet.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "settings/dicts/dict_records.h"
#include "settings/ui/widgets.h"

namespace zavo::settings::dicts {
namespace {

// Texts are looked up by their Chinese wording, in the program's one context.
QString zh(const char* text) { return QCoreApplication::translate("Zavo", text); }

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* line(const QColor& color) {
  auto* l = new QLabel;
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
  l->setWordWrap(true);
  return l;
}

}  // namespace

DeletedWordsSheet::DeletedWordsSheet(std::filesystem::path userDataDir, QWidget* parent,
                                     DeletedWordsStore::Sender sender)
    : QDialog(parent),
      store_(std::make_shared<DeletedWordsStore>(std::move(userDataDir), std::move(sender))) {
  setWindowTitle(zh("已删除的词"));
  setFixedSize(620, 480);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 20, 20, 20);
  col->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new SettingsSymbol(QStringLiteral("trash")));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(new QLabel(zh("已删除的词")));
  subtitle_ = line(secondaryColor(this));
  titles->addWidget(subtitle_);
  header->addLayout(titles);
  header->addSpacing(12);
  header->addStretch(1);
  search_ = new QLineEdit;
  search_->setPlaceholderText(zh("搜索词条或拼音"));
  search_->setFixedWidth(220);
  header->addWidget(search_);
  clear_ = new QPushButton(QStringLiteral("×"));
  clear_->setToolTip(zh("清除搜索"));
  clear_->setFlat(true);
  header->addWidget(clear_);
  refresh_ = new QPushButton(QStringLiteral("⟳"));
  refresh_->setToolTip(zh("刷新列表"));
  refresh_->setFixedSize(30, 30);
  header->addWidget(refresh_);
  col->addLayout(header);

  notice_ = line(systemOrange());
  col->addWidget(notice_);

  auto* panel = new QScrollArea;
  panel->setMinimumHeight(300);
  panel->setWidgetResizable(true);
  auto* list = new QWidget;
  auto* listCol = new QVBoxLayout(list);
  auto* columns = new QHBoxLayout;
  const char* heads[] = {"词条", "拼音", "方案", "恢复"};
  // A width of 0 marks the column that takes the spare room. The other three must match the fixed
  // widths refreshView gives its cells (150, 96 and 64), or heads and cells no longer line up.
  const int widths[] = {0, 150, 96, 64};
  for (int i = 0; i < 4; ++i) {
    auto* h = line(secondaryColor(this));
    h->setText(zh(heads[i]));
    if (widths[i]) h->setFixedWidth(widths[i]);
    columns->addWidget(h, widths[i] ? 0 : 1);
  }
  listCol->addLayout(columns);
  // The rows get a layout of their own so that refreshView can empty it without touching the
  // heads, messages and button around it.
  rows_ = new QVBoxLayout;
  listCol->addLayout(rows_);
  progress_ = line(secondaryColor(this));
  progress_->setText(zh("正在读取已删除词条…"));
  progress_->setAlignment(Qt::AlignCenter);
  listCol->addWidget(progress_);
  empty_ = line(secondaryColor(this));
  empty_->setAlignment(Qt::AlignCenter);
  listCol->addWidget(empty_);
  more_ = new QPushButton(zh("加载更多"));
  more_->setFlat(true);
  listCol->addWidget(more_);
  listCol->addStretch(1);
  panel->setWidget(list);
  col->addWidget(panel, 1);

  status_ = line(systemGreen());
  col->addWidget(status_);
  error_ = line(systemRed());
  col->addWidget(error_);
  auto* footer = new QHBoxLayout;
  footer->setSpacing(8);
  auto* info = line(secondaryColor(this));
  info->setText(zh("恢复后词条会重新参与候选与学习，顺序按后续使用自然调整。"));
  footer->addWidget(info, 1);
  auto* close = new QPushButton(zh("关闭"));
  close->setAutoDefault(false);
  footer->addWidget(close);
  col->addLayout(footer);

  debounce_.setSingleShot(true);
  debounce_.setInterval(180);
  connect(&debounce_, &QTimer::timeout, this,
          [this] { store_->load(search_->text().toStdString(), false); });
  // The store hears of each edit at once, but the load waits until typing has paused. Edits at 0,
  // 100 and 200 ms give a single load at about 380 ms.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    debounce_.stop();
    store_->queryChanged(text.toStdString());
    debounce_.start();
  });
  // Stopping the timer first keeps the same query from being loaded a second time when it runs
  // out.
  connect(search_, &QLineEdit::returnPressed, this, [this] {
    debounce_.stop();
    store_->load(search_->text().toStdString(), false);
  });
  connect(clear_, &QPushButton::clicked, this, &DeletedWordsSheet::clearSearch);
  connect(refresh_, &QPushButton::clicked, this,
          [this] { store_->load(search_->text().toStdString(), false); });
  connect(more_, &QPushButton::clicked, this,
          [this] { store_->load(search_->text().toStdString(), true); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // No signal has arrived yet at this point, so refreshView is also called by hand to set the
  // first texts and hide what does not apply.
  connect(store_.get(), &DeletedWordsStore::changed, this, &DeletedWordsSheet::refreshView);
  refreshView();
}

DeletedWordsSheet::~DeletedWordsSheet() {
  // An exchange still in flight keeps nothing of the sheet alive; the store is dropped here.
  debounce_.stop();
}

// A later show after hiding skips the load, so the list and the search text stay as they were.
void DeletedWordsSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  store_->load("", false);
}

// Closing passes through here whether the dialog is accepted or rejected, so a search still
// waiting on the timer is not sent after the sheet has closed.
void DeletedWordsSheet::done(int result) {
  debounce_.stop();
  QDialog::done(result);
}

// QLineEdit::clear does not emit textEdited, so the edit handler stays silent and its steps are
// repeated here without the delay. A timer left running would load the empty query again.
void DeletedWordsSheet::clearSearch() {
  search_->clear();
  debounce_.stop();
  store_->queryChanged("");
  store_->load("", false);
}

// With 120 deleted words of which 3 match, a search gives "匹配 3 / 120 条" and no search gives "共
// 120 条". A search of spaces alone counts as no search.
QString DeletedWordsSheet::subtitleText() const {
  const auto& s = *store_;
  if (s.allTotal() == 0) return zh("共 0 条");
  if (!search_->text().trimmed().isEmpty())
    return zh("匹配 ") + QString::number(s.total()) + QStringLiteral(" / ") +
           QString::number(s.allTotal()) + zh(" 条");
  return zh("共 ") + QString::number(s.allTotal()) + zh(" 条");
}

std::vector<QPushButton*> DeletedWordsSheet::restoreButtons() const {
  std::vector<QPushButton*> out;
  for (int i = 0; i < rows_->count(); ++i)
    if (auto* w = rows_->itemAt(i)->widget())
      if (auto* b = w->findChild<QPushButton*>(QStringLiteral("restore"))) out.push_back(b);
  return out;
}

void DeletedWordsSheet::refreshView() {
  const auto& s = *store_;
  subtitle_->setText(subtitleText());
  clear_->setVisible(!search_->text().isEmpty());
  refresh_->setEnabled(!s.loading());
  notice_->setVisible(s.isReadonly() || s.anyReadonly());
  notice_->setText(s.isReadonly() ? zh("当前用户词库为只读，仅可查看，无法恢复词条。")
                                  : zh("部分用户词库为只读，对应词条暂不可恢复。"));
  // takeAt hands over the layout item but not its widget, so both need deleting. The widget goes
  // through deleteLater because a restore button in one of these rows may still be handling the
  // click that led here.
  while (auto* item = rows_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (const auto& e : s.entries()) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(14, 9, 14, 9);
    h->setSpacing(12);
    h->addWidget(new QLabel(q(e.text)), 1);
    auto* code = line(secondaryColor(this));
    code->setText(q(e.code));
    code->setFixedWidth(150);
    h->addWidget(code);
    auto* dict = line(secondaryColor(this));
    dict->setText(q(e.dict));
    dict->setFixedWidth(96);
    h->addWidget(dict);
    auto* restore = new QPushButton(zh("恢复"));
    restore->setObjectName(QStringLiteral("restore"));
    restore->setFixedWidth(64);
    // A read-only store locks all rows, a read-only entry just its own. While busyID is set, no
    // restore button is enabled, so a second restore cannot start from another row.
    bool locked = s.isReadonly() || e.readonly;
    restore->setEnabled(!locked && !s.busyID());
    restore->setToolTip(locked ? zh("词库为只读，无法恢复") : zh("恢复该词条"));
    // The click comes long after this loop, so the handler keeps its own copy and not a reference
    // into the list.
    DeletedWordEntry entry = e;
    connect(restore, &QPushButton::clicked, this, [this, entry] { store_->restore(entry); });
    h->addWidget(restore);
    rows_->addWidget(row);
  }
  bool none = s.entries().empty();
  // The progress text needs an empty list, so reloading over existing rows leaves them in view
  // without it.
  progress_->setVisible(s.loading() && none);
  // This comes down to no rows, no load running and no error, so a failed load shows its error and
  // not a claim that nothing was found.
  empty_->setVisible(!(s.loading() && none) && none && !s.error());
  empty_->setText(s.allTotal() > 0 ? zh("没有找到匹配的词条。") : zh("没有可恢复的已删除词条。"));
  // With 50 rows of 120 matches the button shows, and at 120 of 120 it hides. The cast avoids
  // comparing an unsigned size with a signed total.
  more_->setVisible(!none && static_cast<int64_t>(s.entries().size()) < s.total());
  more_->setEnabled(!s.loading() && !s.busyID());
  status_->setVisible(s.statusMessage().has_value());
  if (s.statusMessage()) status_->setText(QStringLiteral("✓ ") + q(*s.statusMessage()));
  error_->setVisible(s.error().has_value());
  if (s.error()) error_->setText(QStringLiteral("⚠ ") + q(*s.error()));
}

}  // namespace zavo::settings::dicts
