/*
 * Claims a name on the session bus so that one process runs the settings window, and hands the
 * request of a later start to the process holding that name. claim() exports the object, tries for
 * the name and, when it does not get it, calls Open on the holder, with Activate as the fallback.
 * In the holder these calls reach the two slots, which pass them on to the handler. When no answer
 * comes, tellNotAnswering reports it by notification or, failing that, in a message box. owner_
 * tells the destructor whether there is a name to give back.
 */
#include "settings/shell/settings_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QVariantMap>

namespace zavo::settings {

namespace {

const char* const kNotTitle = "Zavo 设置没有响应";
const char* const kNotText =
    "已打开的 Zavo 设置窗口没有响应。请等它恢复，或结束它后重新打开 Zavo 设置。";

// A reply that did not come in time: the owner is stuck, and asking again only waits again.
bool unanswered(const QDBusMessage& answer) {
  // Empty for a normal reply, which therefore matches none of the names below.
  const QString name = answer.errorName();
  return name == QDBusError::errorString(QDBusError::NoReply) ||
         name == QDBusError::errorString(QDBusError::Timeout) ||
         name == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

// Why the running program took no request, for the message's details, in its language.
QString reasonOf(const QDBusMessage& answer) {
  // Integer division turns the limit into whole seconds: 4000 / 1000 gives 4, while a limit under
  // 1000 ms would read as 0.
  if (unanswered(answer))
    return QStringLiteral("已打开的窗口在 %1 秒内没有回答。").arg(SettingsInstance::kAnswerTimeoutMs / 1000);
  return QStringLiteral("已打开的窗口没有接受请求。");
}

// The texts Qt gives the message box itself (its button and the details toggle), in the
// program's language: Qt's own translations are not shipped with it.
class MessageBoxChinese : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    static const struct {
      const char* context;
      const char* source;
      const char* text;
    } kTexts[] = {
        {"QPlatformTheme", "OK", "好"},
        {"QMessageBox", "Show Details...", "显示详细信息…"},
        {"QMessageBox", "Hide Details...", "隐藏详细信息…"},
    };
    for (const auto& t : kTexts)
      if (qstrcmp(context, t.context) == 0 && qstrcmp(source, t.source) == 0)
        return QString::fromUtf8(t.text);
    // No file is loaded into the base class, so this gives a null string and Qt falls back to its
    // other translators, then to the source text.
    return QTranslator::translate(context, source, disambiguation, n);
  }
  // With no file loaded the base class would report itself empty, and installTranslator() returns
  // false for an empty translator.
  bool isEmpty() const override { return false; }
};

}  // namespace

SettingsInstance::SettingsInstance(QObject* parent) : QObject(parent) {}

SettingsInstance::~SettingsInstance() {
  if (!owner_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The reverse of the order in claim(): the name goes first, so it never points at a missing
  // object.
  bus.unregisterService(QString::fromLatin1(busName));
  bus.unregisterObject(QString::fromLatin1(objectPath));
}

// `why` is also filled when the first attempt fails and the second one wins the name, so it has
// meaning only together with Claim::failed.
SettingsInstance::Claim SettingsInstance::claim(const QStringList& request, QString* why) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Claim::unguarded;
  const QString name = QString::fromLatin1(busName), path = QString::fromLatin1(objectPath);
  // The object is there before the name, so a start that finds the name can always call it.
  if (!bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots)) {
    if (why) *why = QStringLiteral("无法在会话总线上登记窗口。");
    return Claim::failed;
  }
  // Twice: an owner that is just ending lets the name go instead of answering.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without queueing, a taken name is reported at once instead of being passed to this process
    // later, when nobody expects it.
    auto reply = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
      owner_ = true;
      return Claim::owner;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(name, path, QString::fromLatin1(busName),
                                                       QStringLiteral("Open"));
    // The whole list travels as one string array, the single argument that Open takes.
    call << request;
    QDBusMessage answer = bus.call(call, QDBus::Block, kAnswerTimeoutMs);
    // An owner from before requests travelled knows only Activate.
    if (answer.type() == QDBusMessage::ErrorMessage &&
        answer.errorName() == QDBusError::errorString(QDBusError::UnknownMethod)) {
      call = QDBusMessage::createMethodCall(name, path, QString::fromLatin1(busName),
                                            QStringLiteral("Activate"));
      answer = bus.call(call, QDBus::Block, kAnswerTimeoutMs);
    }
    if (answer.type() == QDBusMessage::ReplyMessage) {
      // The destructor skips a process that is not the owner, so the object is taken off the
      // shared connection here.
      bus.unregisterObject(path);
      return Claim::forwarded;
    }
    if (why) *why = reasonOf(answer);
    // Other errors, such as a holder that has just left the bus, are worth the second attempt.
    if (unanswered(answer)) break;
  }
  bus.unregisterObject(path);
  return Claim::failed;
}

void SettingsInstance::Activate() {
  if (handler_) handler_({});
}

// The reply goes out after the handler returns, so a handler that runs longer than
// kAnswerTimeoutMs makes the later start report this window as stuck.
void SettingsInstance::Open(const QStringList& arguments) {
  if (handler_) handler_(arguments);
}

bool SettingsInstance::notifyNotAnswering(const QString& why, int timeoutMs) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  // The hint has to travel as a byte, hence uchar; a plain int would have another D-Bus type.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
  QString body = QString::fromUtf8(kNotText);
  if (!why.isEmpty()) body += QStringLiteral("\n(") + why + QStringLiteral(")");
  // Order and types must match the signature of Notify: uint(0) replaces no earlier notification,
  // and int(-1) leaves the display time to the service.
  call << QStringLiteral("Zavo") << uint(0) << QStringLiteral("input-keyboard")
       << QString::fromUtf8(kNotTitle) << body << QStringList() << hints << int(-1);
  QDBusMessage answer = bus.call(call, QDBus::Block, timeoutMs);
  return answer.type() == QDBusMessage::ReplyMessage;
}

void SettingsInstance::tellNotAnswering(const QString& why) {
  if (notifyNotAnswering(why)) return;
  MessageBoxChinese chinese;
  // Installed before the box is built, because the box asks for its button text while it is being
  // set up.
  QCoreApplication::installTranslator(&chinese);
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kNotTitle), QString::fromUtf8(kNotText),
                  QMessageBox::Ok);
  if (!why.isEmpty()) box.setDetailedText(why);
  box.exec();
  QCoreApplication::removeTranslator(&chinese);
}

}  // namespace zavo::settings
