#include "frontend/ax/accessibility_status.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "frontend/app/host_changes.h"
#include "frontend/app/zavo_app.h"
#include "frontend/core/core_runtime.h"
#include "platform/notify/notify.h"
#include "platform/runtime/loop.h"
#include "platform/sys/replace_file.h"

namespace zavo::frontend {
namespace fs = std::filesystem;

bool accessibilityBusReachable(bool start) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  if (start) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                       "org.a11y.Bus", "GetAddress");
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
  }
  return bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
}

AccessibilityStatusReporter& AccessibilityStatusReporter::shared() {
  static AccessibilityStatusReporter reporter;
  return reporter;
}

void AccessibilityStatusReporter::report() {
  const bool trusted = ZavoApp::accessibilityTrusted();
  if ((last && *last == trusted) || !url) return;
  last = trusted;
  (void)write_file_atomic(*url, trusted ? "1\n" : "0\n");
}

void AccessibilityStatusReporter::start(const fs::path& support) {
  url = support / "zavo_ax_status.txt";
  report();
  const uint64_t mine = ++timer_;
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [this, mine, weak = std::weak_ptr<std::function<void()>>(tick)] {
    if (timer_ != mine) return;
    report();
    if (auto next = weak.lock())
      platform::main_loop().post_after(platform::Millis(2000), [next] { (*next)(); });
  };
  // The chain keeps itself alive through the queued task.
  platform::main_loop().post_after(platform::Millis(2000), [tick] { (*tick)(); });
  observation_ = platform::DistributedCenter::observe(
      ZavoNotifications::requestAccessibility, [this](const std::string&) {
        auto& prompt = ZavoApp::state().requestAccessibility;
        if (prompt) prompt();
        report();
      });
}

void AccessibilityStatusReporter::stopForTesting() {
  ++timer_;
  observation_.reset();
  last.reset();
  url.reset();
}

namespace GlyphScanner {
namespace {

const platform::Logger& glyphLog() {
  static const platform::Logger log(ZavoApp::logSubsystem(), "glyph");
  return log;
}

std::string hex(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", cp);
  return buf;
}

std::string isoNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// The first `n` characters (not bytes) of UTF-8 text.
std::string firstCharacters(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

bool fontconfigCovers(uint32_t cp, const void* context) {
  return FcCharSetHasChar(static_cast<FcCharSet*>(const_cast<void*>(context)), cp);
}

}  // namespace

std::string tag(const fs::path& osRelease) {
  std::ifstream in(osRelease);
  std::string line, name, version, pretty;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = unquote(line.substr(eq + 1));
    if (key == "NAME") name = value;
    else if (key == "VERSION") version = value;
    else if (key == "PRETTY_NAME") pretty = value;
  }
  std::string os = !name.empty() ? (version.empty() ? name : name + " " + version) : pretty;
  if (os.empty()) os = "Linux";
  return os + "，";
}

std::string render(const std::string& tag, const std::string& isoTime,
                   bool (*covered)(uint32_t, const void*), const void* context, size_t* missing,
                   size_t* runs) {
  std::string body;
  size_t missed = 0, runCount = 0;
  for (auto [first, last] : kRanges) {
    std::optional<uint32_t> start;
    auto close = [&](uint32_t end) {
      if (!start) return;
      body += *start == end ? hex(end) : hex(*start) + "-" + hex(end);
      body += "\n";
      ++runCount;
      start.reset();
    };
    for (uint32_t cp = first; cp <= last; ++cp) {
      if (covered(cp, context)) {
        close(cp - 1);
        continue;
      }
      ++missed;
      if (!start) start = cp;
    }
    close(last);
  }
  if (body.empty()) body = "\n";
  if (missing) *missing = missed;
  if (runs) *runs = runCount;
  return "# 本机字体画不出的字（" + tag + isoTime + "），由 Zavo 生成\n" + body;
}

void scan(const fs::path& file, const std::string& tag) {
  const auto started = std::chrono::steady_clock::now();
  FcCharSet* all = FcCharSetCreate();
  if (FcInit()) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
    if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) {
      for (int i = 0; i < fonts->nfont; ++i) {
        FcCharSet* set = nullptr;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &set) == FcResultMatch && set)
          FcCharSetMerge(all, set, nullptr);
      }
      FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
  }
  size_t missing = 0, runs = 0;
  std::string text = render(tag, isoNow(), fontconfigCovers, all, &missing, &runs);
  FcCharSetDestroy(all);
  if (!write_file_atomic(file, text)) {
    glyphLog().error("glyph scan write failed: %s", file.c_str());
    return;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  glyphLog().info("glyph scan: %ld missing in %ld ranges, %.*f s", static_cast<long>(missing),
                  static_cast<long>(runs), 1, seconds);
}

void startIfNeeded(const fs::path& support) {
  const fs::path file = support / "glyph_missing.txt";
  const std::string t = tag();
  const auto head = zavo::sys::read_at_most(zavo::sys::open_user_file(file.string(), O_RDONLY), 800);
  if (head && firstCharacters(*head, 200).find(t) != std::string::npos) return;
  std::thread([file, t] { scan(file, t); }).detach();
}

}  // namespace GlyphScanner
}  // namespace zavo::frontend
