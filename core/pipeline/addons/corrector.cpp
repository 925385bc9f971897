// Replaces a bracketed pinyin comment by the right reading when the candidate is a word people
// commonly misread (or miswrite) with exactly that pinyin.
#include "core/pipeline/addons/corrector.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

// Rewrites item comments that hold pinyin between full-width brackets and passes everything else
// on untouched. configure splits the style setting around its placeholder; push takes the pinyin
// out of the brackets, looks it up in the sorted correction table and styles the correction found.
// Without a match the pinyin itself is styled or the comment is cleared, depending on the
// keep_comments setting. Items are neither dropped nor reordered.
constexpr std::string_view kOpen = "\xEF\xBC\xBB";   // ［
constexpr std::string_view kClose = "\xEF\xBC\xBD";  // ］
constexpr std::string_view kPlaceholder = "{comment}";

class CorrectorFilter : public pipeline::Filter, public NameSpaced {
public:
    explicit CorrectorFilter(std::string_view ns) : NameSpaced(ns, "corrector") {}
    const char* name() const override { return "corrector"; }

    void configure(pipeline::ToolHost& host) override {
        const auto& cfg = config_of(host);
        keep_comments_ = cfg.get_bool("translator/keep_comments").value_or(false);
        const auto d = cfg.get_string("speller/delimiter");
        // Only the first byte counts. A blank there needs no replacing because the table keys
        // already use blanks, so '\0' switches the step off.
        delimiter_ = d && !d->empty() && (*d)[0] != ' ' ? (*d)[0] : '\0';
        const std::string style = cfg.get_string(name_space_).value_or(std::string(kPlaceholder));
        const size_t at = style.find(kPlaceholder);
        has_placeholder_ = style.size() >= kPlaceholder.size() && at != std::string::npos;
        if (has_placeholder_) {
            // The style "({comment})" gives the prefix "(" and the suffix ")". Only the first
            // placeholder is cut out; a second one stays as plain text in the suffix.
            style_prefix_ = style.substr(0, at);
            style_suffix_ = style.substr(at + kPlaceholder.size());
        } else {
            style_prefix_ = style;
            style_suffix_.clear();
        }
    }

    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        const std::string& c = item.comment;
        // Each bracket takes three bytes, so 7 is the shortest comment with something between
        // them. The size test must come first, as c.size() - kClose.size() would wrap around on a
        // shorter comment.
        if (c.size() < 7 || c.compare(0, kOpen.size(), kOpen) != 0 ||
            c.compare(c.size() - kClose.size(), kClose.size(), kClose) != 0) {
            out.push(std::move(item));
            return;
        }
        // A view: the comment is only replaced once the new one is built.
        const std::string_view pinyin =
            std::string_view(c).substr(kOpen.size(), c.size() - kOpen.size() - kClose.size());
        std::string_view key = pinyin;
        if (delimiter_ && pinyin.find(delimiter_) != std::string::npos) {
            // key is a view, so the changed text must live in a member that outlasts this block.
            // With the delimiter ' the pinyin "ni'hao" is looked up as "ni hao".
            scratch_ = pinyin;
            std::replace(scratch_.begin(), scratch_.end(), delimiter_, ' ');
            key = scratch_;
        }
        const CorrectionRow* rows = correction_rows();
        const CorrectionRow* end = rows + correction_row_count();
        // Binary search for the first row not below key; it relies on the table being sorted in
        // byte order.
        const CorrectionRow* row = std::lower_bound(
            rows, end, key,
            [](const CorrectionRow& r, std::string_view k) { return r.pinyin < k; });
        std::string styled;
        // The end test guards the two reads after it. The word must match as well, so another word
        // with the same pinyin gets no correction.
        if (row != end && key == row->pinyin && pipeline::subject_text(item) == row->word) {
            apply_style(row->correction, styled);
            item.comment = std::move(styled);
        } else if (keep_comments_) {
            apply_style(pinyin, styled);
            item.comment = std::move(styled);
        } else {
            item.comment.clear();
        }
        out.push(std::move(item));
    }

    // Without a placeholder the style is a fixed text that replaces any value, even an empty
    // style.
    void apply_style(std::string_view value, std::string& out) const {
        if (!has_placeholder_) {
            out = style_prefix_;
        } else if (style_prefix_.empty() && style_suffix_.empty()) {
            out = std::string(value);
        } else {
            out = style_prefix_ + std::string(value) + style_suffix_;
        }
    }

private:
    bool keep_comments_ = false;
    char delimiter_ = '\0';
    bool has_placeholder_ = true;
    std::string style_prefix_, style_suffix_;
    std::string scratch_;
};

}  // namespace

std::unique_ptr<pipeline::Filter> make_corrector(std::string_view ns) {
    return std::make_unique<CorrectorFilter>(ns);
}

}  // namespace zavo::addons
