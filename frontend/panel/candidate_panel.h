#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "frontend/appearance/appearance_settings.h"
#include "frontend/panel/candidate_page.h"
#include "frontend/panel/resolved_theme.h"
#include "frontend/panel/skin.h"
#include "platform/ui/window.h"

namespace zavo::frontend {

// The floating candidate panel: one page of candidates in a strip under (or above) the caret,
// an optional notice, page buttons and the theme's skins. It never takes focus; clicks come
// back as actions. Main loop only.
class CandidatePanel {
 public:
  struct Select {
    int64_t index;
    bool operator==(const Select&) const = default;
  };
  struct Previous {
    bool operator==(const Previous&) const = default;
  };
  struct Next {
    bool operator==(const Next&) const = default;
  };
  using Action = std::variant<Select, Previous, Next>;
  using Handler = std::function<void(const Action&)>;
  using ActionCallback = Handler;

  struct Environment {
    // Where "appearance.json" and the "skins" folder are read from.
    std::filesystem::path userDataDir;
    // The window; when none is given, a Qt window in a Qt widgets program, else one that only
    // keeps its state (a program without a display).
    std::unique_ptr<ui::Window> window;
    // The screens in platform order; Qt's screens when none is given (one large screen when
    // there are none).
    std::function<std::vector<ui::Screen>()> screens;
  };

  // Reads the appearance from the user data folder ("Zavo" under $XDG_DATA_HOME).
  CandidatePanel();
  explicit CandidatePanel(Environment env);
  ~CandidatePanel();

  // `anchor` is the caret (or line) rectangle in global coordinates, y up.
  void show(const std::optional<CandidatePage>& page, const std::optional<std::string>& message,
            const ui::Rect& anchor, int hostLevel, ActionCallback onAction);
  // The controller's rectangles (a template, so that braced anchors mean ui::Rect).
  template <class R, std::enable_if_t<std::is_same_v<R, platform::Rect>, int> = 0>
  void show(const std::optional<CandidatePage>& page, const std::optional<std::string>& message,
            const R& anchor, int hostLevel, ActionCallback onAction) {
    show(page, message, toUi(anchor), hostLevel, std::move(onAction));
  }
  void hide();
  void reloadAppearance(const std::filesystem::path& dir);

  // Clicks from the window's buttons.
  void choose(ui::View& sender);
  void previousPage();
  void nextPage();
  // Scrolls the strip (the viewport's offset) and follows with the highlight shadow.
  void scrollList(double x);

  // What the controller and its tests read.
  bool visible() const { return window_->isVisible(); }
  const std::optional<std::string>& notice() const { return noticeText_; }
  platform::Rect anchor() const {
    if (!placement_) return {};
    const ui::Rect& a = placement_->anchor;
    return {a.x, a.y, a.width, a.height};
  }
  // Runs the callback of the last show, as a click on the panel does.
  void click(const Action& action) const {
    if (onAction_) onAction_(action);
  }
  int showCount() const { return shows_; }

  // What tests and tools read.
  struct Views {
    std::shared_ptr<ui::View> container, panelShadow, highlightShadowView, background, baseFill, backgroundArt,
        borderView, widgetView, list, document, previous, next, notice;
    std::shared_ptr<SkinFrameView> frameView;
    std::shared_ptr<ui::Layer> borderShape;
    std::vector<std::shared_ptr<ui::View>> buttons;
  };
  const Views& views() const { return v_; }
  ui::Window& window() { return *window_; }
  const AppearanceSettings& appearanceSettings() const { return settings_; }
  const ResolvedTheme& theme() const { return *theme_; }
  uint64_t themeVersion() const { return themeVersion_; }
  uint64_t renderedThemeVersion() const { return renderedThemeVersion_; }
  int activeButtonCount() const { return activeButtonCount_; }
  const std::vector<double>& itemWidths() const { return itemWidths_; }
  double totalItemsWidth() const { return totalItemsWidth_; }
  const std::optional<CandidatePage>& page() const { return page_; }
  const std::optional<std::string>& noticeText() const { return noticeText_; }
  bool showingNotice() const { return showingNotice_; }
  const ui::Image& backgroundImage() const { return backgroundImage_; }
  const std::optional<SkinAnimation>& widget() const { return widget_; }
  const FrameImages& framePieces() const { return framePieces_; }
  // The body (panel) rectangle in global coordinates after the last show.
  const ui::Rect& panelRect() const { return panelRect_; }
  // Counters of the expensive steps (rebuilds, full layouts, skin loads).
  int rebuildCount() const { return rebuilds_; }
  int layoutCount() const { return layouts_; }
  int skinLoadCount() const { return skinLoads_; }
  // A skin load has been started and its pictures are not drawn yet (they decode off the loop).
  bool skinLoading() const { return skinApplied_ != skinGeneration_; }

  // The title of a row as drawn (exposed for tests of labels, comments and badges).
  ui::AttributedString rowTitle(const CandidatePage::Row& row, size_t index, bool selected) const;
  // The values whose change reloads the skin images.
  static std::vector<std::string> skinFields(const AppearanceSettings& s);

 private:
  void buildViews();
  void configure(ui::View& button, const std::string& title, const std::string& label, std::function<void()> action);
  void rebuildRows(const std::vector<CandidatePage::Row>& rows);
  // Where the candidates go in a list `listWidth` wide, the page arrows (`pagerWidth`, 0 for
  // none) after the last of them: each line holds what fits, a candidate wider than the list
  // a line of its own.
  struct Flow {
    int lines = 1;
    int pagerLine = 0;     // the line of the page arrows, from the top
    double pagerX = 0;     // where they start in it
  };
  Flow flow(double listWidth, double pagerWidth) const;
  static constexpr double kLineGap = 2;
  void logCandidateCentres(const ui::Rect& windowRect) const;
  void refreshHighlight(std::optional<int64_t> highlighted);
  // The title of the page's row `index` as its button draws it: elided where the row is wider
  // than a candidate may be.
  ui::AttributedString title(size_t index, bool selected) const;
  void layoutContents(ui::Size size, bool hasRows, bool standalone, const QFont& noticeFont, double noticeHeight,
                      bool pagination, double pagerWidth);
  void updateHighlightShadow();
  void applyThemeChrome();
  void updateBorder(ui::Size size, bool standalone);
  void layoutBackgroundArt();
  // The theme as drawn: over a skin image, with text colours that stand out from it.
  void resolveTheme();
  // Decodes the skin's pictures on a worker when there is a main loop (a hostile picture may
  // take the guard's whole limit) and draws them once back on it; in place otherwise.
  void loadSkin(const AppearanceSettings& s, const std::filesystem::path& dir);
  void applySkin(SkinImages::Decorations d);
  // Draws the current settings and skin again, the shown page included.
  void refreshAppearance();
  double screenScale() const;

  std::filesystem::path userDataDir_;
  std::unique_ptr<ui::Window> window_;
  std::function<std::vector<ui::Screen>()> screens_;
  AppearanceSettings settings_;
  std::unique_ptr<ResolvedTheme> theme_;
  uint64_t themeVersion_ = 0;
  uint64_t renderedThemeVersion_ = 0;
  Views v_;
  bool showingNotice_ = false;
  ui::Image backgroundImage_;
  std::optional<SkinAnimation> widget_;
  FrameImages framePieces_;
  int activeButtonCount_ = 0;
  // How the page lies in the body, worked out once per show: one line (which scrolls where the
  // page does not fit the screen), or as many as the page needs.
  Flow flow_;
  // The widest a candidate is drawn (the list's width); and which buttons draw an elided title.
  double itemCap_ = -1;  // not yet laid out
  std::vector<bool> elided_;
  std::vector<double> itemWidths_;
  std::optional<CandidatePage> page_;
  std::optional<std::string> noticeText_;
  struct Placement {
    ui::Rect anchor;
    int hostLevel = 0;
  };
  std::optional<Placement> placement_;
  ActionCallback onAction_;
  double totalItemsWidth_ = 0;
  ui::Rect panelRect_;
  double scale_ = 2;
  int rebuilds_ = 0;
  int layouts_ = 0;
  int skinLoads_ = 0;
  uint64_t skinGeneration_ = 0;
  uint64_t skinApplied_ = 0;
  // The generation the worker should still decode; expires with the panel, so that a late
  // skin finds no panel to draw on.
  std::shared_ptr<std::atomic<uint64_t>> skinWanted_ = std::make_shared<std::atomic<uint64_t>>(0);
  int shows_ = 0;
};

}  // namespace zavo::frontend
