#include "frontend/panel/candidate_page.h"

#include <algorithm>
#include <cmath>

namespace zavo::frontend {

CandidatePage CandidatePage::fromSnapshot(const ZavoSnapshot& s) {
  CandidatePage page;
  if (s.candidates) {
    page.rows.reserve(s.candidate_count);
    for (uint32_t i = 0; i < s.candidate_count; ++i) {
      const ZavoCandidate& c = s.candidates[i];
      Row row;
      row.text = c.text ? c.text : "";
      if (c.comment) row.comment = c.comment;
      if (c.label) row.label = c.label;
      page.rows.push_back(std::move(row));
    }
  }
  page.highlighted = s.highlighted;
  page.number = s.page_no;
  page.last = s.is_last_page;
  return page;
}

std::optional<size_t> PanelPlacement::screenIndex(const ui::Rect& a, const std::vector<ui::Rect>& frames) {
  double x0 = a.minX(), x1 = a.maxX(), y0 = a.minY(), y1 = a.maxY();
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return std::nullopt;
  if (a.width < 0 || a.height < 0 || (a.width == 0 && a.height == 0)) return std::nullopt;
  ui::Point mid{a.midX(), a.midY()};
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].contains(mid)) return i;
  for (size_t i = 0; i < frames.size(); ++i) {
    const ui::Rect& f = frames[i];
    // a zero-width caret still touches the frame it lies in
    bool overlapX = x0 < f.maxX() && f.minX() < std::max(x1, x0 + 1e-9);
    bool overlapY = y0 < f.maxY() && f.minY() < std::max(y1, y0 + 1e-9);
    if (overlapX && overlapY && !f.isEmpty()) return i;
  }
  // A window larger than a small screen puts its caret past the edge: the nearest screen, when
  // the caret lies less than that screen's own size beyond it (farther is no real place).
  std::optional<size_t> nearest;
  double best = INFINITY;
  for (size_t i = 0; i < frames.size(); ++i) {
    const ui::Rect& f = frames[i];
    if (f.isEmpty()) continue;
    double dx = std::max({f.minX() - mid.x, mid.x - f.maxX(), 0.0});
    double dy = std::max({f.minY() - mid.y, mid.y - f.maxY(), 0.0});
    if (dx >= f.width || dy >= f.height) continue;
    double d = std::hypot(dx, dy);
    if (d < best) best = d, nearest = i;
  }
  return nearest;
}

std::optional<size_t> PanelPlacement::screenIndex(const platform::Rect& anchor,
                                                  const std::vector<platform::Rect>& frames) {
  std::vector<ui::Rect> ui;
  ui.reserve(frames.size());
  for (const auto& f : frames) ui.push_back(toUi(f));
  return screenIndex(toUi(anchor), ui);
}

}  // namespace zavo::frontend
