/*
 * Cuts out the background, reduces enlarged pixel art to its real size and crops the result.
 * process() takes background colours from frame 0 and builds a removal mask for all frames;
 * restore() needs that mask to treat the removed area as empty. The output is then either the
 * reduced pixels or a copy of the source with its alpha rewritten. Cropping waits until alpha is
 * final, and pixel art also gets an SVG of its cropped first frame.
 */
#include "core/services/skins/skin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/services/skins/restore.h"

namespace zavo::input::skin {

namespace {

// kRemovable exists only while removal_mask() works on a frame. Readers of the finished mask just
// test for non-zero, so a leftover 2 would count as removed.
constexpr uint8_t kKept = 0, kRemoved = 1, kRemovable = 2;
constexpr size_t kMaxBackgroundColors = 6;

// When exists is true, colors isn't empty and tolerance lies between 12 and 64, so soften_halo()
// can divide by it.
struct Background {
    bool exists = false;
    std::vector<Color> colors;
    double tolerance = 0;

    double nearest(const Color& c) const {
        // Without colours the result is infinity, which no tolerance reaches.
        double best = std::numeric_limits<double>::infinity();
        for (const Color& b : colors) best = std::min(best, distance(c, b));
        return best;
    }
};

// Majority vote over the opaque pixels of one line. A colour holding 95 % of the line is its
// strict majority, so the vote finds it whenever the line can add a colour; which colour wins
// among equally frequent ones never matters.
struct LineVote {
    // weight is the candidate's remaining lead; count comes from a second pass. Keys A, A, B, A
    // end with A at weight 2, but A, B, C end with C, which has no majority, so a candidate proves
    // nothing until it is counted.
    uint32_t candidate = 0;
    uint64_t weight = 0;
    uint64_t count = 0;

    void vote(uint32_t key) {
        if (weight == 0) {
            candidate = key;
            weight = 1;
        } else if (key == candidate) {
            ++weight;
        } else {
            --weight;
        }
    }
};

// Background colours from frame 0: the border census, then whole rows and columns of one colour.
Background find_background(const Frames& f) {
    const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
    std::unordered_map<uint32_t, uint64_t> census;
    uint64_t border = 0, opaque = 0;
    auto visit = [&](size_t x, size_t y) {
        ++border;
        const uint8_t* p = f.at(y * w + x);
        if (p[3] < 128) return;
        ++opaque;
        ++census[color_key(p)];
    };
    for (size_t x = 0; x < w; ++x) visit(x, 0);
    // This guard, the one on w and the loop over inner rows make each border pixel count once,
    // even in a picture one pixel high or wide.
    if (h >= 2)
        for (size_t x = 0; x < w; ++x) visit(x, h - 1);
    for (size_t y = 1; y + 1 < h; ++y) {
        visit(0, y);
        if (w >= 2) visit(w - 1, y);
    }
    Background bg;
    // A mostly transparent border means there is no background to find. Of 100 border pixels, 49
    // opaque ones are too few and 50 are enough.
    if (opaque == 0 || 2 * opaque < border) return bg;
    bg.exists = true;

    // equally frequent border colours: the smallest key wins
    uint32_t dominant_key = 0;
    uint64_t dominant_count = 0;
    for (const auto& [key, count] : census) {
        if (count > dominant_count || (count == dominant_count && key < dominant_key)) {
            dominant_key = key;
            dominant_count = count;
        }
    }
    const Color dominant = color_of_key(dominant_key);
    double spread = 0;
    // Colours holding at least 2 % of the opaque border widen the tolerance, so noise and shading
    // go with the background, while rarer ones are ignored. A spread of 10 gives 22; from 52 on
    // the cap of 64 applies.
    for (const auto& [key, count] : census)
        if (count * 50 >= opaque) spread = std::max(spread, distance(dominant, color_of_key(key)));
    bg.tolerance = std::min(spread + 12, 64.0);
    bg.colors.push_back(dominant);

    // The colour must fill 95 % of the whole line, transparent pixels included in n, so 190 of
    // 200. Both ends must be close to it, and a colour within tolerance of a known one adds
    // nothing. Rows are offered first, then columns, until six colours are held.
    auto consider = [&](const LineVote& v, size_t n, const uint8_t* first, const uint8_t* last) {
        if (bg.colors.size() >= kMaxBackgroundColors || v.count == 0) return;
        if (v.count * 100 < static_cast<uint64_t>(n) * 95) return;
        const Color d = color_of_key(v.candidate);
        if (distance(color_of(first), d) > bg.tolerance) return;
        if (distance(color_of(last), d) > bg.tolerance) return;
        for (const Color& c : bg.colors)
            if (distance(c, d) <= bg.tolerance) return;
        bg.colors.push_back(d);
    };

    for (size_t y = 0; y < h; ++y) {
        const size_t row = y * w;
        LineVote v;
        for (size_t x = 0; x < w; ++x)
            if (f.at(row + x)[3] >= 128) v.vote(color_key(f.at(row + x)));
        for (size_t x = 0; x < w; ++x)
            if (f.at(row + x)[3] >= 128 && color_key(f.at(row + x)) == v.candidate) ++v.count;
        consider(v, w, f.at(row), f.at(row + w - 1));
    }
    // columns: one vote per column, gathered row by row
    std::vector<LineVote> cols(w);
    // A column's candidate is final only after its last row, so counting needs a second pass.
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            if (f.at(y * w + x)[3] >= 128) cols[x].vote(color_key(f.at(y * w + x)));
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            if (f.at(y * w + x)[3] >= 128 && color_key(f.at(y * w + x)) == cols[x].candidate)
                ++cols[x].count;
    for (size_t x = 0; x < w; ++x) consider(cols[x], h, f.at(x), f.at((h - 1) * w + x));
    return bg;
}

// Nearest-colour distance with the last colour remembered: pictures come in runs.
class NearestCache {
public:
    explicit NearestCache(const Background& bg) : bg_(bg) {}
    double operator()(const uint8_t* p) {
        const uint32_t k = color_key(p);
        // Black has key 0, the start value of key_. Without valid_, a black first pixel would read
        // distance 0 and pass as background.
        if (!valid_ || k != key_) {
            key_ = k;
            value_ = bg_.nearest(color_of(p));
            valid_ = true;
        }
        return value_;
    }

private:
    const Background& bg_;
    uint32_t key_ = 0;
    double value_ = 0;
    bool valid_ = false;
};

// The removal mask of every frame: a breadth-first fill from the frame's edges over removable
// pixels, then every nearly transparent pixel wherever it lies.
Buffer removal_mask(const Frames& f, const Background& bg) {
    const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
    const size_t per_frame = w * h;
    Buffer mask = Buffer::zeroed(f.pixels());
    uint8_t* m = mask.data();
    NearestCache nearest(bg);
    // pixel indices within one frame; a deque gives its blocks back as the front moves on, so
    // the queue holds about the fill's frontier rather than every pixel it reached
    std::deque<uint32_t> queue;
    for (size_t fr = 0; fr < static_cast<size_t>(f.frames); ++fr) {
        uint8_t* fm = m + fr * per_frame;
        const size_t base = fr * per_frame;
        for (size_t i = 0; i < per_frame; ++i) {
            // Pixels with alpha from 16 to 127 are never removable, so they stop the fill. Without
            // a background only nearly transparent pixels qualify.
            const uint8_t* p = f.at(base + i);
            const bool removable =
                p[3] < 16 || (bg.exists && p[3] >= 128 && nearest(p) <= bg.tolerance);
            fm[i] = removable ? kRemovable : kKept;
        }
        // Marking before queueing lets each pixel enter the queue at most once, although corners
        // and shared neighbours are offered repeatedly.
        auto seed = [&](size_t i) {
            if (fm[i] != kRemovable) return;
            fm[i] = kRemoved;
            queue.push_back(static_cast<uint32_t>(i));
        };
        for (size_t x = 0; x < w; ++x) {
            seed(x);
            seed((h - 1) * w + x);
        }
        for (size_t y = 0; y < h; ++y) {
            seed(y * w);
            seed(y * w + w - 1);
        }
        // Only direct neighbours are followed, so a diagonal outline one pixel thick holds the
        // fill back.
        while (!queue.empty()) {
            const size_t i = queue.front();
            queue.pop_front();
            const size_t x = i % w, y = i / w;
            if (x > 0) seed(i - 1);
            if (x + 1 < w) seed(i + 1);
            if (y > 0) seed(i - w);
            if (y + 1 < h) seed(i + w);
        }
        // Pixels still removable here weren't reached from the edge. Enclosed areas in a
        // background colour, such as white eyes on a white ground, are kept.
        for (size_t i = 0; i < per_frame; ++i) {
            if (fm[i] == kRemovable) fm[i] = f.at(base + i)[3] < 16 ? kRemoved : kKept;
        }
    }
    return mask;
}

// The mask also marks pixels that were transparent from the start; only an opaque one shows that
// background was really taken away.
bool removed_opaque(const Frames& f, const uint8_t* mask) {
    const size_t n = f.pixels();
    for (size_t i = 0; i < n; ++i)
        if (mask[i] && f.at(i)[3] >= 128) return true;
    return false;
}

// Fades the kept pixels next to removed ones by how close they are to the background.
void soften_halo(const Frames& f, const uint8_t* mask, const Background& bg, uint8_t* out) {
    // Colours come from f and the mask isn't changed, so fading doesn't spread beyond the pixels
    // that touch a removed one. out must already hold a copy of the source, as its alpha is scaled
    // in place.
    const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
    const double tol = bg.tolerance;
    NearestCache nearest(bg);
    for (size_t fr = 0; fr < static_cast<size_t>(f.frames); ++fr) {
        const size_t base = fr * w * h;
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                const size_t i = base + y * w + x;
                if (mask[i]) continue;
                const bool edge = (x > 0 && mask[i - 1]) || (x + 1 < w && mask[i + 1]) ||
                                  (y > 0 && mask[i - w]) || (y + 1 < h && mask[i + w]);
                if (!edge) continue;
                const double d = nearest(f.at(i));
                if (d >= 2 * tol) continue;
                // Alpha rises from none at tol to its full value at 2 * tol. With tol 20, a
                // distance of 30 gives 0.5 and turns 255 into 128.
                const double keep = std::clamp((d - tol) / tol, 0.0, 1.0);
                uint8_t* a = out + i * 4 + 3;
                *a = static_cast<uint8_t>(std::round(keep * *a));
            }
        }
    }
}

// Cuts every frame to the smallest rectangle holding a visible pixel of any frame, in place.
bool crop(Image* img) {
    const size_t w = static_cast<size_t>(img->width), h = static_cast<size_t>(img->height);
    const size_t frames = static_cast<size_t>(img->frames);
    // The bounds start crossed and the first visible pixel sets all four, so x_lo > x_hi
    // afterwards means that nothing is visible.
    size_t x_lo = w, x_hi = 0, y_lo = h, y_hi = 0;
    uint8_t* px = img->rgba.data();
    for (size_t fr = 0; fr < frames; ++fr) {
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* row = px + ((fr * h + y) * w) * 4;
            for (size_t x = 0; x < w; ++x) {
                if (!row[x * 4 + 3]) continue;
                x_lo = std::min(x_lo, x);
                x_hi = std::max(x_hi, x);
                y_lo = std::min(y_lo, y);
                y_hi = std::max(y_hi, y);
            }
        }
    }
    if (x_lo > x_hi) return false;
    const size_t cw = x_hi - x_lo + 1, ch = y_hi - y_lo + 1;
    if (cw == w && ch == h) return true;
    // every target row lies at or before its source row, so moving front to back is safe
    for (size_t fr = 0; fr < frames; ++fr) {
        for (size_t y = 0; y < ch; ++y) {
            // The source is addressed with the old frame size, the target with the new one. When
            // 10 by 10 frames are cut to 4 by 5 at (3, 2), row 0 of frame 1 moves from pixel 123
            // to pixel 20. The ranges may overlap, hence memmove.
            const uint8_t* src = px + ((fr * h + y_lo + y) * w + x_lo) * 4;
            uint8_t* dst = px + ((fr * ch + y) * cw) * 4;
            std::memmove(dst, src, cw * 4);
        }
    }
    img->rgba.shrink(cw * ch * frames * 4);
    img->width = static_cast<int32_t>(cw);
    img->height = static_cast<int32_t>(ch);
    return true;
}

std::string hex_color(const uint8_t* p) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "#";
    for (int i = 0; i < 3; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xf];
    }
    return s;
}

void append_number(std::string* s, size_t v) {
    // Holds the 20 digits of the largest 64-bit value. to_chars writes no terminator, so its end
    // pointer sets the length.
    char buf[24];
    s->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Frame 0 as one path per colour, in order of first appearance, of one-row runs.
std::string svg_of(const Image& img) {
    const size_t w = static_cast<size_t>(img.width), h = static_cast<size_t>(img.height);
    const uint8_t* px = img.rgba.data();
    std::unordered_map<uint32_t, size_t> slot;
    std::vector<std::pair<std::string, std::string>> paths;  // (fill, pieces)
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = px + y * w * 4;
        size_t x = 0;
        while (x < w) {
            const uint8_t* p = row + x * 4;
            // Any alpha above 0 is drawn solid, since neither the key nor the fill carries alpha.
            if (!p[3]) {
                ++x;
                continue;
            }
            const uint32_t key = color_key(p);
            size_t run = 1;
            while (x + run < w) {
                const uint8_t* q = row + (x + run) * 4;
                if (!q[3] || color_key(q) != key) break;
                ++run;
            }
            // paths.size() is the position a new colour is about to take, so the path must be
            // appended right after a fresh insert.
            auto [it, fresh] = slot.emplace(key, paths.size());
            if (fresh) paths.emplace_back(hex_color(p), std::string());
            std::string& d = paths[it->second].second;
            // A run of 4 pixels at x 3, y 2 becomes M3 2h4v1h-4z, a closed rectangle one unit
            // high.
            d += 'M';
            append_number(&d, x);
            d += ' ';
            append_number(&d, y);
            d += 'h';
            append_number(&d, run);
            d += "v1h-";
            append_number(&d, run);
            d += 'z';
            x += run;
        }
    }
    const std::string W = std::to_string(w), H = std::to_string(h);
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + W + "\" height=\"" + H +
                    "\" viewBox=\"0 0 " + W + " " + H + "\" shape-rendering=\"crispEdges\">";
    // 20 is the length of the fixed text around each path; 8 covers the closing tag and the
    // newline.
    size_t size = s.size() + 8;
    for (const auto& [fill, d] : paths) size += fill.size() + d.size() + 20;
    s.reserve(size);
    for (const auto& [fill, d] : paths) {
        s += "<path fill=\"";
        s += fill;
        s += "\" d=\"";
        s += d;
        s += "\"/>";
    }
    s += "</svg>\n";
    return s;
}

bool accepted(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames) {
    // The caller must supply width * height * frames * 4 bytes, as the buffer's length can't be
    // checked here.
    if (!rgba || width < 1 || height < 1 || frames < 1) return false;
    if (width > kMaxSide || height > kMaxSide || frames > kMaxFrames) return false;
    // 8192 * 8192 * 240 does not fit 32 bits
    const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                           static_cast<uint64_t>(frames);
    return total <= kMaxPixels;
}

}  // namespace

bool process(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
             const Options& options, Image* image) {
    if (!image || !accepted(rgba, width, height, frames)) return false;
    const Frames f{rgba, width, height, frames};
    // Stays empty when removal isn't requested. The mask is still built and then marks only nearly
    // transparent pixels.
    Background bg;
    if (options.remove_background) bg = find_background(f);
    Buffer mask = removal_mask(f, bg);
    const bool background_removed = bg.exists && removed_opaque(f, mask.data());

    Restored restored = restore(f, mask.data(), options.restore_pixels);
    Image out;
    out.frames = frames;
    out.pixel_art = restored.pixel_art;
    out.background_removed = background_removed;
    out.scale = restored.pixel_art ? restored.scale : 0;
    // Scale 1 means that restore() found finished pixel art and made no pixels, so that case
    // shares the source copy below with unrestored pictures.
    if (restored.pixel_art && restored.scale != 1) {
        out.width = restored.width;
        out.height = restored.height;
        out.rgba = std::move(restored.rgba);
    } else {
        out.width = width;
        out.height = height;
        const size_t n = f.pixels();
        out.rgba = Buffer::zeroed(n * 4);
        uint8_t* o = out.rgba.data();
        std::memcpy(o, rgba, n * 4);
        const uint8_t* m = mask.data();
        for (size_t i = 0; i < n; ++i) {
            // Removed pixels lose only their alpha and keep their colour bytes. In pixel art the
            // others already have alpha 240 or more and are raised to 255; in other pictures they
            // keep their alpha until soften_halo().
            if (m[i])
                o[i * 4 + 3] = 0;
            else if (restored.pixel_art)
                o[i * 4 + 3] = 255;
        }
        if (!restored.pixel_art && bg.exists) soften_halo(f, m, bg, o);
    }
    // m points into the mask, so neither may be used from here on.
    mask = Buffer();
    if (!crop(&out)) return false;
    if (out.pixel_art) out.svg = svg_of(out);
    *image = std::move(out);
    return true;
}

// Runs the Image version and copies its pixels into the Result. On failure result keeps its old
// content, because it is assigned only at the end.
bool process(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
             const Options& options, Result* result) {
    if (!result) return false;
    Image img;
    if (!process(rgba, width, height, frames, options, &img)) return false;
    Result r;
    r.width = img.width;
    r.height = img.height;
    r.frames = img.frames;
    r.rgba.assign(img.rgba.data(), img.rgba.data() + img.rgba.size());
    r.pixel_art = img.pixel_art;
    r.background_removed = img.background_removed;
    r.scale = img.scale;
    r.svg = std::move(img.svg);
    *result = std::move(r);
    return true;
}

}  // namespace zavo::input::skin
