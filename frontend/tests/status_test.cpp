#include <gtest/gtest.h>

#include <set>

#include "frontend/app/zavo_app.h"
#include "frontend/ax/accessibility_status.h"
#include "frontend/tests/support.h"
#include "platform/runtime/test_loop.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;

bool notIn(uint32_t cp, const void* context) {
  return !static_cast<const std::set<uint32_t>*>(context)->count(cp);
}

TEST(GlyphScan, MissingCodePointsBecomeRunsWithinTheirRanges) {
  std::set<uint32_t> missing = {0x2B74, 0x2B75, 0x2B96, 0x27BE, 0x27BF, 0x2B00, 0x323AF};
  size_t count = 0, runs = 0;
  std::string text = GlyphScanner::render("Debian GNU/Linux 12 (bookworm)，", "2025-01-31T08:00:00Z",
                                          notIn, &missing, &count, &runs);
  EXPECT_EQ(text,
            "# 本机字体画不出的字（Debian GNU/Linux 12 (bookworm)，2025-01-31T08:00:00Z），由 Zavo 生成\n"
            "27BE-27BF\n2B00\n2B74-2B75\n2B96\n323AF\n");  // 27BF and 2B00: no run across ranges
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(runs, 5u);
  std::set<uint32_t> none;
  EXPECT_EQ(GlyphScanner::render("T，", "X", notIn, &none), "# 本机字体画不出的字（T，X），由 Zavo 生成\n\n");
  uint64_t total = 0;
  for (auto [a, b] : GlyphScanner::kRanges) total += b - a + 1;
  EXPECT_EQ(total, 106288u);
}

TEST(GlyphScan, TagComesFromOsReleaseAndSkipsAScannedVersion) {
  test::TempDir dir;
  test::write_text(dir.path / "os-release",
                   "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                   "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n");
  EXPECT_EQ(GlyphScanner::tag(dir.path / "os-release"), "Debian GNU/Linux 12 (bookworm)，");
  test::write_text(dir.path / "bare", "PRETTY_NAME='Some OS'\n");
  EXPECT_EQ(GlyphScanner::tag(dir.path / "bare"), "Some OS，");
  EXPECT_EQ(GlyphScanner::tag(dir.path / "absent"), "Linux，");

  // a file that already names this system is left alone
  const std::string current = "# 本机字体画不出的字（" + GlyphScanner::tag() + "2025），由 Zavo 生成\nAB\n";
  test::write_text(dir.path / "glyph_missing.txt", current);
  GlyphScanner::startIfNeeded(dir.path);
  EXPECT_EQ(test::read_text(dir.path / "glyph_missing.txt"), current);
  // fontconfig knows the CJK fonts the set-up installs: the basic block is covered
  GlyphScanner::scan(dir.path / "scanned.txt", "T，");
  std::string scanned = test::read_text(dir.path / "scanned.txt");
  EXPECT_EQ(scanned.rfind("# 本机字体画不出的字（T，", 0), 0u);
  EXPECT_EQ(scanned.find("\n4E00"), std::string::npos) << scanned.substr(0, 300);
}

TEST(AccessibilityStatus, FileFollowsTheTrustState) {
  platform::TestLoop loop;
  platform::set_main_loop(&loop);
  ZavoApp::resetForTesting();
  bool trusted = false;
  int prompts = 0;
  ZavoApp::state().accessibilityTrusted = [&] { return trusted; };
  ZavoApp::state().requestAccessibility = [&] { ++prompts; };
  test::TempDir dir;
  auto& reporter = AccessibilityStatusReporter::shared();
  reporter.start(dir.path);
  EXPECT_EQ(test::read_text(dir.path / "zavo_ax_status.txt"), "0\n");
  fs::remove(dir.path / "zavo_ax_status.txt");
  loop.advance(platform::Millis(4000));
  EXPECT_FALSE(fs::exists(dir.path / "zavo_ax_status.txt"));  // unchanged: not written again
  trusted = true;
  loop.advance(platform::Millis(2000));
  EXPECT_EQ(test::read_text(dir.path / "zavo_ax_status.txt"), "1\n");
  reporter.stopForTesting();
  loop.run_until_idle();
  ZavoApp::resetForTesting();
  platform::set_main_loop(nullptr);
  EXPECT_EQ(prompts, 0);
}

}  // namespace
}  // namespace zavo::frontend
