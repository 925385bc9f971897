// The one settings program per user, on a private session bus: a stand-in for the program that
// holds the name (or for the notification service) on a second connection records what it is
// sent, and answers or stays silent.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <memory>
#include <mutex>
#include <vector>

#include "settings/shell/settings_instance.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

class StandIn : public QDBusVirtualObject {
 public:
  enum class Answer { all, activateOnly, none };
  Answer answer = Answer::all;
  QVariantList replyArguments;

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(message);
    }
    if (answer == Answer::none) return true;
    if (answer == Answer::activateOnly && message.member() != QLatin1String("Activate")) {
      connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
      return true;
    }
    connection.send(message.createReply(replyArguments));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  std::vector<QDBusMessage> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<QDBusMessage> calls_;
};

// The stand-in under `name` at `path` for as long as it lives. It answers on a thread of its
// own, since the caller blocks the main thread while it waits.
struct Holder {
  QString connectionName;
  QThread thread;
  std::unique_ptr<StandIn> standIn = std::make_unique<StandIn>();
  Holder(const QString& id, const QString& name, const QString& path) : connectionName(id) {
    thread.start();
    standIn->moveToThread(&thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, id);
    EXPECT_TRUE(bus.isConnected());
    EXPECT_TRUE(bus.registerVirtualObject(path, standIn.get()));
    EXPECT_TRUE(bus.registerService(name));
  }
  ~Holder() {
    QDBusConnection bus(connectionName);
    bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(connectionName);
    thread.quit();
    thread.wait();
  }
};

TEST(SettingsInstance, ALaterStartHandsItsRequestToTheRunningProgram) {
  test::application<QApplication>();
  using Answer = StandIn::Answer;
  using Claim = SettingsInstance::Claim;
  struct Case {
    const char* what;
    Answer answer;
    Claim claim;
    const char* members;  // what the running program is sent, in order
  } cases[] = {
      {"it opens the request", Answer::all, Claim::forwarded, "Open"},
      {"an older program knows only Activate", Answer::activateOnly, Claim::forwarded, "Open,Activate"},
      // a stuck program is asked once: asking again only doubles the wait before the user is told
      {"it does not answer", Answer::none, Claim::failed, "Open"},
  };
  int n = 0;
  for (const auto& c : cases) {
    Holder running(QStringLiteral("running%1").arg(n++), QString::fromLatin1(SettingsInstance::busName),
                   QString::fromLatin1(SettingsInstance::objectPath));
    running.standIn->answer = c.answer;
    SettingsInstance instance;
    QString why;
    EXPECT_EQ(instance.claim({QStringLiteral("--setup")}, &why), c.claim) << c.what;
    QStringList members;
    for (const QDBusMessage& m : running.standIn->calls()) members << m.member();
    EXPECT_EQ(members.join(QLatin1Char(',')).toStdString(), c.members) << c.what;
    const auto calls = running.standIn->calls();
    if (!calls.empty() && calls[0].member() == QLatin1String("Open"))
      EXPECT_EQ(calls[0].arguments().value(0).toStringList(), QStringList{QStringLiteral("--setup")}) << c.what;
    if (c.claim == Claim::failed) {
      // the message box's details, in the program's language
      EXPECT_FALSE(why.isEmpty()) << c.what;
      EXPECT_FALSE(why.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << why.toStdString();
    }
  }
}

// The start that finds the program stuck tells the user through the notification service.
TEST(SettingsInstance, AStuckProgramIsToldInANotification) {
  test::application<QApplication>();
  EXPECT_FALSE(SettingsInstance::notifyNotAnswering(QStringLiteral("timed out"), 1000))
      << "no notification service runs yet";
  Holder service(QStringLiteral("notifications"), QStringLiteral("org.freedesktop.Notifications"),
                 QStringLiteral("/org/freedesktop/Notifications"));
  service.standIn->replyArguments = {QVariant::fromValue(uint(7))};
  EXPECT_TRUE(SettingsInstance::notifyNotAnswering(QStringLiteral("timed out")));
  const auto calls = service.standIn->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].member(), QStringLiteral("Notify"));
  const QVariantList args = calls[0].arguments();
  ASSERT_EQ(args.size(), 8);
  EXPECT_EQ(args[3].toString(), QStringLiteral("Zavo 设置没有响应"));
  EXPECT_TRUE(args[4].toString().contains(QStringLiteral("没有响应"))) << args[4].toString().toStdString();
}

// With no notification service the user is told in a message box, which speaks Chinese like
// the program's windows, the details toggle too.
TEST(SettingsInstance, TheStuckMessageBoxSpeaksChinese) {
  test::application<QApplication>();
  QStringList texts;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    for (QAbstractButton* button : box->buttons()) {
      texts << button->text();
      if (box->buttonRole(button) == QMessageBox::ActionRole) {
        button->click();  // shows the details: the toggle's text changes
        texts << button->text();
      }
    }
    box->done(0);
  });
  QTimer::singleShot(5000, [] {  // a hang guard: no box came up
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  SettingsInstance::tellNotAnswering(QStringLiteral("timed out"));
  ASSERT_EQ(texts.size(), 3) << texts.join(QLatin1Char('|')).toStdString();
  for (const QString& text : texts)
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
        << text.toStdString();
}

}  // namespace
}  // namespace zavo::settings
