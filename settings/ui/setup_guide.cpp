/*
 * Supplies the setup guide's step texts, its small building-block widgets, and the file and
 * desktop calls behind its steps. Step texts come from a table indexed by SetupStep, and raw
 * integers pass through setupStepFromRaw() first. The widgets build their layouts once in their
 * constructors, with the card and the badge painting their own backgrounds. The inference intro
 * remembers that it was seen through a marker file, and the accessibility helpers read a status
 * file, signal the running input method over the session bus, or open a settings page.
 */
#include "settings/ui/setup_guide.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sys/replace_file.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace fs = std::filesystem;

namespace {
struct StepText {
  const char *label, *title, *summary;
};
// One row for each SetupStep value, in enum order, because the three accessors below index it
// without a bounds check.
const StepText kSteps[] = {
    {"添加输入法", "把 Zavo 添加到输入法", "添加后，就可以在菜单栏或用 Control-空格键切换到 Zavo。"},
    {"辅助功能", "允许读取输入上下文",
     "Zavo 会参考光标前的文字给候选排序。这一步可以跳过，不影响正常输入。"},
    {"推理模式", "选择推理模式",
     "新增联合推理：两个模型按权重一起打分，可按使用场景选组合。模型都在本机运行，不下载也能输入。"},
};
}  // namespace

std::optional<SetupStep> setupStepFromRaw(int raw) {
  // The bounds follow the enum's values 0 to 2: 2 becomes SetupStep::model, while -1 and 3 give
  // nullopt instead of an index outside kSteps.
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<SetupStep>(raw);
}
const char* setupStepLabel(SetupStep s) { return kSteps[static_cast<int>(s)].label; }
const char* setupStepTitle(SetupStep s) { return kSteps[static_cast<int>(s)].title; }
const char* setupStepSummary(SetupStep s) { return kSteps[static_cast<int>(s)].summary; }

SetupCard::SetupCard(int padding, QWidget* parent) : QFrame(parent) {
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(padding, padding, padding, padding);
  content_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SetupCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset puts the centre of the 1-pixel border on pixel centres, so the line stays
  // sharp and inside the widget.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(path, palette().color(QPalette::Base));
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.drawPath(path);
}

namespace {
class NumberBadge : public QLabel {
 public:
  explicit NumberBadge(int n) : QLabel(QString::number(n)) {
    // NumberedSteps::numbers() finds the badges by this object name, so both must change together.
    setObjectName(QStringLiteral("stepNumber"));
    setAlignment(Qt::AlignCenter);
    setFixedSize(18, 18);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::DemiBold);
    setFont(f);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    {
      // The inner scope ends this painter before QLabel opens its own on the same widget, since Qt
      // allows one active painter per device. Drawing the disc first also leaves the digit on top.
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      QColor c = secondaryColor(this);
      c.setAlphaF(0.15);
      p.setBrush(c);
      p.setPen(Qt::NoPen);
      p.drawEllipse(rect());
    }
    QLabel::paintEvent(e);
  }
};
}  // namespace

NumberedSteps::NumberedSteps(const QStringList& items, QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  int n = 0;
  for (const QString& item : items) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new NumberBadge(++n), 0, Qt::AlignTop);
    auto* text = new QLabel(item);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    // Adding the row to the installed layout makes the badge and label children of this widget,
    // which gives them an owner and lets numbers() find them.
    col->addLayout(row);
  }
}

QStringList NumberedSteps::numbers() const {
  QStringList out;
  for (auto* l : findChildren<QLabel*>(QStringLiteral("stepNumber"))) out << l->text();
  return out;
}

FactLine::FactLine(const QString& symbol, const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* icon = new QLabel;
  // The icon's colour is fixed here at construction, unlike the badge, which asks for its colour
  // at each paint. At ratio 2.0 the 14-point symbol has 28 by 28 pixels.
  icon->setPixmap(symbolPixmap(symbol, secondaryColor(this), 14, 2.0));
  icon->setFixedWidth(18);
  icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  icon->setAccessibleName(QString());
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  row->addWidget(label, 1);
}

namespace InferenceIntro {

void markSeen(const fs::path& userDataDir) {
  std::error_code ec;
  fs::path marker = userDataDir / kMarker;
  if (fs::exists(marker, ec)) return;
  fs::create_directories(userDataDir, ec);
  // Without O_TRUNC, a file that appeared since the check keeps its content. If the folder could
  // not be created, the open fails and seen() stays false.
  const int fd = zavo::sys::open_user_file(marker.string(), O_WRONLY | O_CREAT, 0644, /*follow=*/false);
  if (fd >= 0) ::close(fd);
}

bool seen(const fs::path& userDataDir) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as not seen.
  return fs::exists(userDataDir / kMarker, ec);
}

}  // namespace InferenceIntro

namespace AccessibilityStatus {

std::optional<bool> read(const fs::path& userDataDir) {
  auto text = readFile(userDataDir / "zavo_ax_status.txt", 4096);
  if (!text) return std::nullopt;
  // Trimming lets "1\n" count as "1"; the comparison is otherwise exact, so "10" or "true" gives
  // nullopt.
  QString t = QString::fromUtf8(text->data(), static_cast<int>(text->size())).trimmed();
  if (t == QLatin1String("1")) return true;
  if (t == QLatin1String("0")) return false;
  return std::nullopt;
}

std::string connectionName(const std::string& inputBundleID) {
  return inputBundleID + "_Connection";
}

bool request(const std::string& inputBundleID) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  auto owned = bus.interface()->isServiceRegistered(QString::fromStdString(connectionName(inputBundleID)));
  // An invalid reply means the bus query itself failed, which is treated like a name without an
  // owner.
  if (!owned.isValid() || !owned.value()) return false;
  // The result tells only whether the post succeeded, not what the user answered.
  return Notifications::post(kRequestNotification);
}

void openSettings() {
  QString panel = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
  // A panel that is installed but fails to start does not return here, so the help page is still
  // tried.
  if (!panel.isEmpty() &&
      QProcess::startDetached(panel, {QStringLiteral("universal-access")})) {
    return;
  }
  QString help = QDir(QCoreApplication::applicationDirPath())
                     .absoluteFilePath(QStringLiteral("../Resources/accessibility.html"));
  // With neither a panel nor a help file, the call ends silently.
  if (QFileInfo::exists(help)) QDesktopServices::openUrl(QUrl::fromLocalFile(help));
}

}  // namespace AccessibilityStatus

}  // namespace zavo::settings
