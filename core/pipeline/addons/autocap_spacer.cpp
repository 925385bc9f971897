// Capitalises English candidates after typed capitals; spaces Chinese from adjacent Latin text.
#include <memory>
#include <string>

#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_punct(unsigned char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}
bool is_ws(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// reset() must run before the pushes of each input: it sets the mode and the comparison key that
// rewrite() reads. Mode 0 passes items through, 1 raises the first letter, 2 raises all of them.
class AutocapFilter : public pipeline::Filter {
public:
    const char* name() const override { return "autocap_filter"; }
    bool active(const pipeline::InputView& in) override {
        // The same condition that gives a mode other than 0 in reset(); keep the two in step.
        return in.input.size() >= 2 && is_upper(in.input[0]);
    }
    void reset(const pipeline::InputView& in) override {
        // Only a view of the input's characters, which must stay alive until the last push of this
        // round.
        typed_ = in.input;
        mode_ = 0;
        // The second character decides: "Ni" gives mode 1, "NI" gives mode 2, and "N1" gives mode
        // 1 since a digit is no capital.
        if (typed_.size() >= 2 && is_upper(typed_[0])) mode_ = is_upper(typed_[1]) ? 2 : 1;
        key_.clear();
        if (mode_ == 0) return;
        for (char c : typed_) {
            const auto u = static_cast<unsigned char>(c);
            // Blanks and punctuation are left out on both sides of the comparison, so "Dont" and
            // "Don't" both give the key "dont".
            if (is_ws(u) || is_punct(u)) continue;
            key_.push_back(lower(c));
        }
    }
    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        if (mode_ == 0 || item.origin == pipeline::kOriginWrapped || !rewrite(item)) {
            out.push(std::move(item));
            return;
        }
        // A rewritten item stands for the whole typed text and no longer for an entry of the
        // source list, hence index -1.
        item.start = 0;
        item.end = typed_.size();
        item.index = -1;
        out.push(std::move(item));
    }

private:
    bool rewrite(pipeline::Item& item) {
        letters_.clear();
        for (char c : item.text) {
            const auto u = static_cast<unsigned char>(c);
            if (is_upper(c) || is_lower(c) || is_digit(c)) {
                letters_.push_back(c);
            } else if (!is_punct(u)) {
                // A blank or any byte outside ASCII, such as Chinese, means the text is not a
                // plain English word and stays as it is.
                return false;
            }
        }
        // Text that already begins with exactly what was typed needs no change: "Hello" for "He".
        if (letters_.compare(0, typed_.size(), typed_) == 0 && letters_.size() >= typed_.size())
            return false;
        // A completion is longer than the input, so only other types must match the key in full.
        // Typed "Dont" against "don't": the letters "dont" equal the key, and mode 1 gives
        // "Don't".
        if (item.type != "completion") {
            if (letters_.size() != key_.size()) return false;
            for (size_t i = 0; i < key_.size(); ++i)
                if (lower(letters_[i]) != key_[i]) return false;
        }
        if (mode_ == 1) {
            if (!item.text.empty() && is_lower(item.text[0]))
                item.text[0] = static_cast<char>(item.text[0] - 32);
        } else {
            for (char& c : item.text)
                if (is_lower(c)) c = static_cast<char>(c - 32);
        }
        return true;
    }

    std::string_view typed_;
    int mode_ = 0;
    std::string key_;
    std::string letters_;
};

class CnEnSpacerFilter : public pipeline::Filter {
public:
    const char* name() const override { return "cn_en_spacer"; }
    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        const std::string& t = item.text;
        bool han = false, latin = false;
        for (char c : t) {
            const auto u = static_cast<unsigned char>(c);
            // In UTF-8 the lead bytes E4 to E9 cover U+4000 to U+9FFF, which holds the common
            // Chinese characters. Continuation bytes end at BF and cannot be mistaken for them.
            if (u >= 0xE4 && u <= 0xE9) han = true;
            if (is_upper(c) || is_lower(c) || is_digit(c)) latin = true;
        }
        // Without both kinds there is no border to space, and the item passes without a copy.
        if (!han || !latin) {
            out.push(std::move(item));
            return;
        }
        spaced_.clear();
        // Kind of the character just copied. A space goes in only where Han and ASCII touch
        // directly: "用Qt写" becomes "用 Qt 写". An existing blank counts as kOther, so it is never
        // doubled.
        enum { kOther, kHan, kAscii } prev = kOther;
        for (size_t i = 0; i < t.size();) {
            const auto u = static_cast<unsigned char>(t[i]);
            if (u >= 0xE4 && u <= 0xE9) {
                // Takes the lead byte with its continuation bytes, so that no space can split a
                // character.
                size_t j = i + 1;
                while (j < t.size() && (static_cast<unsigned char>(t[j]) & 0xC0) == 0x80) ++j;
                if (prev == kAscii) spaced_.push_back(' ');
                spaced_.append(t, i, j - i);
                prev = kHan;
                i = j;
            } else if (u >= '!' && u <= '~') {
                if (prev == kHan) spaced_.push_back(' ');
                spaced_.push_back(t[i]);
                prev = kAscii;
                ++i;
            } else {
                spaced_.push_back(t[i]);
                prev = kOther;
                ++i;
            }
        }
        if (spaced_ != t) {
            item.text.swap(spaced_);  // the old text's buffer serves the next item
            item.modified = true;
        }
        out.push(std::move(item));
    }

private:
    std::string spaced_;
};

}  // namespace

std::unique_ptr<pipeline::Filter> make_autocap_filter() {
    return std::make_unique<AutocapFilter>();
}
std::unique_ptr<pipeline::Filter> make_cn_en_spacer() {
    return std::make_unique<CnEnSpacerFilter>();
}

}  // namespace zavo::addons
