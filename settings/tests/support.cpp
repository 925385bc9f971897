#include "settings/tests/support.h"

#include <QElapsedTimer>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUuid>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings/appearance/install.h"
#include "settings/core/settings_core.h"
#include "settings/store/zip_reader.h"

namespace zavo::settings::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  path = fs::temp_directory_path() /
         ("zavo-settings-test-" + QUuid::createUuid().toString(QUuid::Id128).toStdString());
  fs::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

int exitOnTerminal(const std::function<int()>& body) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  bool ended = false, hungUp = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    // Drained so that a prompt never blocks on a full terminal; once the child's side is
    // closed the master only reports the hang-up, and the wait is paced by sleeping.
    pollfd p{master, POLLIN, 0};
    if (!hungUp && ::poll(&p, 1, 100) > 0) {
      char buffer[256];
      hungUp = ::read(master, buffer, sizeof buffer) <= 0;
    } else if (hungUp) {
      ::usleep(10000);
    }
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(master);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

BusRecorder::BusRecorder(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    observations_.push_back(platform::DistributedCenter::observe(
        name, [this, name](const std::string& info) { got_.push_back({name, info}); }));
  }
}

const std::vector<std::pair<std::string, std::string>>& BusRecorder::wait(size_t count) {
  QElapsedTimer timer;
  timer.start();
  while (got_.size() < count && timer.elapsed() < 500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Let anything unexpected arrive too.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return got_;
}

void settleNotices(const std::string& name) {
  const std::string mark = "{\"settle\":\"" + QUuid::createUuid().toString(QUuid::Id128).toStdString() + "\"}";
  bool back = false;
  auto watch = platform::DistributedCenter::observe(name, [&](const std::string& info) { back = back || info == mark; });
  if (!watch || !platform::DistributedCenter::post(name, mark)) return;
  QElapsedTimer timer;
  timer.start();
  while (!back && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void useRealCore() {
  installPanelAppearance();
  SettingsCore::useLibrary(ZAVO_TEST_CORE);
}

void useFixtureCore(const char* mode) {
  setenv("ZAVO_FIXTURE_MODE", mode, 1);
  SettingsCore::useLibrary(ZAVO_FIXTURE_CORE);
}

namespace {
using ZipReader = settings::ZipReader;
void put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i) & 0xff);
}
}  // namespace

std::string storedZip(const std::vector<ZipRecord>& records) {
  std::string out, central;
  for (const ZipRecord& r : records) {
    const uint64_t at = out.size();
    const uint32_t crc = ZipReader::crc32(r.data);
    auto common = [&](std::string& to, const std::string& extra) {
      put(to, 20, 2);  // version needed
      put(to, 0, 2);   // flags
      put(to, 0, 2);   // stored
      put(to, 0, 4);   // time and date
      put(to, crc, 4);
      put(to, r.data.size(), 4);
      put(to, r.data.size(), 4);
      put(to, r.name.size(), 2);
      put(to, extra.size(), 2);
    };
    out += "PK\x03\x04";
    common(out, r.localExtra);
    out += r.name + r.localExtra + r.data;
    central += "PK\x01\x02";
    put(central, 20, 2);  // made by
    common(central, r.centralExtra);
    put(central, 0, 6);  // comment length, disk, internal attributes
    put(central, 0, 4);  // external attributes
    put(central, at, 4);
    central += r.name + r.centralExtra;
  }
  std::string end = "PK\x05\x06";
  put(end, 0, 4);
  put(end, records.size(), 2);
  put(end, records.size(), 2);
  put(end, central.size(), 4);
  put(end, out.size(), 4);
  put(end, 0, 2);
  return out + central + end;
}

std::string unicodePathField(const std::string& raw, const std::string& name) {
  std::string field;
  put(field, 0x7075, 2);
  put(field, 5 + name.size(), 2);
  field += '\x01';
  put(field, ZipReader::crc32(raw), 4);
  return field + name;
}

}  // namespace zavo::settings::test
