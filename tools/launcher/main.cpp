// ZavoSettingsLauncher: starts the settings program of the installed input method.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/bundle/bundle.h"
#include "platform/log/log.h"
#include "tools/launcher/launcher.h"

extern char** environ;

int main(int argc, char** argv) {
  std::vector<std::string> addresses(argv + 1, argv + argc);
  zavo::tools::LauncherDelegate delegate;
  delegate.bases = zavo::platform::input_method_folders();
  delegate.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  delegate.open = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
    // argvs owns the text that the pointers in a refer to. It must be complete before they are
    // taken, since a later insert could move the strings and leave the pointers dangling.
    std::vector<std::string> argvs = {program.string()};
    argvs.insert(argvs.end(), args.begin(), args.end());
    std::vector<char*> a;
    for (auto& s : argvs) a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child leads a session of its own, so closing the launcher's terminal does not hang it
    // up.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    int rc = posix_spawn(&pid, a[0], nullptr, &attr, a.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno, so the text is made from rc.
    return rc == 0 ? std::string() : std::string(std::strerror(rc));
  };
  delegate.alert = [&](const std::string& message, const std::string& informative) {
    std::fprintf(stderr, "%s\n%s\n", message.c_str(), informative.c_str());
    // A message box needs an application object, so it is made only when there is something to
    // show. The text is already on stderr by then, in case Qt cannot reach a display.
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(message),
                    QMessageBox::Ok);
    box.setInformativeText(QString::fromStdString(informative));
    box.exec();
  };
  delegate.log = [](const std::string& line) {
    static const zavo::platform::Logger logger("tovakri.zavo.settings", "launcher");
    std::fprintf(stderr, "%s\n", line.c_str());
    logger.error("%s", line.c_str());
  };
  return delegate.run(addresses);
}
