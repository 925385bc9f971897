// Holds librime's emoji back until a page of other candidates was shown, and inserts the user's
// own emoji from "emoji_custom.txt".
#include "core/pipeline/addons/emoji_defer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/logic/files.h"
#include "core/logic/text.h"
#include "core/pipeline/addons/cold_store.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

// Keeps emoji items back until enough other items have passed, and adds the user's own emoji
// behind the items they belong to. reset reloads the custom file if it changed, clears the state
// of the last menu and looks up the entry for the typed code. push holds emoji and sends other
// items through insert_custom, then lets the held ones go once the position is reached; flush lets
// go whatever is left. Custom emoji already sent are remembered in emitted_ without their
// variation selector, so the same emoji from the menu is skipped.
constexpr std::pair<uint32_t, uint32_t> kTextDefault[] = {
    {0xA9, 0xA9},       {0xAE, 0xAE},       {0x203C, 0x203C},   {0x2049, 0x2049},
    {0x2122, 0x2122},   {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},
    {0x2328, 0x2328},   {0x23CF, 0x23CF},   {0x23ED, 0x23EF},   {0x23F1, 0x23F2},
    {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},   {0x25B6, 0x25B6},
    {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},
    {0x2622, 0x2623},   {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},
    {0x2638, 0x263A},   {0x2640, 0x2640},   {0x2642, 0x2642},   {0x265F, 0x2660},
    {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},   {0x267B, 0x267B},
    {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A7, 0x26A7},   {0x26B0, 0x26B1},
    {0x26C8, 0x26C8},   {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26E9},   {0x26F0, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},
    {0x2702, 0x2702},   {0x2708, 0x2709},   {0x270C, 0x270D},   {0x270F, 0x270F},
    {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},
    {0x3030, 0x3030},   {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},
    {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
    {0x1F321, 0x1F321}, {0x1F324, 0x1F32C}, {0x1F336, 0x1F336}, {0x1F37D, 0x1F37D},
    {0x1F396, 0x1F397}, {0x1F399, 0x1F39B}, {0x1F39E, 0x1F39F}, {0x1F3CB, 0x1F3CE},
    {0x1F3D4, 0x1F3DF}, {0x1F3F3, 0x1F3F3}, {0x1F3F5, 0x1F3F5}, {0x1F3F7, 0x1F3F7},
    {0x1F43F, 0x1F43F}, {0x1F441, 0x1F441}, {0x1F4FD, 0x1F4FD}, {0x1F549, 0x1F54A},
    {0x1F56F, 0x1F570}, {0x1F573, 0x1F579}, {0x1F587, 0x1F587}, {0x1F58A, 0x1F58D},
    {0x1F590, 0x1F590}, {0x1F5A5, 0x1F5A5}, {0x1F5A8, 0x1F5A8}, {0x1F5B1, 0x1F5B2},
    {0x1F5BC, 0x1F5BC}, {0x1F5C2, 0x1F5C4}, {0x1F5D1, 0x1F5D3}, {0x1F5DC, 0x1F5DE},
    {0x1F5E1, 0x1F5E1}, {0x1F5E3, 0x1F5E3}, {0x1F5E8, 0x1F5E8}, {0x1F5EF, 0x1F5EF},
    {0x1F5F3, 0x1F5F3}, {0x1F5FA, 0x1F5FA}, {0x1F6CB, 0x1F6CB}, {0x1F6CD, 0x1F6CF},
    {0x1F6E0, 0x1F6E5}, {0x1F6E9, 0x1F6E9}, {0x1F6F0, 0x1F6F0}, {0x1F6F3, 0x1F6F3},
};

// Variation selector 16, which asks for the emoji form of a character that is shown as text by
// default.
constexpr const char* kVs16 = "\xEF\xB8\x8F";
constexpr size_t kHeldCap = 64;

// Finds the first range that starts above cp and tests the one before it, so the ranges must stay
// sorted and apart. For 0x2196 the search stops at 0x21A9 and steps back to 0x2194 to 0x2199, a
// hit; 0x21A0 steps back to the same range and fails.
bool text_default(uint32_t cp) {
    auto it = std::upper_bound(std::begin(kTextDefault), std::end(kTextDefault), cp,
                               [](uint32_t v, const auto& r) { return v < r.first; });
    // cp lies below the first range, so there is no earlier one to step back to.
    if (it == std::begin(kTextDefault)) return false;
    --it;
    return cp >= it->first && cp <= it->second;
}

// The range from '\t' to '\r' takes in line feed, vertical tab and form feed. Bytes of multi-byte
// UTF-8 characters never match, so trimming cannot cut into one.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ascii_space(s[b])) ++b;
    while (e > b && is_ascii_space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// Tells typed codes from candidate texts among the keys of the custom file; an empty text counts
// as neither.
bool all_lower(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// The text as one code point, when it is exactly one.
bool single_code_point(std::string_view s, uint32_t& cp) {
    const size_t n = decode_one_utf8(s, 0, cp);
    return n > 0 && n == s.size();
}

class EmojiDeferFilter : public pipeline::Filter {
public:
    explicit EmojiDeferFilter(MonotonicSeconds clock) : clock_(std::move(clock)) {}
    const char* name() const override { return "emoji_defer_filter"; }
    int cap() const override { return static_cast<int>(kHeldCap); }

    void configure(pipeline::ToolHost& host) override {
        const auto& cfg = config_of(host);
        const auto page = cfg.get_int("menu/page_size");
        page_size_ = page && *page >= 1 ? *page : 5;
        // Defaults to one page. Zero, or a negative value raised to zero, means that emoji are not
        // held at all.
        min_position_ =
            std::max(0, cfg.get_int("emoji_defer_filter/min_position").value_or(page_size_));
        // Zero means no limit.
        max_count_ = std::max(0, cfg.get_int("emoji_defer_filter/max_count").value_or(0));
        const std::string dir = host.session().user_dir();
        path_ = dir.empty() ? std::string() : join_path(dir, "emoji_custom.txt");
        refresh_custom(true);
        held_.reserve(kHeldCap);
    }

    void reset(const pipeline::InputView& in) override {
        // Must run before the lookup below: a reload rebuilds codes_, and a code_entry_ taken
        // earlier would then point at a destroyed list.
        refresh_custom(false);
        held_.clear();
        emitted_.clear();
        position_ = 0;
        emoji_count_ = 0;
        released_ = min_position_ == 0;
        first_item_ = true;
        code_entry_ = nullptr;
        if (entry_count_ > 0) {
            std::string code;
            // Blanks and apostrophes are left out, so "ni'hao" finds the key "nihao".
            for (char c : in.input)
                if (c != ' ' && c != '\'') code.push_back(c);
            auto it = codes_.find(code);
            if (it != codes_.end()) code_entry_ = &it->second;
        }
    }

    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        if (is_emoji(item)) {
            uint32_t cp = 0;
            // A lone U+2764 gets the selector added. A text that already carries it has two code
            // points and is left as it is.
            if (single_code_point(item.text, cp) && text_default(cp)) {
                item.text += kVs16;
                item.modified = true;
            }
            // Drops an emoji that the custom list has already shown, with or without the selector.
            if (!emitted_.empty() && emitted_.count(strip_vs16(item.text))) return;
            // The count covers emoji sent, not those held; release applies the limit to the held
            // ones again.
            if (max_count_ > 0 && emoji_count_ >= max_count_) return;
            if (!released_) {
                // With 64 already held, a further emoji is sent at once rather than lost.
                if (held_.size() >= kHeldCap) {
                    ++emoji_count_;
                    out.push(std::move(item));
                } else {
                    held_.push_back(std::move(item));
                }
                return;
            }
            ++emoji_count_;
        }
        insert_custom(std::move(item), out);
        // Custom emoji added by insert_custom are not counted. With a minimum of 5, held emoji
        // follow directly behind the fifth counted item and whatever was inserted with it.
        ++position_;
        if (!released_ && position_ >= min_position_) {
            release(out);
            released_ = true;
        }
    }

    void flush(pipeline::Sink& out) override {
        // A menu that ends before the position is reached still shows its emoji, at the end.
        if (!held_.empty()) release(out);
        released_ = true;
    }

private:
    // Works by exclusion: an item of type "simplified" is taken for an emoji unless it holds an
    // ASCII letter or digit, kana, a Chinese character or a Hangul syllable. Plain symbols such as
    // an arrow therefore count too.
    static bool is_emoji(const pipeline::Item& item) {
        if (item.type != "simplified" || item.text.empty()) return false;
        // Keycap emoji contain an ordinary digit, so this test has to come before the loop, which
        // would reject them.
        if (item.text.find("\xE2\x83\xA3") != std::string::npos) return true;  // U+20E3
        const std::string_view s = item.text;
        for (size_t i = 0; i < s.size();) {
            uint32_t cp = 0;
            const size_t n = decode_one_utf8(s, i, cp);
            // Malformed UTF-8 makes the item an ordinary candidate.
            if (n == 0) return false;
            if ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) ||
                (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                (cp >= 0x20000 && cp <= 0x2FFFF))
                return false;
            i += n;
        }
        return true;
    }

    void insert_custom(pipeline::Item&& item, pipeline::Sink& out) {
        // Returns before first_item_ is touched, so the emoji for the typed code wait for the
        // first item that is not "simplified".
        if (entry_count_ == 0 || item.type == "simplified") {
            out.push(std::move(item));
            return;
        }
        auto it = texts_.find(item.text);
        const std::vector<std::string>* by_text = it == texts_.end() ? nullptr : &it->second;
        const bool first = first_item_;
        first_item_ = false;
        if (!by_text && (!first || !code_entry_)) {
            out.push(std::move(item));
            return;
        }
        // Read before the item is moved away; the inserted emoji cover the same part of the input.
        const size_t start = item.start, end = item.end;
        out.push(std::move(item));
        // Emoji for the code come before emoji for the text, and both follow the item itself.
        if (first && code_entry_)
            for (const auto& e : *code_entry_) emit_custom_entry(start, end, e, true, out);
        if (by_text)
            for (const auto& e : *by_text) emit_custom_entry(start, end, e, false, out);
    }

    // An emoji listed under both the code and the text appears once, since emitted_ is checked
    // first. These entries ignore max_count_ and do not raise emoji_count_; head merely selects
    // the type.
    void emit_custom_entry(size_t start, size_t end, const std::string& text, bool head,
                           pipeline::Sink& out) {
        std::string key = strip_vs16(text);
        if (emitted_.count(key)) return;
        emitted_.insert(std::move(key));
        pipeline::Item item;
        item.text = text;
        item.type = head ? "emoji_custom_head" : "emoji_custom";
        item.start = start;
        item.end = end;
        item.index = -1;
        item.origin = pipeline::kOriginTranslator;
        uint32_t cp = 0;
        if (single_code_point(item.text, cp) && text_default(cp)) {
            item.text += kVs16;
            item.modified = true;
        }
        out.push(std::move(item));
    }

    void release(pipeline::Sink& out) {
        for (auto& e : held_) {
            // Held emoji beyond the limit are discarded by the clear below.
            if (max_count_ > 0 && emoji_count_ >= max_count_) break;
            // Checked again here because a custom emoji may have been sent after this one was
            // held.
            if (!emitted_.empty() && emitted_.count(strip_vs16(e.text))) continue;
            ++emoji_count_;
            out.push(std::move(e));
        }
        held_.clear();
    }

    void clear_tables() {
        codes_.clear();
        texts_.clear();
        entry_count_ = 0;
        // No existing file has size -1, so the next check that finds one reads it.
        cached_size_ = -1;
    }

    // Brings the custom tables up to date with the file. force skips both the three-second wait
    // and the test for an unchanged file.
    void refresh_custom(bool force) {
        if (path_.empty()) {
            clear_tables();
            return;
        }
        const double now =
            clock_
                ? clock_()
                : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                      .count();
        if (!force && checked_ && now - last_check_ < 3.0) return;
        last_check_ = now;
        checked_ = true;
        const int64_t size = logic::file_size(path_);
        // Once the file is gone, its entries go too.
        if (size < 0) {
            clear_tables();
            return;
        }
        std::error_code ec;
        const auto mtime = std::filesystem::last_write_time(path_, ec);
        // Size and time must both agree to skip reading; if the time cannot be had, the file is
        // read.
        if (!force && !ec && size == cached_size_ && mtime == cached_mtime_) return;
        std::vector<std::string> lines;
        // On a failed read the old tables and the old size and time stay, so a later check tries
        // again.
        if (!logic::read_lines(path_, lines)) return;
        clear_tables();
        cached_size_ = size;
        cached_mtime_ = mtime;
        for (std::string line : lines) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            std::string key = trim(std::string_view(line).substr(0, tab));
            // A key that would start like a comment is written with one more "\" before it.
            if (const size_t first = key.find_first_not_of('\\');
                first != std::string::npos && first > 0 && key[first] == '#')
                key.erase(0, 1);
            if (key.empty()) continue;
            std::vector<std::string> values;
            std::string cur;
            // Runs one step past the last character so that a value ending with the line is stored
            // as well.
            for (size_t i = tab + 1; i <= line.size(); ++i) {
                if (i == line.size() || is_ascii_space(line[i])) {
                    if (!cur.empty()) values.push_back(std::move(cur));
                    cur.clear();
                } else {
                    cur.push_back(line[i]);
                }
            }
            if (values.empty()) continue;
            // A key such as "nihao" is matched against the typed code, one such as "你好" against a
            // candidate's text.
            auto& list = all_lower(key) ? codes_[key] : texts_[key];
            // A key given on several lines collects the values of all of them, in file order.
            list.insert(list.end(), values.begin(), values.end());
            ++entry_count_;
        }
    }

    MonotonicSeconds clock_;
    int page_size_ = 5, min_position_ = 5, max_count_ = 0;
    std::string path_;
    bool checked_ = false;
    double last_check_ = 0;
    int64_t cached_size_ = -1;
    std::filesystem::file_time_type cached_mtime_{};
    std::map<std::string, std::vector<std::string>, std::less<>> codes_, texts_;
    int entry_count_ = 0;
    std::vector<pipeline::Item> held_;
    std::set<std::string, std::less<>> emitted_;
    int position_ = 0, emoji_count_ = 0;
    bool released_ = false, first_item_ = true;
    // Borrowed from codes_, and set anew in each reset.
    const std::vector<std::string>* code_entry_ = nullptr;
};

}  // namespace

size_t emoji_text_default_ranges() { return std::size(kTextDefault); }

std::string strip_vs16(std::string_view text) { return logic::replace_all(text, kVs16, ""); }

// Decodes the character at a byte position and returns its length in bytes. At the end of the text
// or on malformed input it returns 0 and leaves cp unchanged, so a loop must stop on 0 or it would
// not advance.
size_t decode_one_utf8(std::string_view s, size_t at, uint32_t& cp) {
    if (at >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[at]);
    size_t n;
    uint32_t v, min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        // min is the smallest value that needs this many bytes. The bytes C0 80 would give 0,
        // below 0x80, and are refused as an overlong form.
        n = 2, v = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, v = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, v = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 9D A4 goes from 0x2 to 0x9D to 0x2764.
        v = (v << 6) | (b & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are no characters in UTF-8.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    return n;
}

std::unique_ptr<pipeline::Filter> make_emoji_defer_filter_with_clock(MonotonicSeconds clock) {
    return std::make_unique<EmojiDeferFilter>(std::move(clock));
}
// The empty clock makes refresh_custom read steady_clock.
std::unique_ptr<pipeline::Filter> make_emoji_defer_filter() {
    return std::make_unique<EmojiDeferFilter>(MonotonicSeconds());
}

}  // namespace zavo::addons
