#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/include/zavo_core.h"
#include "platform/imk/text_client.h"

namespace zavo::frontend {

// One page of candidates as the panel shows it.
struct CandidatePage {
  struct Row {
    std::string text;
    std::optional<std::string> comment;
    std::optional<std::string> label;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  int32_t highlighted = -1;
  uint32_t number = 0;
  bool last = true;

  CandidatePage() = default;
  explicit CandidatePage(const ZavoSnapshot& snapshot);
  bool operator==(const CandidatePage&) const = default;
};

// The shared floating candidate panel. Until the drawn panel joins, this keeps what it was
// asked to show, so that the controller's behaviour can be observed.
class CandidatePanel {
 public:
  struct Select {
    int64_t index;
  };
  struct Previous {};
  struct Next {};
  using Action = std::variant<Select, Previous, Next>;
  using Handler = std::function<void(const Action&)>;

  void show(const std::optional<CandidatePage>& page, const std::optional<std::string>& notice,
            platform::Rect anchor, int windowLevel, Handler handler);
  void hide();
  void reloadAppearance(const std::filesystem::path& directory);

  bool visible() const { return visible_; }
  const std::optional<CandidatePage>& page() const { return page_; }
  const std::optional<std::string>& notice() const { return notice_; }
  platform::Rect anchor() const { return anchor_; }
  // Runs the remembered action callback, as a click on the panel would.
  void click(const Action& action) const {
    if (handler_) handler_(action);
  }
  int showCount() const { return shows_; }

 private:
  bool visible_ = false;
  std::optional<CandidatePage> page_;
  std::optional<std::string> notice_;
  platform::Rect anchor_;
  Handler handler_;
  int shows_ = 0;
};

namespace PanelPlacement {
// The first screen holding the rectangle's midpoint, else the first it intersects; none for
// a non-finite, negative or empty rectangle.
std::optional<size_t> screenIndex(platform::Rect rect, const std::vector<platform::Rect>& frames);
}  // namespace PanelPlacement

}  // namespace zavo::frontend
