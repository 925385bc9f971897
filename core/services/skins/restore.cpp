/*
 * Turns frames of enlarged pixel art back into one output pixel per block. restore() first looks
 * for whole-number blocks by comparing raw RGBA values. If that fails, it reduces the picture to a
 * palette with one index per pixel, and GridFinder searches the index changes for a period that
 * may be fractional, whose cells render() then samples. One period and one offset per axis serve
 * all frames, which keeps them aligned. A non-zero mask byte makes its pixel count as empty.
 * Width, height and frame count must be at least 1; nothing here checks that.
 */
#include "core/services/skins/restore.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace zavo::input::skin {

namespace {

constexpr size_t kRestoreMaxPixels = 16000000;
constexpr int32_t kMaxBlock = 64;
// Largest RGB distance at which a palette entry still stands for a colour. It keeps near
// duplicates out of the palette and decides what counts as covered.
constexpr double kCoverDistance = 28;
// Also sizes the vote array in majority(), so palette indices must stay below it.
constexpr size_t kMaxPalette = 32;
constexpr double kTwoPi = 2 * std::numbers::pi;

// ---- integer block lattice ----

uint32_t block_key(const Frames& f, const uint8_t* mask, size_t i) {
    // Masked and nearly transparent pixels share key 0. A visible pixel can't produce it, because
    // its alpha of at least 16 fills the low byte.
    if (mask[i]) return 0;
    const uint8_t* p = f.at(i);
    if (p[3] < 16) return 0;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// gcd of the distances between consecutive key changes along every row and column; 1 stops
// the walk. Columns are walked row by row with one state per column, which gives the same
// divisor as walking each column down.
uint64_t block_divisor(const Frames& f, const uint8_t* mask) {
    const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
    // gcd(0, n) is n, so 0 is a neutral start; it is also the result when no line has two changes.
    // Changes at 3, 11 and 19 give 8, and a further distance of 12 would lower that to 4.
    uint64_t g = 0;
    std::vector<uint32_t> above(w);
    std::vector<int64_t> last_change(w);
    for (size_t fr = 0; fr < static_cast<size_t>(f.frames); ++fr) {
        const size_t base = fr * w * h;
        for (size_t y = 0; y < h; ++y) {
            const size_t row = base + y * w;
            uint32_t prev = block_key(f, mask, row);
            // The first change only sets a starting point. The stretch before it may be a block
            // cut by the picture's edge, so its length proves nothing.
            int64_t last = -1;
            for (size_t x = 1; x < w; ++x) {
                uint32_t k = block_key(f, mask, row + x);
                if (k == prev) continue;
                prev = k;
                if (last >= 0) {
                    g = std::gcd(g, static_cast<uint64_t>(static_cast<int64_t>(x) - last));
                    if (g == 1) return 1;
                }
                last = static_cast<int64_t>(x);
            }
        }
        for (size_t x = 0; x < w; ++x) {
            above[x] = block_key(f, mask, base + x);
            last_change[x] = -1;
        }
        for (size_t y = 1; y < h; ++y) {
            const size_t row = base + y * w;
            for (size_t x = 0; x < w; ++x) {
                uint32_t k = block_key(f, mask, row + x);
                if (k == above[x]) continue;
                above[x] = k;
                if (last_change[x] >= 0) {
                    g = std::gcd(g,
                                 static_cast<uint64_t>(static_cast<int64_t>(y) - last_change[x]));
                    if (g == 1) return 1;
                }
                last_change[x] = static_cast<int64_t>(y);
            }
        }
    }
    return g;
}

bool restore_integer(const Frames& f, const uint8_t* mask, Restored* out) {
    const uint64_t d = block_divisor(f, mask);
    if (d < 2 || d > static_cast<uint64_t>(kMaxBlock)) return false;
    const int64_t v = static_cast<int64_t>(d);
    const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
    // Equal spacing isn't enough: each line could have its own offset, and a line with a single
    // change gave no distance at all. So every change in every frame must also share one remainder
    // per axis.
    int64_t x_phase = -1, y_phase = -1;
    for (size_t fr = 0; fr < static_cast<size_t>(f.frames); ++fr) {
        const size_t base = fr * w * h;
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                const size_t i = base + y * w + x;
                const uint32_t k = block_key(f, mask, i);
                if (x > 0 && k != block_key(f, mask, i - 1)) {
                    const int64_t ph = static_cast<int64_t>(x) % v;
                    if (x_phase < 0)
                        x_phase = ph;
                    else if (ph != x_phase)
                        return false;
                }
                if (y > 0 && k != block_key(f, mask, i - w)) {
                    const int64_t ph = static_cast<int64_t>(y) % v;
                    if (y_phase < 0)
                        y_phase = ph;
                    else if (ph != y_phase)
                        return false;
                }
            }
        }
    }
    // The lattice starts at or before pixel 0, so a cut first block gets its own cell. With v = 8
    // and changes at 3, 11 and 19, x0 is -5 and cell 0 covers -5 to 2.
    const int64_t x0 = x_phase > 0 ? x_phase - v : 0;
    const int64_t y0 = y_phase > 0 ? y_phase - v : 0;
    // Rounds (width - x0) / v up, so a cut last block counts too. Width 35 with v = 8 and x0 = -5
    // gives 47 / 8 = 5.
    const int64_t cols = (f.width - 1 + v - x0) / v;
    const int64_t rows = (f.height - 1 + v - y0) / v;
    const size_t cw = static_cast<size_t>(cols), ch = static_cast<size_t>(rows);
    Buffer rgba = Buffer::zeroed(cw * ch * static_cast<size_t>(f.frames) * 4);
    for (size_t fr = 0; fr < static_cast<size_t>(f.frames); ++fr) {
        for (int64_t r = 0; r < rows; ++r) {
            // All pixels of a block share one key, so its middle stands for it. A cut block's
            // middle may lie outside the picture; clamping moves it to an edge pixel that still
            // belongs to the same block.
            const int64_t sy = std::clamp<int64_t>(y0 + v / 2 + v * r, 0, f.height - 1);
            for (int64_t c = 0; c < cols; ++c) {
                const int64_t sx = std::clamp<int64_t>(x0 + v / 2 + v * c, 0, f.width - 1);
                const size_t src = (fr * h + static_cast<size_t>(sy)) * w + static_cast<size_t>(sx);
                if (mask[src] || f.at(src)[3] < 16) continue;
                const size_t dst = (fr * ch + static_cast<size_t>(r)) * cw + static_cast<size_t>(c);
                std::copy_n(f.at(src), 4, rgba.data() + dst * 4);
            }
        }
    }
    // out is written only after all tests have passed, so restore() can reuse the object for the
    // next stage after a failure.
    out->pixel_art = true;
    out->scale = static_cast<double>(v);
    out->width = static_cast<int32_t>(cols);
    out->height = static_cast<int32_t>(rows);
    out->rgba = std::move(rgba);
    return true;
}

// ---- fractional lattice ----

std::vector<HistogramEntry> nonzero(const std::vector<double>& h) {
    std::vector<HistogramEntry> e;
    for (size_t k = 0; k < h.size(); ++k)
        if (h[k] != 0) e.push_back({static_cast<double>(k), h[k]});
    return e;
}

struct Moments {
    double c = 0, s = 0, n = 0;
};

Moments moments(const std::vector<HistogramEntry>& h, double p) {
    Moments m;
    for (const HistogramEntry& e : h) {
        // One period is a full turn, so positions whole periods apart point the same way. With p =
        // 8, positions 3, 11 and 19 all point to 3/8 of a turn.
        const double a = kTwoPi * e.k / p;
        m.c += e.count * std::cos(a);
        m.s += e.count * std::sin(a);
        m.n += e.count;
    }
    return m;
}

// Length of the mean vector: 1 when all changes lie whole periods apart, near 0 when they spread
// evenly. Positions 0, 8 and 16 give 1 at p = 8 but also at p = 4, so a high score alone doesn't
// tell a period from its fractions.
double resultant(const std::vector<HistogramEntry>& h, double p) {
    const Moments m = moments(h, p);
    if (m.n == 0) return 0;
    return std::hypot(m.c / m.n, m.s / m.n);
}

// Turns the mean direction back into a position from 0 up to p. atan2 can be negative, so p is
// added before fmod folds the value: changes at 7 and 15 with p = 8 give 8 - 1 = 7.
double phase(const std::vector<HistogramEntry>& h, double p) {
    const Moments m = moments(h, p);
    if (m.n == 0) return 0;
    return std::fmod(p + p * std::atan2(m.s / m.n, m.c / m.n) / kTwoPi, p);
}

// floor/ceil of a window edge, kept inside 0..limit
double lim(double v, int32_t limit) { return std::clamp(v, 0.0, static_cast<double>(limit)); }

bool lattice_counts_ok(const Grid& g, int32_t lo, int32_t hi) {
    return g.cols >= lo && g.cols <= hi && g.rows >= lo && g.rows <= hi;
}

void render(const Frames& f, const GridFinder& finder, const Grid& grid,
            const std::vector<Color>& palette, Restored* out) {
    const size_t cw = static_cast<size_t>(grid.cols), ch = static_cast<size_t>(grid.rows);
    Buffer rgba = Buffer::zeroed(cw * ch * static_cast<size_t>(f.frames) * 4);
    for (int32_t fr = 0; fr < f.frames; ++fr) {
        for (int32_t r = 0; r < grid.rows; ++r) {
            for (int32_t c = 0; c < grid.cols; ++c) {
                const int16_t g = finder.sample(grid, fr, c, r);
                // The cell stays transparent when no colour wins. Other cells become fully opaque,
                // whatever alpha the source had there.
                if (g < 0) continue;
                uint8_t* px =
                    rgba.data() + ((static_cast<size_t>(fr) * ch + static_cast<size_t>(r)) * cw +
                                   static_cast<size_t>(c)) *
                                      4;
                const Color& col = palette[static_cast<size_t>(g)];
                px[0] = static_cast<uint8_t>(col.r);
                px[1] = static_cast<uint8_t>(col.g);
                px[2] = static_cast<uint8_t>(col.b);
                px[3] = 255;
            }
        }
    }
    out->pixel_art = true;
    out->scale = grid.period;
    out->width = grid.cols;
    out->height = grid.rows;
    out->rgba = std::move(rgba);
}

// ---- already pixel art ----

bool already_pixel_art(const Frames& f, const uint8_t* mask) {
    // Every visible pixel must be almost opaque, so one soft edge pixel with alpha from 16 to 239
    // rules the picture out. A picture with nothing visible is refused too.
    constexpr size_t kMaxColors = 64;
    std::unordered_map<uint32_t, bool> seen;
    const size_t n = f.pixels();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = f.at(i);
        if (mask[i] || p[3] < 16) continue;
        if (p[3] < 240) return false;
        seen.emplace(color_key(p), true);
        if (seen.size() > kMaxColors) return false;
    }
    return !seen.empty();
}

}  // namespace

double distance(const Color& a, const Color& b) {
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

bool build_palette(const Frames& f, const uint8_t* mask, std::vector<Color>* palette,
                   std::vector<int16_t>* index) {
    palette->clear();
    index->clear();
    const size_t n = f.pixels();
    // Colour counts from one sorted array of keys: four bytes a pixel and n log n steps, where
    // a hash map of every distinct colour of a noisy picture took gigabytes.
    std::vector<uint32_t> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = f.at(i);
        // The last loop must skip exactly the same pixels, or it would look up a key that distinct
        // doesn't hold.
        if (mask[i] || p[3] < 128) continue;
        keys.push_back(color_key(p));
    }
    const uint64_t total = keys.size();
    if (total == 0) return false;
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<uint32_t, uint64_t>> distinct;  // (key, count) in key order
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        distinct.emplace_back(keys[i], j - i);
        i = j;
    }
    std::vector<uint32_t>().swap(keys);
    // Only a colour of at least 1.5 % may join the palette. Every other colour counts less than
    // all of those, so it comes after them in count order and meets the palette complete: the
    // palette comes from the few candidates alone, and the rest only add to what is covered.
    auto candidate = [&](uint64_t count) { return count * 1000 >= 15 * total; };
    std::vector<std::pair<uint32_t, uint64_t>> order;
    for (const auto& e : distinct)
        if (candidate(e.second)) order.push_back(e);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    auto near_palette = [&](const Color& c) {
        for (const Color& p : *palette)
            if (distance(c, p) <= kCoverDistance) return true;
        return false;
    };
    uint64_t covered = 0;
    for (const auto& [key, count] : order) {
        const Color c = color_of_key(key);
        // Frequent colours come first, so they become entries and rarer close ones fold into them.
        // Once the palette is full, a distant colour stays uncovered and counts against the 85 %
        // below.
        if (near_palette(c)) {
            covered += count;
        } else if (palette->size() < kMaxPalette) {
            palette->push_back(c);
            covered += count;
        }
    }
    if (palette->empty()) return false;
    for (const auto& [key, count] : distinct)
        if (!candidate(count) && near_palette(color_of_key(key))) covered += count;
    if (covered * 100 < 85 * total) {
        palette->clear();
        return false;
    }
    // nearest palette colour once per distinct colour, the first of equally near ones
    std::vector<int16_t> nearest(distinct.size());
    // No distance limit applies here: uncovered colours also get their nearest entry, so every
    // counted pixel ends with an index of 0 or more.
    for (size_t d = 0; d < distinct.size(); ++d) {
        const Color c = color_of_key(distinct[d].first);
        int16_t best = 0;
        double best_d = distance(c, (*palette)[0]);
        for (size_t j = 1; j < palette->size(); ++j) {
            const double dd = distance(c, (*palette)[j]);
            if (dd < best_d) {
                best_d = dd;
                best = static_cast<int16_t>(j);
            }
        }
        nearest[d] = best;
    }
    index->assign(n, -1);
    uint32_t last_key = 0;
    int16_t last_index = -1;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = f.at(i);
        if (mask[i] || p[3] < 128) continue;
        const uint32_t k = color_key(p);
        // Runs of one colour need a single search. The test for a negative last_index is needed
        // because black has key 0, the start value of last_key.
        if (last_index < 0 || k != last_key) {
            last_key = k;
            const auto it = std::lower_bound(distinct.begin(), distinct.end(), k,
                                             [](const auto& e, uint32_t v) { return e.first < v; });
            last_index = nearest[static_cast<size_t>(it - distinct.begin())];
        }
        (*index)[i] = last_index;
    }
    return true;
}

// Keeps references, so frames and index must outlive the finder, and index needs an entry for
// every pixel of all frames. columns_[x] counts index changes between x - 1 and x over all frames;
// element 0 stays 0.
GridFinder::GridFinder(const Frames& frames, const std::vector<int16_t>& index)
    : frames_(frames),
      index_(index),
      columns_(static_cast<size_t>(frames.width), 0.0),
      rows_(static_cast<size_t>(frames.height), 0.0) {
    const size_t w = static_cast<size_t>(frames.width), h = static_cast<size_t>(frames.height);
    for (size_t fr = 0; fr < static_cast<size_t>(frames.frames); ++fr) {
        const size_t base = fr * w * h;
        for (size_t y = 0; y < h; ++y) {
            const int16_t* row = index_.data() + base + y * w;
            for (size_t x = 1; x < w; ++x)
                if (row[x] != row[x - 1]) columns_[x] += 1;
            if (y == 0) continue;
            const int16_t* up = row - w;
            double changed = 0;
            for (size_t x = 0; x < w; ++x) changed += row[x] != up[x];
            rows_[y] += changed;
        }
    }
    column_entries_ = nonzero(columns_);
    row_entries_ = nonzero(rows_);
}

bool GridFinder::find(Grid* grid) const {
    // At least three blocks must fit across the shorter side, so a 100 by 60 frame is searched up
    // to period 20, and one under 6 pixels not at all.
    const double limit =
        std::min(static_cast<double>(std::min(frames_.width, frames_.height)) / 3.0, 64.0);
    if (limit < 2) return false;
    const std::vector<HistogramEntry>& cols = column_entries_;
    const std::vector<HistogramEntry>& rows = row_entries_;
    std::vector<std::pair<double, double>> scores;  // (period, score) in order of period
    for (double p = 2; p <= limit; p += 0.01)
        scores.emplace_back(p, (resultant(cols, p) + resultant(rows, p)) / 2);

    std::vector<std::pair<double, double>> peaks;
    if (scores.size() >= 3) {
        for (size_t m = 1; m + 1 < scores.size(); ++m) {
            const double s = scores[m].second;
            if (s >= 0.3 && s >= scores[m - 1].second && s >= scores[m + 1].second)
                peaks.push_back(scores[m]);
        }
    }
    // equal scores keep the order of their periods, the shorter first
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (peaks.size() > 12) peaks.resize(12);

    std::vector<std::pair<double, double>> noted;  // (period, agreement)
    double best = -1;
    for (const auto& [p, score] : peaks) {
        const Grid g = make(p);
        if (!lattice_counts_ok(g, 3, 512)) continue;
        const double a = agreement(g);
        noted.emplace_back(p, a);
        best = std::max(best, a);
    }
    // The longest period that agrees nearly as well as the best wins, because parts of a block are
    // as uniform as the whole. With 0.97 at period 4, 0.95 at 8 and 0.60 at 16, the bar is 0.94
    // and 8 is chosen.
    double chosen = -1;
    for (const auto& [p, a] : noted)
        if (a >= 0.88 && a >= best - 0.03 && p > chosen) chosen = p;
    if (chosen < 0) return false;

    Grid current = make(chosen);
    double current_agreement = agreement(current);
    // A small error in the period adds up: 0.05 per cell is 5 pixels after 100 cells. Nearby
    // periods are therefore measured on the pixels, each with its own phase, and only a strictly
    // better one replaces the current grid.
    for (double t = chosen - 0.12; t <= chosen + 0.12; t += 0.01) {
        if (t < 2) continue;
        const Grid g = make(t);
        if (g.cols < 3 || g.rows < 3) continue;
        const double a = agreement(g);
        if (a > current_agreement) {
            current = g;
            current_agreement = a;
        }
    }
    *grid = current;
    return true;
}

Grid GridFinder::make(double period) const {
    Grid g;
    g.period = period;
    const double px = phase(column_entries_, period);
    const double py = phase(row_entries_, period);
    // phase() is at least 0 and below the period, so the start is never positive. Period 8.5 with
    // px 3 gives x0 = -5.5, and a width of 50 then needs ceil(55.5 / 8.5) = 7 columns.
    g.x0 = px - period * std::ceil(px / period);
    g.y0 = py - period * std::ceil(py / period);
    g.cols = static_cast<int32_t>(std::ceil((frames_.width - g.x0) / period));
    g.rows = static_cast<int32_t>(std::ceil((frames_.height - g.y0) / period));
    return g;
}

// Gives the part of a cell between fractions lo and hi as half-open ranges, rounded outwards and
// cut to the frame. With period 8.5 and x0 = -5.5, column 0 from 0.25 to 0.75 spans -3.375 to
// 0.875, which leaves pixel 0. The range can be empty at the frame's edge.
GridFinder::Window GridFinder::window(const Grid& grid, int32_t col, int32_t row, double lo,
                                      double hi) const {
    auto span = [&](double edge, int32_t limit, size_t* begin, size_t* end) {
        const double l = lim(std::floor(edge + lo * grid.period), limit);
        const double r = lim(std::ceil(edge + hi * grid.period), limit);
        *begin = static_cast<size_t>(l);
        *end = std::max(*begin, static_cast<size_t>(r));
    };
    Window w{};
    span(grid.x0 + col * grid.period, frames_.width, &w.x_begin, &w.x_end);
    span(grid.y0 + row * grid.period, frames_.height, &w.y_begin, &w.y_end);
    return w;
}

// Indices from -1 up are shifted by one to address votes and shifted back on return. An empty
// window yields -1.
int16_t GridFinder::majority(const Window& w, size_t frame_base) const {
    // votes[0] counts "no colour"; ties go to the lower value, "no colour" first
    uint32_t votes[kMaxPalette + 1] = {};
    bool any = false;
    const size_t width = static_cast<size_t>(frames_.width);
    for (size_t y = w.y_begin; y < w.y_end; ++y) {
        const int16_t* row = index_.data() + frame_base + y * width;
        for (size_t x = w.x_begin; x < w.x_end; ++x) {
            ++votes[row[x] + 1];
            any = true;
        }
    }
    if (!any) return -1;
    size_t best = 0;
    for (size_t v = 1; v <= kMaxPalette; ++v)
        if (votes[v] > votes[best]) best = v;
    return static_cast<int16_t>(static_cast<int>(best) - 1);
}

// Only the middle half of the cell votes on each axis, which keeps blurred block borders out of
// the result.
int16_t GridFinder::sample(const Grid& grid, int32_t frame, int32_t col, int32_t row) const {
    const size_t base = static_cast<size_t>(frame) * static_cast<size_t>(frames_.width) *
                        static_cast<size_t>(frames_.height);
    return majority(window(grid, col, row, 0.25, 0.75), base);
}

double GridFinder::agreement(const Grid& grid) const {
    // Long animations are sampled: 48 frames give a step of 4, so 12 are measured. Up to 23
    // frames, each one is.
    const int32_t step = std::max(1, frames_.frames / 12);
    const size_t width = static_cast<size_t>(frames_.width);
    uint64_t total = 0, agreeing = 0;
    for (int32_t fr = 0; fr < frames_.frames; fr += step) {
        const size_t base = static_cast<size_t>(fr) * width * static_cast<size_t>(frames_.height);
        for (int32_t r = 0; r < grid.rows; ++r) {
            for (int32_t c = 0; c < grid.cols; ++c) {
                const int16_t g = majority(window(grid, c, r, 0.25, 0.75), base);
                // The measured window is wider than the voting one, so a lattice that drifts off
                // the blocks takes in neighbouring colours and loses agreement.
                const Window w = window(grid, c, r, 0.2, 0.8);
                for (size_t y = w.y_begin; y < w.y_end; ++y) {
                    const int16_t* line = index_.data() + base + y * width;
                    for (size_t x = w.x_begin; x < w.x_end; ++x) {
                        const int16_t v = line[x];
                        // Empty pixels of empty cells don't count, or a large transparent surround
                        // would raise the agreement of wrong periods too.
                        if (g < 0 && v < 0) continue;
                        ++total;
                        agreeing += v == g;
                    }
                }
            }
        }
    }
    return total ? static_cast<double>(agreeing) / static_cast<double>(total) : 0.0;
}

// Whole-number blocks are tried first because that route copies source colours and alpha, while
// the palette route replaces them. If no stage succeeds, the default Restored is returned.
Restored restore(const Frames& f, const uint8_t* mask, bool restore_pixels) {
    Restored out;
    if (!restore_pixels) return out;
    if (f.pixels() <= kRestoreMaxPixels) {
        if (restore_integer(f, mask, &out)) return out;
        std::vector<Color> palette;
        std::vector<int16_t> index;
        if (build_palette(f, mask, &palette, &index)) {
            // finder refers to f and index, so index must stay alive and unchanged until render()
            // is done.
            GridFinder finder(f, index);
            Grid grid;
            if (finder.find(&grid)) {
                render(f, finder, grid, palette, &out);
                return out;
            }
        }
    }
    // Only the flag and scale are set here. Size and rgba stay empty, and the caller goes on with
    // the source pixels.
    if (f.width <= 256 && f.height <= 256 && already_pixel_art(f, mask)) {
        out.pixel_art = true;
        out.scale = 1;
    }
    return out;
}

}  // namespace zavo::input::skin
