#include <gtest/gtest.h>

#include <numeric>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <iterator>
#include <fstream>

#include <QCoreApplication>

#include "frontend/panel/badge_glyph.h"
#include "frontend/panel/candidate_panel.h"
#include "platform/runtime/qt_loop.h"
#include "platform/ui/render.h"
#include "platform/ui/text.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::frontend {
namespace {

using Action = CandidatePanel::Action;

const ui::Screen kScreen{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 2};

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zavo-panel-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "skins");
    // Skins load off the loop and come back through it; kept for the whole program, as a
    // worker may still post to it after a test.
    static platform::QtMainLoop loop;
    platform::set_main_loop(&loop);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void writeAppearance(const std::string& json) { std::ofstream(dir_ / "appearance.json") << json; }

  std::unique_ptr<CandidatePanel> makePanel(std::vector<ui::Screen> screens = {kScreen},
                                            bool composited = true) {
    CandidatePanel::Environment env;
    env.userDataDir = dir_;
    env.window = std::make_unique<ui::Window>();
    env.window->setComposited(composited);
    env.screens = [screens] { return screens; };
    auto panel = std::make_unique<CandidatePanel>(std::move(env));
    waitForSkin(*panel);
    return panel;
  }

  // Runs the loop until the skin's pictures are drawn.
  static void waitForSkin(const CandidatePanel& panel) {
    pictures::CallBound bound(pictures::kCallBound, "the panel's skin load");
    while (panel.skinLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  static CandidatePage page(int rows, int32_t highlighted = 0, uint32_t number = 0, bool last = true) {
    CandidatePage p;
    for (int i = 0; i < rows; ++i) p.rows.push_back({"候选" + std::to_string(i), std::nullopt, std::nullopt});
    p.highlighted = highlighted;
    p.number = number;
    p.last = last;
    return p;
  }

  std::filesystem::path dir_;
  std::vector<Action> actions_;
  CandidatePanel::ActionCallback record() {
    return [this](const Action& a) { actions_.push_back(a); };
  }
};

TEST_F(PanelTest, ShowsBelowTheCaretWithTheStripSize) {
  auto panel = makePanel();
  panel->show(page(3), std::nullopt, {100, 500, 2, 18}, 50, record());
  const ResolvedTheme& t = panel->theme();
  ASSERT_TRUE(panel->window().isVisible());
  EXPECT_EQ(panel->activeButtonCount(), 3);
  double sum = 0;
  for (double w : panel->itemWidths()) sum += w;
  EXPECT_DOUBLE_EQ(panel->totalItemsWidth(), sum + 2 * t.itemSpacing);
  ui::Rect r = panel->panelRect();
  EXPECT_EQ(r.width, std::max(panel->totalItemsWidth() + 2 * t.padX, 60.0));
  EXPECT_EQ(r.height, t.itemHeight + 2 * t.padY);
  EXPECT_EQ(r.x, 100);
  EXPECT_EQ(r.y, 500 - 4 - r.height);
  EXPECT_EQ(panel->window().frame(), r);  // system shadow, no frame: the window is the body
  EXPECT_EQ(panel->window().level(), 101);
  EXPECT_FALSE(panel->window().ignoresMouseEvents());
  EXPECT_TRUE(panel->window().hasShadow());
  // buttons left to right inside the viewport
  const auto& v = panel->views();
  EXPECT_EQ(v.list->frame(), (ui::Rect{t.padX, t.padY, r.width - 2 * t.padX, t.itemHeight}));
  EXPECT_EQ(v.buttons[1]->frame().x, panel->itemWidths()[0] + t.itemSpacing);
  EXPECT_TRUE(v.previous->hidden && v.next->hidden);  // page 0 and the last
  EXPECT_EQ(v.buttons[0]->layer->backgroundColor, t.highlightBackground);
  EXPECT_FALSE(v.buttons[1]->layer->backgroundColor);
  EXPECT_TRUE(v.buttons[0]->accessibilitySelected);

  panel->show(page(3), std::nullopt, {100, 500, 2, 18}, 200, record());
  EXPECT_EQ(panel->window().level(), 201);
  panel->show(page(3), std::nullopt, {100, 500, 2, 18}, INT_MAX, record());
  EXPECT_EQ(panel->window().level(), INT_MAX);
}

TEST_F(PanelTest, PlacementAtTheScreenEdges) {
  // visible frame inset by 6: (6, 6) to (394, 94)
  const ui::Screen small{{0, 0, 400, 100}, {0, 0, 400, 100}, 1};
  struct Case {
    const char* what;
    ui::Rect anchor;
    double y;  // expected panel y; NAN: above the anchor
  } cases[] = {
      {"room below", {10, 80, 2, 10}, 80 - 4 - 31},
      {"bottom edge, more room above", {10, 30, 2, 10}, 44},
      {"bottom edge, less room above: stays below, kept inside", {10, 30, 2, 60}, 6},
  };
  for (const auto& c : cases) {
    auto panel = makePanel({small});
    panel->show(page(2), std::nullopt, c.anchor, 0, record());
    EXPECT_EQ(panel->panelRect().y, c.y) << c.what;
  }
  // wider than the screen: cut to the visible frame minus 6 and kept inside it
  auto panel = makePanel({small});
  CandidatePage wide = page(30);
  panel->show(wide, std::nullopt, {300, 80, 2, 10}, 0, record());
  EXPECT_EQ(panel->panelRect().width, 388);
  EXPECT_EQ(panel->panelRect().x, 6);
  // the x position snaps to device pixels
  auto retina = makePanel({{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 2}});
  retina->show(page(1), std::nullopt, {100.3, 400, 2, 18}, 0, record());
  EXPECT_EQ(retina->panelRect().x, 100.5);
}

TEST_F(PanelTest, AnchorsThatLieOnNoScreenHide) {
  auto panel = makePanel();
  panel->show(page(2), std::nullopt, {100, 500, 0, 18}, 0, record());
  EXPECT_TRUE(panel->window().isVisible());  // a zero-width caret line is fine
  panel->show(page(2), std::nullopt, {100, 500, 0, 0}, 0, record());
  EXPECT_FALSE(panel->window().isVisible());
  EXPECT_FALSE(panel->page());
  panel->show(page(2), std::nullopt, {NAN, 500, 2, 18}, 0, record());
  EXPECT_FALSE(panel->window().isVisible());
  panel->show(page(2), std::nullopt, {5000, 5000, 2, 18}, 0, record());
  EXPECT_FALSE(panel->window().isVisible());
}

// On a 320x240 screen a program's window reaches past the screen, its caret with it: the
// panel still shows, inside the screen.
TEST_F(PanelTest, ACaretPastASmallScreenStillGetsThePanel) {
  const ui::Screen tiny{{0, 0, 320, 240}, {0, 0, 320, 240}, 1};
  const ui::Rect inside{6, 6, 308, 228};
  struct Case {
    const char* what;
    ui::Rect anchor;
    int rows;
  } cases[] = {
      {"below the bottom edge", {100, -60, 2, 18}, 3},
      {"right of the right edge", {400, 100, 2, 18}, 3},
      {"below, with more candidates than fit", {100, -60, 2, 18}, 30},
  };
  for (const auto& c : cases) {
    auto panel = makePanel({tiny});
    panel->show(page(c.rows), std::nullopt, c.anchor, 0, record());
    ASSERT_TRUE(panel->window().isVisible()) << c.what;
    EXPECT_EQ(panel->panelRect().united(inside), inside) << c.what;
  }
}

// On a 320-pixel screen a page wider than the screen keeps every candidate, the last too,
// inside the panel's body, where it can be seen and clicked.
TEST_F(PanelTest, ASmallScreenHoldsEveryCandidateInTheBody) {
  const ui::Screen tiny{{0, 0, 320, 240}, {0, 0, 320, 240}, 1};
  for (const int rows : {7, 8}) {
    SCOPED_TRACE(rows);
    auto panel = makePanel({tiny});
    panel->show(page(rows, 0), std::nullopt, {20, 120, 2, 18}, 0, record());
    ASSERT_TRUE(panel->window().isVisible());
    const ui::Rect body = panel->panelRect();
    const ui::Rect window = panel->window().frame();
    const auto& v = panel->views();
    const auto& widths = panel->itemWidths();
    ASSERT_GT(std::accumulate(widths.begin(), widths.end(), 0.0), body.width) << "the page fits in one line anyway";
    for (int i = 0; i < rows; ++i) {
      const ui::View& b = *v.buttons[static_cast<size_t>(i)];
      const ui::Rect r = b.convert(b.bounds(), nullptr).offsetBy(window.x, window.y);
      EXPECT_EQ(r.united(body), body) << "candidate " << i + 1 << " at " << r.x << "," << r.y << " "
                                      << r.width << "x" << r.height;
    }
  }
}

// On a 320-pixel screen a page that needs two or three lines takes them: every candidate lies in
// the body, and the page arrows come after the last candidate, in the body too.
TEST_F(PanelTest, ASmallScreenGivesAPageTheLinesItNeeds) {
  const ui::Screen tiny{{0, 0, 320, 240}, {0, 0, 320, 240}, 1};
  struct Row {
    const char* input;
    std::vector<std::string> words;
    size_t lines;  // two exactly, or at least three
  };
  const Row rows[] = {
      {"shijie", {"世界", "事件", "视界", "时节", "世界观", "试接", "市街", "使节", "诗界"}, 3},
      {"xianshi", {"显示", "现实", "县市", "先是", "闲适", "仙逝", "现时", "限时", "鲜食"}, 3},
      {"zhonghuarenmin", {"中华人民", "中华人民共和国", "中华", "中", "重", "种", "众", "钟", "终"}, 3},
      {"shi", {"是", "时", "事", "使", "市", "十"}, 2},
      {"xianshi", {"显示", "现实", "县市"}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    CandidatePage p;
    for (const std::string& w : row.words) p.rows.push_back({w, std::string(row.input), std::nullopt});
    p.highlighted = 0;
    p.number = 0;
    p.last = false;
    auto panel = makePanel({tiny});
    panel->show(p, std::nullopt, {20, 200, 2, 18}, 0, record());
    ASSERT_TRUE(panel->window().isVisible());
    const ui::Rect body = panel->panelRect();
    const ui::Rect window = panel->window().frame();
    const auto& v = panel->views();
    auto onScreen = [&](const ui::View& b) { return b.convert(b.bounds(), nullptr).offsetBy(window.x, window.y); };
    std::vector<double> lines;
    for (size_t i = 0; i < row.words.size(); ++i) {
      const ui::Rect r = onScreen(*v.buttons[i]);
      EXPECT_EQ(r.united(body), body) << "candidate " << i + 1 << " at " << r.x << "," << r.y << " " << r.width
                                      << "x" << r.height;
      if (std::find(lines.begin(), lines.end(), r.y) == lines.end()) lines.push_back(r.y);
    }
    if (row.lines == 2)
      ASSERT_EQ(lines.size(), 2u);
    else
      ASSERT_GE(lines.size(), row.lines);
    const ui::Rect last = onScreen(*v.buttons[row.words.size() - 1]);
    for (const ui::View* arrow : {v.previous.get(), v.next.get()}) {
      ASSERT_FALSE(arrow->hidden);
      const ui::Rect a = onScreen(*arrow);
      EXPECT_EQ(a.united(body), body) << "an arrow at " << a.x << "," << a.y;
      const bool sameLine = a.minY() < last.maxY() && a.maxY() > last.minY();
      EXPECT_TRUE((sameLine && a.minX() >= last.maxX()) || a.maxY() <= last.minY())
          << "an arrow at " << a.x << "," << a.y << " before the last candidate at " << last.x << "," << last.y;
      for (size_t i = 0; i < row.words.size(); ++i)
        EXPECT_TRUE(a.intersection(onScreen(*v.buttons[i])).isEmpty()) << "an arrow over candidate " << i + 1;
    }
    // right after it: in its line, with no room for a candidate between, or at the start of
    // the line below
    const ui::Rect previous = onScreen(*v.previous), list = onScreen(*v.list);
    const bool sameLine = previous.minY() < last.maxY() && previous.maxY() > last.minY();
    EXPECT_LT(previous.minX() - (sameLine ? last.maxX() : list.minX()), previous.width)
        << "the arrows at " << previous.x << " after the last candidate's end at " << last.maxX();
  }
}

// A skin with a pixel frame and a widget standing left of the body stays whole on a small
// screen: the body gives up the width its decoration needs.
TEST_F(PanelTest, ASkinStaysWholeOnASmallScreen) {
  const std::filesystem::path fixtures = ZAVO_SOURCE_DIR "/frontend/panel/tests/fixtures";
  std::filesystem::copy(fixtures / "skins", dir_ / "skins",
                        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
  QImage w(30, 20, QImage::Format_ARGB32);
  w.fill(Qt::blue);
  w.save(QString::fromStdString((dir_ / "skins" / "w.png").string()));
  std::ifstream in(fixtures / "skin_frame.json");
  std::string frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string framed = frame.substr(0, frame.rfind('}'));
  const ui::Screen tiny{{0, 0, 320, 240}, {0, 0, 320, 240}, 1};
  const ui::Rect inside{6, 6, 308, 228};
  struct Case {
    const char* what;
    std::string appearance;
    ui::Rect caret;
  } cases[] = {
      {"pixel frame", frame, {20, 120, 2, 18}},
      {"pixel frame and a left widget", framed + R"(, "widgetImage": "w.png", "widgetSize": 28, "widgetAnchor": 0, "widgetX": -12})",
       {20, 120, 2, 18}},
      {"a left widget, caret at the right edge",
       R"({"widgetImage": "w.png", "widgetSize": 28, "widgetAnchor": 0, "widgetX": -12})", {300, 120, 2, 18}},
      {"a right widget", R"({"widgetImage": "w.png", "widgetSize": 28, "widgetAnchor": 1, "widgetX": 8})",
       {20, 120, 2, 18}},
      {"pixel frame and a left widget, caret below the bottom edge",
       framed + R"(, "widgetImage": "w.png", "widgetSize": 28, "widgetAnchor": 0, "widgetX": -12})",
       {20, -10, 2, 18}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeAppearance(c.appearance);
    auto panel = makePanel({tiny});
    panel->show(page(30), std::nullopt, c.caret, 0, record());
    ASSERT_TRUE(panel->window().isVisible());
    const ui::Rect window = panel->window().frame();
    EXPECT_EQ(window.united(inside), inside)
        << "window at " << window.x << "," << window.y << " " << window.width << "x" << window.height;
    EXPECT_EQ(panel->panelRect().united(window), window);
  }
}

TEST_F(PanelTest, NothingToShowIsNeverAnEmptyPanel) {
  auto panel = makePanel();
  panel->show(page(0), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_FALSE(panel->window().isVisible());
  panel->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_TRUE(panel->window().isVisible());
  panel->show(page(0), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_FALSE(panel->window().isVisible());
  // a page without rows but with a notice shows the notice
  panel->show(page(0), std::string("提示"), {100, 500, 2, 18}, 0, record());
  EXPECT_TRUE(panel->window().isVisible());
  EXPECT_EQ(panel->panelRect().height, 32);
}

TEST_F(PanelTest, StandaloneNotices) {
  auto panel = makePanel();
  panel->show(std::nullopt, std::string("中"), {100, 500, 2, 18}, 0, record());
  EXPECT_EQ(panel->panelRect().size(), (ui::Size{32, 32}));
  const auto& body = *panel->views().background->layer;
  EXPECT_EQ(body.cornerRadius, 7);
  EXPECT_EQ(body.borderWidth, 1);
  EXPECT_EQ(body.borderColor, panel->theme().textColor.withAlpha(0.18));
  const auto& notice = *panel->views().notice;
  ASSERT_EQ(notice.layer->text.runs.size(), 1u);
  EXPECT_EQ(notice.layer->text.runs[0].font.pointSizeF(), 15);
  EXPECT_EQ(notice.layer->text.runs[0].font.weight(), 600);
  EXPECT_EQ(notice.frame(), (ui::Rect{0, std::floor((32 - 22) * 0.5) - 1, 32, 22}));
  EXPECT_TRUE(panel->window().ignoresMouseEvents());  // a notice alone lets clicks through
  EXPECT_FALSE(panel->views().borderShape->path);

  std::string longer = "已切换到中文模式";
  panel->show(std::nullopt, longer, {100, 500, 2, 18}, 0, record());
  double w = ui::typographicWidth(longer, ui::systemFont(13, 500));
  EXPECT_EQ(panel->panelRect().size(), (ui::Size{std::max(std::ceil(w) + 22, 32.0), 32}));
  EXPECT_EQ(notice.layer->text.runs[0].font.weight(), 500);

  // with candidates the notice sits under the strip in the comment style
  panel->show(page(2), std::string("提示"), {100, 500, 2, 18}, 0, record());
  const ResolvedTheme& t = panel->theme();
  EXPECT_EQ(panel->panelRect().height, 18 + t.itemHeight + 2 + 2 * t.padY);
  EXPECT_EQ(panel->views().list->frame().y, t.padY + 18 + 2);
  EXPECT_EQ(notice.layer->text.runs[0].color, t.commentColor);
  EXPECT_FALSE(panel->window().ignoresMouseEvents());
}

TEST_F(PanelTest, Pagination) {
  auto panel = makePanel();
  panel->show(page(3, 0, 1, false), std::nullopt, {100, 500, 2, 18}, 0, record());
  const ResolvedTheme& t = panel->theme();
  const auto& v = panel->views();
  double width = panel->panelRect().width;
  EXPECT_EQ(width, panel->totalItemsWidth() + 46 + 2 * t.padX);
  EXPECT_FALSE(v.previous->hidden);
  EXPECT_TRUE(v.previous->enabled && v.next->enabled);
  double buttonY = v.list->frame().y + (t.itemHeight - 22) * 0.5;
  EXPECT_EQ(v.previous->frame(), (ui::Rect{width - t.padX - 44, buttonY, 20, 22}));
  EXPECT_EQ(v.next->frame(), (ui::Rect{width - t.padX - 22, buttonY, 20, 22}));
  EXPECT_EQ(v.previous->accessibilityLabel, "上一页");
  panel->show(page(3, 0, 2, true), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_TRUE(v.previous->enabled);
  EXPECT_FALSE(v.next->enabled);

  writeAppearance(R"({"showPagination": false})");
  auto off = makePanel();
  off->show(page(3, 0, 1, false), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_TRUE(off->views().previous->hidden);
  EXPECT_EQ(off->views().list->frame().width, off->panelRect().width - 2 * off->theme().padX);
}

TEST_F(PanelTest, RowTitles) {
  auto panel = makePanel();
  const ResolvedTheme& t = panel->theme();
  auto title = panel->rowTitle({"你好", std::nullopt, std::nullopt}, 2, false);
  ASSERT_EQ(title.runs.size(), 2u);
  EXPECT_EQ(title.runs[0].text, "3 ");
  EXPECT_EQ(title.runs[0].baselineOffset, 1);
  EXPECT_EQ(title.runs[0].font, t.labelFont);
  EXPECT_EQ(title.runs[1].text, "你好");
  auto labelled = panel->rowTitle({"你好", "ni hao", "a"}, 0, true);
  ASSERT_EQ(labelled.runs.size(), 3u);
  EXPECT_EQ(labelled.runs[0].text, "a ");
  EXPECT_EQ(labelled.runs[0].color, t.highlightLabelColor);
  EXPECT_EQ(labelled.runs[1].font, t.highlightTextFont);
  EXPECT_EQ(labelled.runs[2].text, " ni hao");
  EXPECT_EQ(labelled.runs[2].color, t.highlightCommentColor);
  // a comment with nothing to show adds nothing, not even the space
  EXPECT_EQ(panel->rowTitle({"你好", "", std::nullopt}, 0, false).runs.size(), 2u);
  // the marker becomes one glyph
  auto badge = panel->rowTitle({"你", "\u2756\u25C7", std::nullopt}, 0, false);
  ASSERT_EQ(badge.runs.size(), 4u);
  EXPECT_TRUE(badge.runs[3].attachment);

  // widths are measured on the unselected title
  panel->show(CandidatePage{{{"你好", "ni hao", std::nullopt}}, 0, 0, true}, std::nullopt, {100, 500, 2, 18}, 0,
              record());
  EXPECT_EQ(panel->itemWidths()[0],
            std::ceil(ui::typographicWidth(panel->rowTitle({"你好", "ni hao", std::nullopt}, 0, false))) +
                t.itemPaddingX);
}

TEST_F(PanelTest, BadgeOffsetAndScale) {
  writeAppearance(R"({"badgeOffsetX": 3, "badgeOffsetY": 2, "badgeScale": 1.5})");
  auto panel = makePanel();
  auto title = panel->rowTitle({"你", "ab \u2756\u25C7", std::nullopt}, 0, false);
  // label, text, " ab", " " (kerned), glyph
  ASSERT_EQ(title.runs.size(), 5u);
  EXPECT_EQ(title.runs[2].text, " ab");
  EXPECT_EQ(title.runs[3].text, " ");
  EXPECT_EQ(title.runs[3].kern, 3);
  ASSERT_TRUE(title.runs[4].attachment);
  const QFont& comment = panel->theme().commentFont;
  QFont big = comment;
  big.setPointSizeF(comment.pointSizeF() * 1.5);
  double shift = BadgeGlyph::diamondBox(comment).midY() - BadgeGlyph::diamondBox(big).midY();
  EXPECT_DOUBLE_EQ(title.runs[4].baselineOffset, 2 + shift);
  EXPECT_EQ(title.runs[4].attachmentBounds, BadgeGlyph::diamondBox(big));
}

TEST_F(PanelTest, RepeatedShowRebuildsNothing) {
  auto panel = makePanel();
  panel->show(page(4, 1), std::nullopt, {100, 500, 2, 18}, 0, record());
  int rebuilds = panel->rebuildCount(), layouts = panel->layoutCount();
  panel->show(page(4, 1), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_EQ(panel->rebuildCount(), rebuilds);
  EXPECT_EQ(panel->layoutCount(), layouts);
  // a new highlight relayouts without rebuilding the rows
  panel->show(page(4, 2), std::nullopt, {300, 500, 2, 18}, 0, record());
  EXPECT_EQ(panel->rebuildCount(), rebuilds);
  EXPECT_EQ(panel->layoutCount(), layouts + 1);
  EXPECT_EQ(panel->panelRect().x, 300);
  // the pool only grows
  panel->show(page(9), std::nullopt, {100, 500, 2, 18}, 0, record());
  panel->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_EQ(panel->views().buttons.size(), 9u);
  EXPECT_TRUE(panel->views().buttons[5]->hidden);
  panel->hide();
  EXPECT_EQ(panel->activeButtonCount(), 0);
  EXPECT_EQ(panel->totalItemsWidth(), 0);
  EXPECT_FALSE(panel->noticeText());
}

TEST_F(PanelTest, ReloadAppearance) {
  auto panel = makePanel();
  panel->reloadAppearance(dir_);
  EXPECT_EQ(panel->themeVersion(), 0u);  // no file is the default: unchanged
  writeAppearance(R"({"fontSize": 20})");
  panel->reloadAppearance(dir_);
  EXPECT_EQ(panel->themeVersion(), 1u);
  EXPECT_FALSE(panel->window().isVisible());
  EXPECT_EQ(panel->appearanceSettings().fontSize, 20);

  panel->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  int rebuilds = panel->rebuildCount();
  panel->reloadAppearance(dir_);
  EXPECT_EQ(panel->rebuildCount(), rebuilds);
  writeAppearance(R"({"fontSize": 22, "panelBackgroundHex": "#101010"})");
  panel->reloadAppearance(dir_);
  EXPECT_EQ(panel->rebuildCount(), rebuilds + 1);
  EXPECT_EQ(panel->renderedThemeVersion(), panel->themeVersion());
  EXPECT_EQ(panel->views().baseFill->layer->backgroundColor, (ui::Color{16 / 255.0, 16 / 255.0, 16 / 255.0, 1}));
  // a broken file falls back to the default silently
  writeAppearance("{not json");
  panel->reloadAppearance(dir_);
  EXPECT_EQ(panel->appearanceSettings(), AppearanceSettings::zavoDefault());
  EXPECT_TRUE(panel->window().isVisible());
}

TEST_F(PanelTest, ShadowModes) {
  writeAppearance(R"({"shadowMode": "custom", "shadowColorHex": "#00000000"})");
  auto clear = makePanel();
  clear->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_TRUE(clear->views().panelShadow->hidden);
  EXPECT_EQ(clear->window().frame(), clear->panelRect());
  EXPECT_FALSE(clear->window().hasShadow());

  writeAppearance(R"({"shadowMode": "custom", "shadowRadius": 8, "shadowSpread": 1, "shadowOffsetY": 2})");
  auto custom = makePanel();
  custom->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  const auto& sv = *custom->views().panelShadow;
  ASSERT_FALSE(sv.hidden);
  ASSERT_TRUE(sv.layer->shadow);
  EXPECT_EQ(sv.layer->shadow->offset, (ui::Size{0, -2}));  // positive settings move it down
  EXPECT_DOUBLE_EQ(sv.layer->shadow->opacity, 0x59 / 255.0);
  ui::Rect r = custom->panelRect();
  double grow = 2 * 8 + 1 + 1;
  ui::Rect expected = r.united(r.insetBy(-grow, -grow).offsetBy(0, -2)).integral();
  EXPECT_EQ(custom->window().frame(), expected);
  EXPECT_EQ(sv.frame(), custom->views().background->frame());
  EXPECT_EQ(sv.layer->shadow->path->rects[0].rect, (ui::Rect{-1, -1, r.width + 2, r.height + 2}));

  // with no compositor the margin would hide the caret line: the window is the body alone
  auto plain = makePanel({kScreen}, false);
  plain->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_TRUE(plain->views().panelShadow->hidden);
  EXPECT_EQ(plain->window().frame(), plain->panelRect());
  EXPECT_LE(plain->window().frame().maxY(), 500 - 4);

  writeAppearance(R"({"shadowMode": "none"})");
  EXPECT_FALSE(makePanel()->window().hasShadow());
}

// Where no shadow is drawn around the panel (none comes from the window system here, a custom
// one needs a compositor), a panel without a border of its own gets a hairline edge.
TEST_F(PanelTest, AnEdgeWhereNoShadowIsDrawn) {
  struct Case {
    const char* appearance;
    bool composited;
    double edge;
  };
  const Case cases[] = {
      {"{}", true, 1},
      {"{}", false, 1},
      {R"({"shadowMode": "custom", "shadowRadius": 8})", true, 0},
      {R"({"shadowMode": "custom", "shadowRadius": 8})", false, 1},
      {R"({"shadowMode": "none"})", false, 0},
      {R"({"borderWidth": 2})", false, 0},
      {R"({"borderPerSide": true, "borderBottom": 1})", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.appearance) + (c.composited ? " composited" : ""));
    writeAppearance(c.appearance);
    auto panel = makePanel({kScreen}, c.composited);
    panel->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
    const auto& body = *panel->views().background->layer;
    EXPECT_EQ(body.borderWidth, c.edge);
    if (c.edge > 0) EXPECT_EQ(body.borderColor, panel->theme().textColor.withAlpha(0.18));
    else EXPECT_FALSE(body.borderColor);
  }
}

TEST_F(PanelTest, BorderRing) {
  writeAppearance(R"({"borderPerSide": true, "borderRight": 3, "cornerRadius": 7})");
  auto panel = makePanel();
  panel->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  ui::Size size = panel->panelRect().size();
  const auto& shape = *panel->views().borderShape;
  ASSERT_TRUE(shape.path);
  EXPECT_TRUE(shape.path->evenOdd);
  ASSERT_EQ(shape.path->rects.size(), 2u);
  EXPECT_EQ(shape.path->rects[0].rect, (ui::Rect{0, 0, size.width, size.height}));
  EXPECT_EQ(shape.path->rects[0].corner, 7);
  EXPECT_EQ(shape.path->rects[1].rect, (ui::Rect{0, 0, size.width - 3, size.height}));
  EXPECT_EQ(shape.path->rects[1].corner, 4);

  writeAppearance(R"({"borderWidth": 8, "cornerRadius": 16})");
  auto round = makePanel();
  round->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  const auto& ring = *round->views().borderShape->path;
  EXPECT_EQ(ring.rects[0].corner, round->panelRect().height / 2);  // cut to half the height
  EXPECT_EQ(ring.rects[1].corner, 7.5);

  writeAppearance(R"({"borderWidth": 6, "cornerRadius": 4})");
  auto square = makePanel();
  square->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_EQ(square->views().borderShape->path->rects[1].corner, 0);  // never below 0
}

TEST_F(PanelTest, HighlightShadowFollowsTheVisibleButton) {
  writeAppearance(R"({"highlightShadow": true})");
  // A page the screen cannot hold in as many lines as it needs keeps one, which scrolls.
  auto panel = makePanel({{{0, 0, 400, 100}, {0, 0, 400, 100}, 1}});
  panel->show(page(30, 0), std::nullopt, {10, 50, 2, 18}, 0, record());
  const auto& v = panel->views();
  ASSERT_FALSE(v.highlightShadowView->hidden);
  ui::Rect expected{v.list->frame().x, v.list->frame().y, panel->itemWidths()[0], panel->theme().itemHeight};
  EXPECT_EQ(v.highlightShadowView->frame(), expected);
  panel->scrollList(panel->itemWidths()[0] + 10);
  EXPECT_TRUE(v.highlightShadowView->hidden);
  // a highlight far along the strip scrolls it into view
  panel->show(page(30, 29), std::nullopt, {10, 50, 2, 18}, 0, record());
  EXPECT_GT(v.list->boundsOrigin.x, 0);
  EXPECT_FALSE(v.highlightShadowView->hidden);
  // an index outside the page highlights nothing
  panel->show(page(3, 7), std::nullopt, {10, 50, 2, 18}, 0, record());
  EXPECT_TRUE(v.highlightShadowView->hidden);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(v.buttons[i]->layer->backgroundColor);
}

TEST_F(PanelTest, ClicksBecomeActions) {
  auto panel = makePanel();
  panel->show(page(3, 0, 1, false), std::nullopt, {100, 500, 2, 18}, 0, record());
  const auto& v = panel->views();
  auto centre = [&](const ui::View& view) {
    ui::Rect r = view.convert({0, 0, view.frame().width, view.frame().height}, v.container.get());
    return ui::Point{r.midX(), r.midY()};
  };
  panel->window().click(centre(*v.buttons[1]));
  panel->window().click(centre(*v.next));
  panel->window().click(centre(*v.previous));
  EXPECT_EQ(actions_, (std::vector<Action>{CandidatePanel::Select{1}, CandidatePanel::Next{}, CandidatePanel::Previous{}}));
  actions_.clear();
  // stale buttons and a hidden panel do nothing
  panel->show(page(1), std::nullopt, {100, 500, 2, 18}, 0, record());
  panel->choose(*v.buttons[2]);
  ui::View stranger;
  stranger.tag = 0;
  panel->choose(stranger);
  EXPECT_TRUE(actions_.empty());
  panel->hide();
  panel->choose(*v.buttons[0]);
  panel->nextPage();
  EXPECT_TRUE(actions_.empty());
}

TEST_F(PanelTest, ThemeResolution) {
  AppearanceSettings s;
  s.boldHighlight = true;
  EXPECT_EQ(ResolvedTheme::highlightWeight(s), 600);
  s.highlightFontWeight = 500;
  EXPECT_EQ(ResolvedTheme::highlightWeight(s), 500);
  s.panelBackgroundHex = "zzz";
  s.highlightBackgroundHex = "#12";
  s.shadowMode = "odd";
  ResolvedTheme t(s);
  EXPECT_EQ(t.panelBackground, (ui::Color{1, 1, 1, 1}));
  EXPECT_EQ(t.highlightBackground, (ui::Color{0, 177 / 255.0, 117 / 255.0, 1}));
  EXPECT_EQ(t.shadowMode, PanelShadowMode::system);
  EXPECT_EQ(t.highlightLabelColor.a, 0.85);
  EXPECT_EQ(t.highlightTextFont.weight(), 500);
  EXPECT_FALSE(t.highlightShadow);
}

TEST_F(PanelTest, SkinFieldsDecideReloads) {
  AppearanceSettings s;
  s.backgroundImage = "a.png";
  EXPECT_TRUE(CandidatePanel::skinFields(s).empty());
  s.decorationsEnabled = true;
  s.frameSliceTop = 12;
  s.frameSliceLeft = 2.5;
  s.framePieces = {{"top", "t.png"}, {"left", "l.png"}};
  auto f = CandidatePanel::skinFields(s);
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[2], "false");
  EXPECT_EQ(f[6], "12.0,0.0,0.0,2.5");
  EXPECT_EQ(f[7], "left=l.png;top=t.png");

  writeAppearance(R"({"backgroundImage": "a.png", "decorationsEnabled": false})");
  auto panel = makePanel();
  int loads = panel->skinLoadCount();
  writeAppearance(R"({"backgroundImage": "b.png", "decorationsEnabled": false})");
  panel->reloadAppearance(dir_);
  EXPECT_EQ(panel->skinLoadCount(), loads);  // hidden decorations load nothing
}

// The skin's pictures decode off the main loop: a picture that holds the guard to its limit
// leaves the loop running and the panel drawn with the skin it had until the new one comes; a
// load overtaken by a newer appearance is dropped.
TEST_F(PanelTest, SkinLoadsOffTheLoop) {
  QImage cream(400, 40, QImage::Format_ARGB32);
  cream.fill(QColor("#F4EBD6"));
  cream.save(QString::fromStdString((dir_ / "skins" / "cream.png").string()));
  const auto hostile = pictures::hostilePictures(dir_ / "named");
  // one that holds the guard until its limit ends it, seconds later
  auto slow = std::find_if(hostile.begin(), hostile.end(), [](const auto& h) {
    return std::string(h.name).find("written 1e") != std::string::npos;
  });
  ASSERT_NE(slow, hostile.end());
  std::ofstream(dir_ / "skins" / "slow.svg") << slow->svg;
  writeAppearance(R"({"decorationsEnabled": true, "backgroundImage": "cream.png"})");
  auto panel = makePanel();
  ASSERT_TRUE(panel->backgroundImage());
  panel->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());

  pictures::LoopHold hold;
  writeAppearance(R"({"decorationsEnabled": true, "backgroundImage": "slow.svg"})");
  panel->reloadAppearance(dir_);
  EXPECT_TRUE(panel->skinLoading());
  EXPECT_TRUE(panel->backgroundImage());  // the old skin until the new one is drawn
  EXPECT_FALSE(panel->views().backgroundArt->hidden);
  waitForSkin(*panel);
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);  // a tick or two more
  // the guard is ended after seconds; the loop meanwhile keeps its 20 ms ticks
  EXPECT_LT(hold.longestMs(), 2000) << "over " << hold.elapsedMs() << " ms";
  EXPECT_FALSE(panel->backgroundImage());
  EXPECT_TRUE(panel->views().backgroundArt->hidden);
  EXPECT_TRUE(panel->window().isVisible());

  // a load overtaken before it is drawn: the skin turned off stays off
  writeAppearance(R"({"decorationsEnabled": true, "backgroundImage": "cream.png"})");
  panel->reloadAppearance(dir_);
  writeAppearance(R"({"decorationsEnabled": false, "backgroundImage": "cream.png"})");
  panel->reloadAppearance(dir_);
  EXPECT_FALSE(panel->skinLoading());
  settle.restart();
  while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_FALSE(panel->backgroundImage());
}

TEST_F(PanelTest, BrokenSkinsFallBackToThePlainTheme) {
  std::ofstream(dir_ / "skins" / "bad.png") << "\x89PNG\r\n\x1a\ngarbage";
  writeAppearance(R"({"decorationsEnabled": true, "backgroundImage": "bad.png", "widgetImage": "../bad.png",
                      "frameImage": "bad.png", "frameSliceTop": 4})");
  auto panel = makePanel();
  EXPECT_FALSE(panel->backgroundImage());
  EXPECT_FALSE(panel->widget());
  EXPECT_TRUE(panel->framePieces().empty());
  panel->show(page(2), std::nullopt, {100, 500, 2, 18}, 0, record());
  EXPECT_TRUE(panel->window().isVisible());
  EXPECT_TRUE(panel->views().frameView->hidden);
  EXPECT_EQ(panel->window().frame(), panel->panelRect());
}

TEST_F(PanelTest, WidgetStandsOnTheBody) {
  QImage w(30, 20, QImage::Format_ARGB32);
  w.fill(Qt::blue);
  w.save(QString::fromStdString((dir_ / "skins" / "w.png").string()));
  writeAppearance(R"({"widgetImage": "w.png", "widgetSize": 40, "widgetAnchor": 1, "widgetX": -4, "widgetY": -2})");
  auto panel = makePanel({{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 1}});
  panel->show(page(3), std::nullopt, {100, 400, 2, 18}, 0, record());
  ui::Rect r = panel->panelRect();
  const auto& wv = *panel->views().widgetView;
  ASSERT_FALSE(wv.hidden);
  ui::Rect onScreen = wv.frame().offsetBy(panel->window().frame().x, panel->window().frame().y);
  EXPECT_EQ(onScreen, (ui::Rect{std::round(r.x - 4 + r.width - 60), r.maxY() - 2, 60, 40}));
  EXPECT_EQ(panel->window().frame(), r.united(onScreen));
  EXPECT_GE(panel->window().shadowInvalidations(), 1);
  // a notice alone shows no widget
  panel->show(std::nullopt, std::string("提示"), {100, 400, 2, 18}, 0, record());
  EXPECT_TRUE(wv.hidden);
}

// A widget that reaches past the body's side (a cup standing on its right end) stays on the
// screen at that edge: the panel moves in by as much.
TEST_F(PanelTest, TheWidgetStaysOnTheScreenAtItsSides) {
  QImage w(30, 20, QImage::Format_ARGB32);
  w.fill(Qt::blue);
  w.save(QString::fromStdString((dir_ / "skins" / "w.png").string()));
  const ui::Rect screen{0, 0, 1000, 800};
  struct Case {
    const char* what;
    const char* appearance;
    ui::Rect caret;
  } cases[] = {
      {"right end, past the right edge",
       R"({"widgetImage": "w.png", "widgetSize": 28, "widgetAnchor": 1, "widgetX": 8})", {990, 400, 2, 18}},
      {"left end, past the left edge",
       R"({"widgetImage": "w.png", "widgetSize": 28, "widgetAnchor": 0, "widgetX": -12})", {2, 400, 2, 18}},
  };
  for (const auto& c : cases) {
    writeAppearance(c.appearance);
    auto panel = makePanel({{screen, screen, 1}});
    panel->show(page(3), std::nullopt, c.caret, 0, record());
    ASSERT_FALSE(panel->views().widgetView->hidden) << c.what;
    ui::Rect onScreen =
        panel->views().widgetView->frame().offsetBy(panel->window().frame().x, panel->window().frame().y);
    EXPECT_EQ(onScreen.united(screen), screen) << c.what << ": widget at " << onScreen.x;
    EXPECT_EQ(panel->window().frame().united(screen), screen) << c.what;
  }
}

// A widget standing on the body rises above it: the panel opens that much lower (or, above the
// caret, stays as high) so that the caret's line stays visible.
TEST_F(PanelTest, TheWidgetLeavesTheCaretsLineVisible) {
  QImage w(30, 20, QImage::Format_ARGB32);
  w.fill(Qt::blue);
  w.save(QString::fromStdString((dir_ / "skins" / "w.png").string()));
  writeAppearance(R"({"widgetImage": "w.png", "widgetSize": 40, "widgetY": -6})");
  auto panel = makePanel({{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 1}});
  const ui::Rect caret{100, 400, 2, 18};
  panel->show(page(3), std::nullopt, caret, 0, record());
  ASSERT_FALSE(panel->views().widgetView->hidden);
  EXPECT_GT(panel->window().frame().maxY(), panel->panelRect().maxY());
  EXPECT_LE(panel->window().frame().maxY(), caret.minY());
  EXPECT_EQ(panel->window().frame().maxY(), caret.minY() - 4);
  // at the bottom edge the panel goes above the caret, the widget on top of it
  const ui::Rect low{100, 12, 2, 18};
  panel->show(page(3), std::nullopt, low, 0, record());
  EXPECT_GE(panel->window().frame().minY(), low.maxY());
  EXPECT_GE(panel->panelRect().minY(), low.maxY() + 4);
}

// Each committed appearance fixture is drawn offscreen; the tree, not the pixels, is checked.
TEST_F(PanelTest, RendersTheFixtures) {
  const std::filesystem::path fixtures = ZAVO_SOURCE_DIR "/frontend/panel/tests/fixtures";
  std::filesystem::copy(fixtures / "skins", dir_ / "skins",
                        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
  CandidatePage nihao{{{"你好", "ni hao", std::nullopt},
                       {"拟好", std::nullopt, std::nullopt},
                       {"你", "\u2756\u25C7", std::nullopt}},
                      0,
                      0,
                      false};
  for (const char* name : {"default", "dark", "custom_shadow", "skin_frame"}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(fixtures / (std::string(name) + ".json"), dir_ / "appearance.json",
                               std::filesystem::copy_options::overwrite_existing);
    auto panel = makePanel();
    panel->show(nihao, std::nullopt, {200, 600, 2, 18}, 0, record());
    ASSERT_TRUE(panel->window().isVisible());
    QImage img = ui::renderView(panel->window().contentView(), 2);
    EXPECT_EQ(img.width(), static_cast<int>(std::ceil(panel->window().frame().width * 2)));
    const auto& v = panel->views();
    std::string n = name;
    if (n == "dark") {
      EXPECT_EQ(v.baseFill->layer->backgroundColor, AppearanceSettings::nsColor("#242528", {}));
      EXPECT_FALSE(v.highlightShadowView->hidden);
      EXPECT_TRUE(v.borderShape->path);
    } else if (n == "custom_shadow") {
      EXPECT_FALSE(v.panelShadow->hidden);
      EXPECT_GT(panel->window().frame().width, panel->panelRect().width);
      EXPECT_EQ(panel->panelRect().height, 30 + 2 * 3);
    } else if (n == "skin_frame") {
      ASSERT_EQ(panel->framePieces().size(), 8u);
      EXPECT_FALSE(v.frameView->hidden);
      EXPECT_EQ(v.frameView->layer->sublayers().size(), 8u);
      // 4-pixel pieces at scale 2 around the body
      EXPECT_EQ(panel->window().frame(), panel->panelRect().insetBy(-8, -8));
      EXPECT_EQ(*v.frameView->panelRect, (ui::Rect{8, 8, panel->panelRect().width, panel->panelRect().height}));
    } else {
      EXPECT_TRUE(v.frameView->hidden);
      EXPECT_TRUE(v.panelShadow->hidden);
      EXPECT_EQ(v.baseFill->layer->backgroundColor, (ui::Color{1, 1, 1, 1}));
    }
    // the body's centre is painted (not transparent)
    ui::Rect body = v.background->frame();
    EXPECT_GT(qAlpha(img.pixel(static_cast<int>(body.midX() * 2), static_cast<int>((img.height() / 2.0)))), 0);
  }
}

// Over a skin picture the unselected candidates stand out from it, whatever colours a preset
// chose; without a picture the chosen colours are drawn as they are.
TEST_F(PanelTest, CandidatesStayReadableOverTheSkin) {
  auto luminance = [](QRgb p) {
    auto linear = [](int v) {
      double c = v / 255.0;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(p)) + 0.7152 * linear(qGreen(p)) + 0.0722 * linear(qBlue(p));
  };
  auto contrast = [&](QRgb a, QRgb b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  QImage cream(1600, 80, QImage::Format_ARGB32);
  cream.fill(QColor("#F4EBD6"));
  cream.save(QString::fromStdString((dir_ / "skins" / "cream.png").string()));
  const std::string darkColours =
      R"("panelBackgroundHex": "#242528", "highlightBackgroundHex": "#00B175", "textColorHex": "#EAECEF",)"
      R"( "labelColorHex": "#9A9FA8", "commentColorHex": "#8E949E")";
  struct Case {
    const char* name;
    std::string json;
    bool skin;
  } cases[] = {
      {"dark preset over a light skin", "{" + darkColours + R"(, "backgroundImage": "cream.png"})", true},
      {"dark preset, no skin", "{" + darkColours + "}", false},
      {"default colours over a light skin", R"({"backgroundImage": "cream.png"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeAppearance(c.json);
    auto panel = makePanel({kScreen}, false);
    panel->show(page(4), std::nullopt, {200, 600, 2, 18}, 0, record());
    ASSERT_EQ(static_cast<bool>(panel->backgroundImage()), c.skin);
    QImage img = ui::renderView(panel->window().contentView(), 2);
    const auto& v = panel->views();
    // the unselected candidates: right of the first button, inside the body
    const int from = static_cast<int>(std::ceil(v.buttons[0]->convert(v.buttons[0]->bounds(), nullptr).maxX() * 2)) + 2;
    const int to = static_cast<int>(v.buttons[3]->convert(v.buttons[3]->bounds(), nullptr).maxX() * 2);
    ASSERT_LT(from, to);
    std::map<QRgb, int> counts;
    for (int y = 4; y < img.height() - 4; ++y)
      for (int x = from; x < to; ++x) ++counts[img.pixel(x, y)];
    QRgb ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                    return a.second < b.second;
                  })->first;
    double best = 1;
    for (const auto& [pixel, n] : counts) best = std::max(best, contrast(pixel, ground));
    EXPECT_GE(best, 4.5) << "ground " << std::hex << ground;
    if (const char* out = std::getenv("ZAVO_TEST_ARTIFACTS"))
      img.save(QString::fromStdString(std::string(out) + "/panel-readable-" + std::to_string(&c - cases) + ".png"));
    if (!c.skin) {
      EXPECT_EQ(v.buttons[1]->layer->text.runs.back().color, AppearanceSettings::nsColor("#EAECEF", {}));
    }
  }
}

// Nothing is drawn past the body or over another: at 400×100 a page too long for the lines the
// screen holds scrolls on one line, and the candidate the list cuts draws nothing past it (its
// number over the arrows, its text past the body's edge); at 360 px a candidate whose comment
// is wider than the panel is elided so that the line fits, its highlight with it; on a line of
// its own after another it is cut to the list's width too.
TEST_F(PanelTest, NoCandidateIsDrawnPastTheListOrOverTheArrows) {
  struct Case {
    const char* what;
    ui::Screen screen;
    int rows;
    std::string comment;
    size_t wide = 0;  // the row with the comment
  };
  const std::string longComment(60, 'w');
  const Case cases[] = {
      {"400x100, a page that scrolls", {{0, 0, 400, 100}, {0, 0, 400, 100}, 1}, 9, "zhonghuarenmingongheguo"},
      {"360 px, a comment wider than the panel", {{0, 0, 360, 240}, {0, 0, 360, 240}, 1}, 3, longComment},
      {"400x100, a comment wider than the list before the arrows", {{0, 0, 400, 100}, {0, 0, 400, 100}, 1}, 9,
       longComment},
      {"360 px, the second candidate wider than the panel", {{0, 0, 360, 240}, {0, 0, 360, 240}, 1}, 3, longComment,
       1},
  };
  const char* words[] = {"中华人民共和国", "中华人民", "中华", "中", "重", "种", "众", "钟", "终"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CandidatePage p;
    for (int i = 0; i < c.rows; ++i)
      p.rows.push_back({words[i], static_cast<size_t>(i) == c.wide ? c.comment : "zhong", std::nullopt});
    p.highlighted = 0;
    p.number = 0;
    p.last = false;
    auto panel = makePanel({c.screen});
    panel->show(p, std::nullopt, {20, 50, 2, 18}, 0, record());
    ASSERT_TRUE(panel->window().isVisible());
    const auto& v = panel->views();
    const ui::Rect body = panel->panelRect();
    const ui::Rect window = panel->window().frame();
    auto onScreen = [&](const ui::View& b) { return b.convert(b.bounds(), nullptr).offsetBy(window.x, window.y); };
    const ui::Rect list = onScreen(*v.list);
    for (const ui::View* arrow : {v.previous.get(), v.next.get()}) {
      ASSERT_FALSE(arrow->hidden);
      EXPECT_EQ(onScreen(*arrow).united(body), body) << "an arrow past the body";
    }
    // every candidate in the body, or cut by the list where the page scrolls; none under an arrow
    for (int i = 0; i < c.rows; ++i) {
      const ui::Rect r = onScreen(*v.buttons[static_cast<size_t>(i)]).intersection(list);
      if (r.isEmpty()) continue;
      EXPECT_EQ(r.united(body), body) << "candidate " << i + 1 << " at " << r.x << " " << r.width << " wide";
      for (const ui::View* arrow : {v.previous.get(), v.next.get()})
        EXPECT_TRUE(onScreen(*arrow).intersection(r).isEmpty()) << "an arrow over candidate " << i + 1;
    }
    // the long candidate: as wide as a line at most (a longer one cut to it), its title elided
    // to fit, highlighted whole
    const ui::View& longOne = *v.buttons[c.wide];
    EXPECT_LE(longOne.frame().width, v.list->frame().width);
    const ui::AttributedString& title = longOne.layer->text;
    ASSERT_FALSE(title.runs.empty());
    if (c.comment == longComment) {
      EXPECT_EQ(longOne.frame().width, v.list->frame().width) << "the long candidate not cut to the list";
      EXPECT_EQ(title.runs.back().text, "…");
      for (const ui::View* arrow : {v.previous.get(), v.next.get()})
        EXPECT_TRUE(onScreen(longOne).intersection(onScreen(*arrow)).isEmpty()) << "the long candidate runs under an arrow";
      EXPECT_EQ(onScreen(longOne).united(body), body) << "the long candidate reaches past the body";
    }
    EXPECT_LE(ui::typographicWidth(title), longOne.frame().width);
    EXPECT_EQ(longOne.layer->backgroundColor.has_value(), c.wide == 0) << "the highlight";
    // drawn: the list draws nothing outside itself (the body's columns right and left of it look
    // the same with and without it)
    const double scale = 2;
    const QImage drawn = ui::renderView(panel->window().contentView(), scale);
    v.list->hidden = true;
    const QImage bare = ui::renderView(panel->window().contentView(), scale);
    v.list->hidden = false;
    ASSERT_EQ(drawn.size(), bare.size());
    const int from = static_cast<int>(std::floor((list.minX() - window.x) * scale)) - 1;
    const int to = static_cast<int>(std::ceil((list.maxX() - window.x) * scale)) + 1;
    int outside = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if ((x < from || x >= to) && drawn.pixel(x, y) != bare.pixel(x, y)) ++outside;
    EXPECT_EQ(outside, 0) << "pixels the list drew past its right or left edge";
  }
}

// A title is elided against the page it is on: paging from a page that cut a title (one line
// that scrolls, the arrows at its end) or was narrow to one whose lines hold the title draws it
// whole, as wide as it is.
TEST_F(PanelTest, PagingDrawsATitleWholeWhereItFits) {
  const std::string longComment(60, 'w');
  const char* words[] = {"中华人民共和国", "中华人民", "中华", "中", "重", "种", "众", "钟", "终"};
  auto makePage = [&](std::vector<std::string> comments, uint32_t number) {
    CandidatePage p;
    for (size_t i = 0; i < comments.size(); ++i) p.rows.push_back({words[i], comments[i], std::nullopt});
    p.highlighted = 0;
    p.number = number;
    p.last = false;
    return p;
  };
  const CandidatePage fits = makePage({"zhonghuarenmingongheguo", "zhong"}, 1);
  // the title's width, drawn whole on a large screen
  double whole;
  {
    auto wide = makePanel();
    wide->show(fits, std::nullopt, {20, 50, 2, 18}, 0, record());
    ASSERT_NE(wide->views().buttons[0]->layer->text.runs.back().text, "…");
    whole = wide->views().buttons[0]->frame().width;
  }
  // 100 px high holds three lines; a full line is 20 px wider than the title, so one beside the
  // arrows is narrower (the screen's edges keep 6 px)
  const double padX = makePanel()->theme().padX;
  const double width = whole + 20 + 2 * padX + 12;
  const ui::Screen fitted{{0, 0, width, 100}, {0, 0, width, 100}, 1};
  struct Case {
    const char* what;
    ui::Screen screen;
    CandidatePage before;
    bool cut;  // the first page's first title elided
  };
  const Case cases[] = {
      {"from a page on one line that cut its first title", fitted,
       makePage({longComment, "zhong", "zhong", "zhong", "zhong", "zhong", "zhong", "zhong", "zhong"}, 0), true},
      {"from a narrow page", kScreen, makePage({"zhong"}, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto panel = makePanel({c.screen});
    panel->show(c.before, std::nullopt, {20, 50, 2, 18}, 0, record());
    ASSERT_EQ(panel->views().buttons[0]->layer->text.runs.back().text == "…", c.cut);
    panel->show(fits, std::nullopt, {20, 50, 2, 18}, 0, record());
    const ui::View& first = *panel->views().buttons[0];
    std::string text;
    for (const ui::TextRun& run : first.layer->text.runs) text += run.text;
    EXPECT_EQ(text, "1 中华人民共和国 zhonghuarenmingongheguo");
    EXPECT_EQ(first.frame().width, whole);
  }
}

}  // namespace
}  // namespace zavo::frontend
