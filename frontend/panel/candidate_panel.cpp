#include "frontend/panel/candidate_panel.h"

#include <cmath>

namespace zavo::frontend {

CandidatePage::CandidatePage(const ZavoSnapshot& s) {
  if (s.candidates) {
    for (uint32_t i = 0; i < s.candidate_count; ++i) {
      const ZavoCandidate& c = s.candidates[i];
      Row row;
      row.text = c.text ? c.text : "";
      if (c.comment) row.comment = c.comment;
      if (c.label) row.label = c.label;
      rows.push_back(std::move(row));
    }
  }
  highlighted = s.highlighted;
  number = s.page_no;
  last = s.is_last_page;
}

void CandidatePanel::show(const std::optional<CandidatePage>& page,
                          const std::optional<std::string>& notice, platform::Rect anchor,
                          int, Handler handler) {
  visible_ = true;
  page_ = page;
  notice_ = notice;
  anchor_ = anchor;
  handler_ = std::move(handler);
  ++shows_;
}

void CandidatePanel::hide() {
  visible_ = false;
  page_.reset();
  notice_.reset();
  anchor_ = {};
  handler_ = nullptr;
}

void CandidatePanel::reloadAppearance(const std::filesystem::path&) {}

namespace PanelPlacement {

std::optional<size_t> screenIndex(platform::Rect r, const std::vector<platform::Rect>& frames) {
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
      !std::isfinite(r.height) || r.width < 0 || r.height < 0 || (r.width == 0 && r.height == 0))
    return std::nullopt;
  const double mx = r.x + r.width / 2, my = r.y + r.height / 2;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    if (mx >= f.x && mx < f.x + f.width && my >= f.y && my < f.y + f.height) return i;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    if (r.x < f.x + f.width && f.x < r.x + r.width && r.y < f.y + f.height && f.y < r.y + r.height)
      return i;
  }
  return std::nullopt;
}

}  // namespace PanelPlacement
}  // namespace zavo::frontend
