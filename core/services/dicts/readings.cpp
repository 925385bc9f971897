/*
 * Corrects the reading of one imported entry, rescales source weights through a shared map, and
 * holds small checks on words and manifests. A correction loads the entries file and the main
 * dictionary, tests the new reading against that dictionary's syllables, and writes the whole
 * entries file back once the entry is found. The weight map is process-wide state behind a mutex:
 * set_source_weight_map replaces it, and scale_source_weight works on its own copy.
 */
#include "core/services/dicts/readings.h"

#include <cmath>
#include <mutex>
#include <set>

#include "core/services/dicts/text.h"
#include "core/services/json/flat_json.h"

namespace zavo::input::dicts {

namespace {

std::mutex g_weight_map_mu;
std::vector<std::pair<double, double>> g_weight_map;

// Needs 2 to 64 finite, non-negative points whose x strictly rises and whose y never falls. The
// strict rise keeps the interpolation from dividing by zero.
bool map_ok(const std::vector<std::pair<double, double>>& pts) {
  if (pts.size() < 2 || pts.size() > 64) return false;
  for (size_t i = 0; i < pts.size(); ++i) {
    auto [x, y] = pts[i];
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0) return false;
    if (i > 0 && (x <= pts[i - 1].first || y < pts[i - 1].second)) return false;
  }
  return true;
}

}  // namespace

namespace detail {

// The syllable count matters only when the word is all Han: three Han characters need three
// syllables, while a Latin letter plus one Han character passes with any number of known ones.
bool reading_legal(const MainDict& main, const std::string& reading, size_t han, size_t n) {
  if (reading.empty()) return false;
  auto syllables = split(reading, ' ');
  for (const auto& s : syllables)
    if (!main.syllables.count(s)) return false;
  return han != n || syllables.size() == han;
}

std::string mode_of(const std::map<std::string, std::string>& manifest) {
  auto it = manifest.find("mode");
  if (it != manifest.end() && (it->second == "common" || it->second == "source")) return it->second;
  return "supplement";
}

std::string pending_of(const std::map<std::string, std::string>& manifest) {
  auto it = manifest.find("pending");
  return it != manifest.end() && it->second == "skip" ? "skip" : "include";
}

// The trimmed text stays in `word` even when the answer is false.
bool clean_word(std::string& word) {
  word = trim(word);
  if (word.empty() || word.size() > 256) return false;
  auto cps = codepoints(word);
  if (cps.empty() || cps.size() > 64) return false;
  for (uint32_t cp : cps)
    if (cp < 0x20 || cp == 0x7F) return false;
  return true;
}

}  // namespace detail

int set_reading(const std::string& user_dir, const std::string& shared_dir, const std::string& id,
                const std::string& word, const std::string& old_reading,
                const std::string& new_reading, std::string* out) {
  if (!valid_scope(id)) return 1;
  std::string path = (P(root(user_dir)) / id / "entries.tsv").string();
  std::vector<Entry> entries;
  if (!load_entries(path, &entries) || entries.empty()) return 4;
  MainDict main;
  std::string error;
  if (!load_main(user_dir, shared_dir, {word}, &main, &error)) return 4;
  std::string reading = normalize_reading(new_reading);
  auto cps = codepoints(word);
  size_t han = 0;
  for (uint32_t cp : cps) han += is_han(cp) ? 1 : 0;
  // Tested before the entry is looked up, so an illegal reading gives 6 even when no such entry
  // exists.
  if (!detail::reading_legal(main, reading, han, cps.size())) {
    if (out) *out = "{\"error\":\"invalid_reading\"}";
    return 6;
  }
  Entry* hit = nullptr;
  for (auto& e : entries) {
    if (e.word == word && e.reading == old_reading) {
      hit = &e;
      break;
    }
  }
  if (!hit) return 4;
  hit->reading = reading;
  hit->source = "user";
  hit->low = false;
  std::string flags;
  // Drops the two flags a legal reading makes untrue and keeps the rest in order.
  for (const auto& f : split(hit->flags, ',')) {
    if (f.empty() || f == "no_reading" || f == "bad_file_reading") continue;
    if (!flags.empty()) flags += ',';
    flags += f;
  }
  hit->flags = flags;
  if (!save_entries(path, entries)) return 5;
  if (out) *out = "{\"reading\":" + json::quote(reading) + "}";
  return 0;
}

int64_t scale_source_weight(int64_t w) {
  std::vector<std::pair<double, double>> pts;
  {
    std::lock_guard<std::mutex> lock(g_weight_map_mu);
    pts = g_weight_map;
  }
  if (pts.empty() || w < 0) return w;
  double x = static_cast<double>(w);
  double y;
  if (pts.front().first >= x) {
    y = pts.front().second;
  } else if (pts.back().first <= x) {
    y = pts.back().second;
  } else {
    // x lies strictly between the end points here, so the search stops inside the list.
    size_t i = 1;
    while (pts[i].first <= x) ++i;
    auto [x0, y0] = pts[i - 1];
    auto [x1, y1] = pts[i];
    if (y0 == y1) {
      y = y0;
    } else {
      // Interpolates on log1p scales: between (0,0) and (99,9999), weight 9 gives t = ln 10 / ln
      // 100 = 0.5, so y is 99.
      double t = (std::log1p(x) - std::log1p(x0)) / (std::log1p(x1) - std::log1p(x0));
      y = std::expm1(std::log1p(y0) + t * (std::log1p(y1) - std::log1p(y0)));
    }
  }
  // The map's y values are finite, so the result fits once clamped to the 64-bit range.
  double r = std::round(y);
  if (r >= 9.2e18) return INT64_MAX;
  int64_t v = static_cast<int64_t>(r);
  // A positive result never rounds down to zero: 0.3 becomes 1.
  if (y > 0 && v < 1) return 1;
  return v;
}

void set_source_weight_map(const std::vector<std::pair<double, double>>& points) {
  bool ok = map_ok(points);
  std::lock_guard<std::mutex> lock(g_weight_map_mu);
  // With an empty map, scale_source_weight returns weights unchanged.
  if (ok) g_weight_map = points;
  else g_weight_map.clear();
}

}  // namespace zavo::input::dicts
