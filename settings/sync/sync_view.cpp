/*
 * Builds the sync page from the store's published state and turns clicks back into requests.
 * Changes in the store queue one rebuild of the page, while the pairing sheet is opened or closed
 * at once to match the current prompt. Widgets hold no state that must last: expanded peers and
 * chosen roles are kept by the view under the device's id, the rest is read from the store on each
 * rebuild. Handlers set local state first where the page should react at once, then send the
 * request, and later answers correct it.
 */
#include "settings/sync/sync_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/sync/device_name.h"
#include "settings/sync/relative_time.h"
#include "settings/ui/form_section.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const char* kUnavailable = "未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。";

QColor accent(const QWidget* w) {
  return (w ? w->palette() : QPalette()).color(QPalette::Highlight);
}

// A whole-row tap target.
class TapRow : public QWidget {
 public:
  TapRow(std::function<void()> tap, QWidget* parent) : QWidget(parent), tap_(std::move(tap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Only a release inside the row counts, so dragging off it before letting go cancels the tap.
    if (rect().contains(e->position().toPoint())) tap_();
  }

 private:
  std::function<void()> tap_;
};

QWidget* iconLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setObjectName(QStringLiteral("symbol"));
  // The pixmap does not tell which symbol it was drawn from, so the name is kept as a property.
  icon->setProperty("symbol", symbol);
  icon->setPixmap(symbolPixmap(symbol, color, size));
  // Small icons share a width of 22, so the text beside them lines up; a 32 point one keeps its
  // own width.
  icon->setFixedWidth(std::max(size, 22));
  icon->setAlignment(Qt::AlignCenter);
  return icon;
}

QCheckBox* switchBox(const QString& key, bool on, QWidget* parent) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(QStringLiteral("switch:") + key);
  // Set before the caller connects to toggled, so building a switch never sends a request.
  box->setChecked(on);
  return box;
}

// Title over a caption, 2 points apart.
QWidget* titleCaption(const QString& title, const QString& caption, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  v->addWidget(formText(title, nullptr, box));
  auto* c = formText(caption, "caption", box);
  c->setWordWrap(true);
  v->addWidget(c);
  return box;
}

}  // namespace

// ---- pairing sheet

QString PairSheet::codeText(const std::string& code) {
  QString text = q(code);
  // Counted in code points, not UTF-16 units, so no character is split. Six become two groups,
  // \"123456\" to \"123 456\"; a code of another length is shown as it came.
  QList<uint> points = text.toUcs4();
  if (points.size() != 6) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 3) +
         QLatin1Char(' ') +
         QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + 3, 3);
}

// Keeps a copy of the prompt, which syncSheet() compares with the store's to tell whether this
// sheet is still the right one.
PairSheet::PairSheet(const SyncPrompt& prompt, QWidget* parent)
    : QDialog(parent), prompt_(prompt) {
  setObjectName(QStringLiteral("pairSheet"));
  setWindowTitle(QStringLiteral("确认配对码"));
  setFixedWidth(380);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(28, 28, 28, 28);
  v->setSpacing(14);
  v->addWidget(iconLabel(QStringLiteral("lock.shield"), accent(this), 32, this), 0,
               Qt::AlignHCenter);
  auto* titleLine = new QHBoxLayout;
  titleLine->addStretch();
  auto* title = formText(QStringLiteral("确认配对码"), "headline", this);
  title->setObjectName(QStringLiteral("sheetTitle"));
  titleLine->addWidget(title);
  titleLine->addWidget(SyncView::roleBadge(prompt.host, this));
  titleLine->addStretch();
  v->addLayout(titleLine);
  auto* code = new QLabel(codeText(prompt.code), this);
  code->setObjectName(QStringLiteral("pairCode"));
  QFont f = code->font();
  f.setPointSize(40);
  f.setBold(true);
  code->setFont(f);
  code->setAlignment(Qt::AlignCenter);
  v->addWidget(code);
  auto* text = formText(QStringLiteral("请确认 ") + q(prompt.name) +
                            QStringLiteral(" 上显示的配对码一致。\n两台设备均确认后即可完成配对。"),
                        "secondary", this);
  text->setObjectName(QStringLiteral("pairText"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  v->addWidget(text);
  if (!prompt.warning.empty()) {
    auto* warning = formText(q(prompt.warning), "secondary", this);
    warning->setObjectName(QStringLiteral("pairWarning"));
    warning->setAlignment(Qt::AlignCenter);
    warning->setWordWrap(true);
    v->addWidget(warning);
  }
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  auto* ok = new QPushButton(QStringLiteral("确认配对"), this);
  // Without this a dialog's button can become the default on focus; the Enter key is meant for the
  // confirm button.
  cancel->setAutoDefault(false);
  ok->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  v->addLayout(buttons);
  // The buttons only report the choice and do not close the sheet. confirm() clears the prompt,
  // and that change makes syncSheet() close it.
  connect(cancel, &QPushButton::clicked, this, [this] { emit chose(false); });
  connect(ok, &QPushButton::clicked, this, [this] { emit chose(true); });
}

// ---- page

SyncView::SyncView(const std::filesystem::path& userDataDir, Sections trailing,
                   SyncStore::Transport transport, AppToast* toasts, QWidget* parent)
    : QWidget(parent),
      store_(std::make_unique<SyncStore>(userDataDir, std::move(transport), toasts)),
      trailing_(std::move(trailing)) {
  setObjectName(QStringLiteral("page:sync"));
  // In seconds, as status() expects. Held as a function so the clock can be replaced.
  now_ = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  page_ = new FormPage(this);
  v->addWidget(page_);
  // Built once here, not on each refresh().
  if (trailing_) page_->setTail(trailing_());
  connect(store_.get(), &SyncStore::changed, this, &SyncView::scheduleRefresh);
  // Fills the page from the store's initial values; no request goes out until the page is shown.
  refresh();
}

SyncView::~SyncView() {
  // Left to its Qt parent, the sheet would be deleted after `store_`, since members go before the
  // base class deletes child widgets. Disconnecting first keeps anything it emits on the way out
  // from reaching confirm().
  if (sheet_) {
    sheet_->disconnect(this);
    delete sheet_;
  }
}

// Polling follows visibility: showing the page starts a search and the timer, hiding it stops the
// timer.
void SyncView::showEvent(QShowEvent*) { store_->appear(); }
void SyncView::hideEvent(QHideEvent*) { store_->stopPolling(); }

// One answer emits changed() once per assigned field, a dozen or so in a row. The first queues a
// rebuild and the others find it queued. The sheet does not wait for it.
void SyncView::scheduleRefresh() {
  syncSheet();
  if (refreshQueued_) return;
  refreshQueued_ = true;
  // A direct refresh(), as from a tapped options row, clears the flag, and the queued call then
  // has nothing left to do.
  QMetaObject::invokeMethod(this, [this] { if (refreshQueued_) refresh(); }, Qt::QueuedConnection);
}

// Brings the sheet in line with the store's prompt. A prompt that changed, say to a new code,
// closes the old sheet and opens another, so the code on screen is the one being confirmed.
void SyncView::syncSheet() {
  const auto& prompt = store_->prompt();
  if (sheet_ && (!prompt || !(*prompt == sheet_->prompt()))) {
    PairSheet* old = sheet_;
    // Cleared and disconnected before close(), because close() emits finished, which would
    // otherwise reject the pairing. Deletion waits for the event loop, as this may run inside the
    // sheet's own button click.
    sheet_ = nullptr;
    old->disconnect(this);
    old->close();
    old->deleteLater();
  }
  if (prompt && !sheet_) {
    sheet_ = new PairSheet(*prompt, this);
    connect(sheet_, &PairSheet::chose, this, [this](bool accept) { store_->confirm(accept); });
    // Closed any other way (Escape, the window's close): the code is rejected.
    connect(sheet_, &QDialog::finished, this, [this] { store_->confirm(false); });
    sheet_->open();
  }
}

// Platforms not named here, including an empty one, get the desktop symbol.
QString SyncView::platformSymbol(const std::string& platform) {
  if (platform == "android") return QStringLiteral("iphone");
  if (platform == "macos" || platform == "windows") return QStringLiteral("laptopcomputer");
  return QStringLiteral("desktopcomputer");
}

// `now` is in seconds while `lastMs` is in milliseconds. With lastMs 1000000 and now 1030 the age
// is 30 and the text says just now; with now 8200 it is 7200, two hours ago.
QString SyncView::status(const SyncPeer& peer, const SyncStore& store, double now) {
  QString text;
  if (peer.lastMs <= 0) {
    text = QStringLiteral("还没有同步过");
  } else {
    double t = peer.lastMs / 1000.0;
    // A time ahead of this device's clock gives a negative age and also lands here. A failure this
    // recent is shown without its time.
    if (now - t < 60) {
      text = peer.lastOk ? QStringLiteral("上次同步：刚刚")
                         : QStringLiteral("上次同步失败：") + q(peer.lastError);
    } else {
      QString rel = q(relativeTimeText(now - t));
      text = peer.lastOk ? QStringLiteral("上次同步：") + rel
                         : QStringLiteral("上次同步失败（") + rel + QStringLiteral("）：") +
                               q(peer.lastError);
    }
  }
  // With discovery off the nearby list says nothing about who is around, so no claim is made. A
  // peer with a known address is not called absent either.
  if (store.nearbyOn() && !store.isNear(peer) && peer.addr.empty()) {
    text += QStringLiteral(" · 不在附近");
  }
  return text;
}

QString SyncView::peerOptionsSummary(const SyncPeer& peer) {
  QStringList parts;
  if (peer.userdb) parts << QStringLiteral("词频");
  if (peer.cold) parts << QStringLiteral("小黑屋");
  if (peer.recent) parts << QStringLiteral("最近用词");
  if (peer.mapping) parts << QStringLiteral("候选映射");
  // The configuration is listed only where this device is the host, since otherwise the choice is
  // the other side's, as peerOptions() shows.
  if (peer.host && peer.config) parts << QStringLiteral("配置");
  return parts.isEmpty() ? QStringLiteral("未开启同步项") : parts.join(QStringLiteral("、"));
}

QWidget* SyncView::roleBadge(bool host, QWidget* parent) {
  auto* badge = new QLabel(host ? QStringLiteral("主机") : QStringLiteral("连接方"), parent);
  badge->setObjectName(QStringLiteral("roleBadge"));
  QColor c = host ? accent(parent) : secondaryColor(parent);
  QColor fill = c;
  // The fill is the text colour at 14% opacity. Both colours are written with HexArgb below
  // because the default name() drops the alpha and would make the fill solid.
  fill.setAlphaF(0.14);
  QFont f = badge->font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  f.setWeight(QFont::Medium);
  badge->setFont(f);
  badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px;"
                                      " padding: 2px 8px; }")
                           .arg(c.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
  badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return badge;
}

// Rebuilds the page from scratch, so no widget has to be kept in step with the store. Anything
// that must survive belongs in the store or the view's own members.
void SyncView::refresh() {
  // Lowered before building, so a change that comes in meanwhile queues a new rebuild.
  refreshQueued_ = false;
  syncSheet();
  page_->clear();
  const SyncStore& s = *store_;
  // Without the service the message is the whole page: the lists the store still holds may be out
  // of date and their buttons would have nobody to answer them.
  if (!s.available()) {
    auto* section = new FormSection;
    auto* text = formText(s.error() ? q(*s.error()) : QString::fromUtf8(kUnavailable), "secondary");
    text->setObjectName(QStringLiteral("unavailableText"));
    text->setWordWrap(true);
    section->addRow(text);
    page_->add(section);
    page_->addStretch();
    return;
  }
  auto* mine = new FormSection(QStringLiteral("本机"));
  auto* name = formText(q(s.myName()), "secondary");
  name->setObjectName(QStringLiteral("myName"));
  mine->addRow(labeledRow(QStringLiteral("设备名称"), name));
  page_->add(mine);

  if (s.peers().empty()) {
    auto* section = new FormSection(QStringLiteral("已配对的设备"));
    auto* none = formText(QStringLiteral("暂无已配对的设备"), "secondary");
    none->setAlignment(Qt::AlignCenter);
    none->setContentsMargins(0, 12, 0, 12);
    section->addRow(none);
    page_->add(section);
  } else {
    // Only the first peer's section carries the heading, so the sections read as one group.
    for (size_t i = 0; i < s.peers().size(); ++i) page_->add(peerSection(s.peers()[i], i == 0));
  }

  auto* near = new FormSection(QStringLiteral("附近的设备"));
  near->setObjectName(QStringLiteral("nearbySection"));
  auto* switchRow = new QWidget;
  auto* h = new QHBoxLayout(switchRow);
  h->setContentsMargins(0, 8, 0, 8);
  h->addWidget(titleCaption(QStringLiteral("发现附近的设备"),
                            QStringLiteral("关闭后不查找附近的设备，本机也不会被发现"), switchRow),
               1);
  auto* discover = switchBox(QStringLiteral("nearby"), s.nearbyOn(), switchRow);
  h->addWidget(discover);
  // The store is set before the request is sent, so the page reacts without waiting for the
  // answer. The rebuild this causes is queued and runs after this handler returns.
  connect(discover, &QCheckBox::toggled, this, [this](bool on) {
    store_->setNearbyOn(on);
    store_->setSearching(on);
    SyncStore::Request r = SyncStore::request("sync.nearby");
    r.accept = on;
    store_->send(r);
  });
  near->addRow(switchRow);
  if (s.nearbyOn()) {
    for (const auto& device : s.nearby()) {
      // Paired devices already have a section above, so they are left out here by id.
      bool paired = std::any_of(s.peers().begin(), s.peers().end(),
                                [&](const SyncPeer& p) { return p.id == device.id; });
      if (!paired) near->addRow(nearbyRow(device));
    }
    near->addRow(searchRow());
    near->setFooter(QStringLiteral("配对时，请在两台设备上打开“同步与迁移”页面。"));
  }
  page_->add(near);
  page_->addStretch();
}

FormSection* SyncView::peerSection(const SyncPeer& peer, bool first) {
  auto* section = new FormSection(first ? QStringLiteral("已配对的设备") : QString());
  section->setObjectName(QStringLiteral("peer:") + q(peer.id));
  auto* head = new QWidget;
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(0, 8, 0, 8);
  h->addWidget(iconLabel(platformSymbol(peer.platform), accent(this), 20, head));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* nameLine = new QHBoxLayout;
  nameLine->setSpacing(6);
  // Names are what devices call themselves: two paired devices whose names read alike are
  // told apart by their ids, in full, since a key can be ground to match a short end.
  std::string shown = peer.name.empty() ? peer.id : peer.name;
  const bool shared = std::any_of(store_->peers().begin(), store_->peers().end(), [&](const SyncPeer& o) {
    // The peer itself is in the list, so its own id is excluded; otherwise every name would look
    // shared.
    return o.id != peer.id && ::zavo::input::sync::names_look_alike(o.name, peer.name);
  });
  if (shared) shown += "（" + ::zavo::input::sync::id_shown(peer.id) + "）";
  auto* name = formText(q(shown), nullptr, head);
  name->setObjectName(QStringLiteral("peerName"));
  nameLine->addWidget(name);
  nameLine->addWidget(roleBadge(peer.host, head));
  nameLine->addStretch();
  texts->addLayout(nameLine);
  auto* status = formText(SyncView::status(peer, *store_, now_()), "caption", head);
  status->setObjectName(QStringLiteral("peerStatus"));
  texts->addWidget(status);
  h->addLayout(texts, 1);
  // A busy peer shows progress in place of the button, so a second sync cannot be started from
  // here.
  if (store_->busy().count(peer.id)) {
    h->addWidget(new Spinner(14, head));
    auto* progress = formText(q(store_->progressText(peer.id)), "secondary", head);
    progress->setObjectName(QStringLiteral("peerProgress"));
    h->addWidget(progress);
  } else {
    auto* now = new QPushButton(QStringLiteral("立即同步"), head);
    now->setObjectName(QStringLiteral("syncNow"));
    // A sync needs a way to reach the peer: it was found nearby, or its address is known.
    now->setEnabled(store_->isNear(peer) || !peer.addr.empty());
    // The peer is copied into the handler, because the store replaces its list with each state
    // answer and a reference would dangle.
    connect(now, &QPushButton::clicked, this, [this, peer] { store_->syncNow(peer); });
    h->addWidget(now);
  }
  section->addRow(head);

  // Looked up by id in the view, so an open row stays open through rebuilds and through changes in
  // the peers' order.
  const bool open = expandedPeers_.count(peer.id) > 0;
  auto* group = new QWidget;
  auto* gv = new QVBoxLayout(group);
  gv->setContentsMargins(0, 0, 0, 0);
  auto* label = new TapRow(
      [this, id = peer.id] {
        // erase() returns 0 when the id was not there, which makes this a toggle: closed rows are
        // added, open ones removed.
        if (!expandedPeers_.erase(id)) expandedPeers_.insert(id);
        refresh();
      },
      group);
  label->setObjectName(QStringLiteral("optionsLabel"));
  auto* lh = new QHBoxLayout(label);
  lh->setContentsMargins(0, 8, 0, 8);
  lh->addWidget(iconLabel(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                          secondaryColor(this), 10, label));
  lh->addWidget(formText(QStringLiteral("同步选项"), nullptr, label));
  lh->addStretch();
  auto* summary = formText(peerOptionsSummary(peer), "caption", label);
  summary->setObjectName(QStringLiteral("optionsSummary"));
  lh->addWidget(summary);
  gv->addWidget(label);
  if (open) gv->addWidget(peerOptions(peer));
  section->addRow(group);

  auto* forget = new QPushButton(QStringLiteral("解除配对"));
  forget->setObjectName(QStringLiteral("forget"));
  forget->setFlat(true);
  setTextColor(forget, systemRed());
  connect(forget, &QPushButton::clicked, this, [this, peer] { askForget(peer); });
  auto* forgetRow = new QWidget;
  auto* fh = new QHBoxLayout(forgetRow);
  fh->setContentsMargins(0, 4, 0, 4);
  fh->addWidget(forget);
  fh->addStretch();
  section->addRow(forgetRow);
  return section;
}

// Builds the options of one peer: four switches either side may set, then the configuration row,
// which depends on the role.
QWidget* SyncView::peerOptions(const SyncPeer& peer) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("peerOptions"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 8, 0, 0);
  v->setSpacing(0);
  v->addWidget(formDivider(box));
  struct Row {
    const char* key;
    const char* title;
    const char* caption;
    bool on;
  };
  // The key serves twice, as part of the switch's object name and as the preference name sent to
  // the service, so renaming one changes the request.
  const Row rows[] = {
      {"userdb", "同步词频", "合并两台设备的用户词典", peer.userdb},
      {"cold", "同步小黑屋", "合并删词、隐藏与置顶记录", peer.cold},
      {"recent", "同步最近用词", "合并两台设备的近期用词", peer.recent},
      {"mapping", "同步候选映射", "双向合并，删除的映射也会同步", peer.mapping},
  };
  auto addSwitch = [&](const QString& key, const QString& title, const QString& caption, bool on) {
    auto* row = new QWidget(box);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 10, 0, 10);
    h->addWidget(titleCaption(title, caption, row), 1);
    auto* sw = switchBox(key, on, row);
    // Sends just the key that was flipped, for example {\"cold\": false}. The store's copy of the
    // peer is not touched; the new value shows there once a state answer carries it.
    connect(sw, &QCheckBox::toggled, this, [this, peer, key](bool value) {
      store_->setPeer(peer, {{key.toStdString(), value}});
    });
    h->addWidget(sw);
    v->addWidget(row);
  };
  for (const Row& r : rows) {
    addSwitch(QString::fromLatin1(r.key), QString::fromUtf8(r.title), QString::fromUtf8(r.caption),
              r.on);
    v->addWidget(formDivider(box));
  }
  // Only the host gets a switch, because its configuration overwrites the other device's. The
  // other side sees a line saying that the host decides.
  if (peer.host) {
    addSwitch(QStringLiteral("config"), QStringLiteral("同步配置到对方"),
              QStringLiteral("本机是主机，本机的配置会整份覆盖 ") + q(peer.name), peer.config);
  } else {
    auto* value = formText(QStringLiteral("由主机 ") + q(peer.name) + QStringLiteral(" 决定"),
                           "secondary");
    value->setObjectName(QStringLiteral("configByHost"));
    auto* row = labeledRow(QStringLiteral("同步配置"), value, box);
    row->layout()->setContentsMargins(0, 10, 0, 10);
    v->addWidget(row);
  }
  return box;
}

QWidget* SyncView::nearbyRow(const SyncNearby& device) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("nearby:") + q(device.id));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 8, 0, 8);
  h->setSpacing(12);
  h->addWidget(iconLabel(platformSymbol(device.platform), accent(this), 16, row));
  // A nearby device is only what it advertises: one whose name reads like a paired device's
  // is another device (the paired one is listed above, not here), and says so with its id.
  const auto& peers = store_->peers();
  // Compares by likeness, not equality, so a name that merely reads like a paired one is marked
  // too. The first match is the one the warning names.
  auto known = std::find_if(peers.begin(), peers.end(), [&](const SyncPeer& p) {
    return ::zavo::input::sync::names_look_alike(p.name, device.name);
  });
  std::string shown = device.name;
  // The advertised id is only text too: id_shown shows one not of a device id's form whole.
  if (known != peers.end()) shown += "（" + ::zavo::input::sync::id_shown(device.id) + "）";
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = formText(q(shown), nullptr, row);
  name->setObjectName(QStringLiteral("nearbyName"));
  texts->addWidget(name);
  if (known != peers.end()) {
    auto* warning = formText(QStringLiteral("已配对的设备中已有一台叫“") + q(known->name) +
                                 QStringLiteral("”，这是另一台设备"),
                             "caption", row);
    warning->setObjectName(QStringLiteral("nearbyWarning"));
    setTextColor(warning, systemRed());
    texts->addWidget(warning);
  }
  h->addLayout(texts, 1);
  // The role picked for this device earlier, kept by id across rebuilds. Without an entry this
  // device is the host.
  auto it = nearbyAsHost_.find(device.id);
  const bool asHost = it == nearbyAsHost_.end() || it->second;
  const bool pairing = store_->pairing();
  auto* hostButton = new QRadioButton(QStringLiteral("主机"), row);
  auto* joinButton = new QRadioButton(QStringLiteral("连接方"), row);
  hostButton->setObjectName(QStringLiteral("roleHost"));
  joinButton->setObjectName(QStringLiteral("roleClient"));
  // Buttons with the same parent would exclude each other anyway; the group ties the pair together
  // explicitly.
  auto* group = new QButtonGroup(row);
  group->addButton(hostButton);
  group->addButton(joinButton);
  (asHost ? hostButton : joinButton)->setChecked(true);
  hostButton->setAccessibleName(QStringLiteral("本机角色"));
  for (auto* b : {hostButton, joinButton}) {
    // While a pairing is under way the roles and the pair button are locked in every nearby row,
    // as the flag is one for the whole store.
    b->setEnabled(!pairing);
    h->addWidget(b);
  }
  // One connection covers both buttons, since choosing either toggles the host button. It is made
  // after the initial check above, so building the row records no choice.
  connect(hostButton, &QRadioButton::toggled, this,
          [this, id = device.id](bool on) { nearbyAsHost_[id] = on; });
  auto* pair = new QPushButton(pairing ? QStringLiteral("正在连接…") : QStringLiteral("配对"), row);
  pair->setObjectName(QStringLiteral("pair"));
  pair->setEnabled(!pairing);
  // The role is looked up at the click, not when the row was built, so a choice made since then
  // counts. In this request `accept` carries the role: true means this device is the host.
  connect(pair, &QPushButton::clicked, this, [this, id = device.id] {
    auto found = nearbyAsHost_.find(id);
    SyncStore::Request r = SyncStore::request("sync.pair");
    r.peer = id;
    r.accept = found == nearbyAsHost_.end() || found->second;
    store_->send(r);
  });
  h->addWidget(pair);
  return row;
}

// Shows one of three things: a spinner while searching, or afterwards a line saying whether
// something new was found, with a button to search again.
QWidget* SyncView::searchRow() {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("searchRow"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 8, 0, 8);
  h->setSpacing(8);
  const SyncStore& s = *store_;
  if (s.searching()) {
    h->addWidget(new Spinner(14, row));
    auto* text = formText(QStringLiteral("正在查找附近的设备…"), "secondary", row);
    text->setObjectName(QStringLiteral("searchText"));
    h->addWidget(text);
    h->addStretch();
    return row;
  }
  // Counts only unpaired devices, matching the rows listed above: if the one device found is
  // already paired, the line says that no other was found.
  bool anyNew = std::any_of(s.nearby().begin(), s.nearby().end(), [&](const SyncNearby& n) {
    return std::none_of(s.peers().begin(), s.peers().end(),
                        [&](const SyncPeer& p) { return p.id == n.id; });
  });
  auto* text = formText(anyNew ? QStringLiteral("查找完成") : QStringLiteral("没有找到其他设备"),
                        "secondary", row);
  text->setObjectName(QStringLiteral("searchText"));
  h->addWidget(text);
  h->addStretch();
  auto* again = new QPushButton(QStringLiteral("重新查找"), row);
  again->setObjectName(QStringLiteral("searchAgain"));
  connect(again, &QPushButton::clicked, this, [this] {
    // Set before sending, so the spinner replaces the button without waiting for the answer.
    store_->setSearching(true);
    store_->send(SyncStore::request("sync.discover"));
  });
  h->addWidget(again);
  return row;
}

// Asks first and sends the request only from the destructive button. open() does not block, so the
// rest happens in the two handlers, after this method has returned.
void SyncView::askForget(const SyncPeer& peer) {
  forgetting_ = peer;
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("forgetDialog"));
  box->setWindowTitle(QStringLiteral("解除配对"));
  box->setText(QStringLiteral("解除配对"));
  box->setInformativeText(QStringLiteral("之后与“") + q(peer.name) +
                          QStringLiteral("”不再同步，要同步得重新配对。"));
  QPushButton* destroy = box->addButton(QStringLiteral("解除配对"), QMessageBox::DestructiveRole);
  destroy->setObjectName(QStringLiteral("confirmForget"));
  box->addButton(QMessageBox::Cancel);
  // The box closes (and clears `forgetting`) before this runs: the peer travels with it.
  connect(destroy, &QPushButton::clicked, this, [this, id = peer.id] {
    SyncStore::Request r = SyncStore::request("sync.forget");
    r.peer = id;
    store_->send(r);
  });
  // Runs however the box is closed, by either button or by Escape, so the peer is reset and the
  // box deleted in one place.
  connect(box, &QMessageBox::finished, this, [this, box] {
    forgetting_.reset();
    box->deleteLater();
  });
  forgetDialog_ = box;
  box->open();
}

}  // namespace zavo::settings
