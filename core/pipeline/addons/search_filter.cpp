// Narrows the menu by a second code typed after the search key: the first character of each
// candidate must have a reverse-dictionary code (or an auxiliary schema text) that matches it.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"
#include "core/pipeline/addons/search.h"

namespace zavo::addons {
namespace {

// With show_others_ on, the 201st and later non-matching items are discarded, which bounds what is
// held until flush.
constexpr size_t kOthersCap = 200;
constexpr char kSearchKey = 96;  // the back-quote

// Reads the length from the lead byte, so 0xE4 gives 3. A continuation or invalid byte counts as
// 1. The result can exceed the bytes that are left, so push clamps it.
size_t utf8_lead_len(unsigned char b) {
    if ((b & 0xF8) == 0xF0) return 4;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xE0) == 0xC0) return 2;
    return 1;
}

// From ti in the token: the pattern (which starts at a literal or a wildcard) matches a prefix.
// Backtracking goes only to the latest wildcard, which is enough for prefix globbing.
bool match_from(std::string_view t, size_t ti, std::string_view p, char wc) {
    size_t pi = 0;
    // star is the pattern index just past the latest wildcard run, and mark is the token index
    // where the text taken by that run ends.
    size_t star = std::string_view::npos, mark = 0;
    for (;;) {
        // Token bytes may be left over here, which makes this a prefix match: "ab" accepts "abc".
        if (pi == p.size()) return true;
        if (p[pi] == wc) {
            while (pi < p.size() && p[pi] == wc) ++pi;
            if (pi == p.size()) return true;
            star = pi;
            mark = ti;
            continue;
        }
        if (ti < t.size() && t[ti] == p[pi]) {
            ++ti;
            ++pi;
            continue;
        }
        if (star == std::string_view::npos) return false;
        // The latest wildcard takes one more byte and the pattern after it is retried. For "a*d"
        // on "abcd", star is 2 and mark 1; b and c fail, mark moves to 3 and d matches. Once mark
        // passes the end of the token, no start is left to try.
        if (++mark > t.size()) return false;
        ti = mark;
        pi = star;
    }
}

// reset must run before push, because push tests against first_, second_ and schema_texts_, which
// reset derives from the input. A match goes straight to out or waits in matches_, a non-match is
// dropped or waits in others_, and flush releases both lists.
class SearchFilter : public pipeline::Filter, public NameSpaced {
public:
    // The name space is the auxiliary schema, kept as written (possibly empty).
    explicit SearchFilter(std::string_view ns) : NameSpaced(ns, {}) {}
    const char* name() const override { return "search"; }
    int cap() const override { return 64; }

    void configure(pipeline::ToolHost& host) override {
        host_ = &host;
        const auto& cfg = config_of(host);
        if (name_space_.empty() || name_space_[0] == '*') {
            schema_ = cfg.get_string("search/schema").value_or("");
        } else {
            schema_ = name_space_;
        }
        // The texts "false" and "0" switch the schema lookup off, just as an empty name does.
        schema_enabled_ = !schema_.empty() && schema_ != "false" && schema_ != "0";
        const auto limit = cfg.get_int("search/schema_search_limit");
        limit_ = limit && *limit >= 1 ? *limit : 2000;
        dbs_ = cfg.get_list("search/db");
        const auto wc = cfg.get_string("search/wildcard");
        wildcard_ = wc && !wc->empty() ? (*wc)[0] : '*';
        show_others_ = cfg.get_bool("search/show_other_cands").value_or(false);
        // key_binder/search wins even when it is set but empty; search/key is then not consulted
        // and the back-quote applies.
        if (auto k = cfg.get_string("key_binder/search")) {
            key_ = *k;
        } else {
            key_ = cfg.get_string("search/key").value_or(std::string(1, kSearchKey));
        }
        if (key_.empty()) key_.assign(1, kSearchKey);
        tags_ = cfg.get_list("search/tags");
        if (tags_.empty()) tags_.emplace_back("abc");
    }

    bool active(const pipeline::InputView& in) override {
        if (!host_ || (!schema_enabled_ && dbs_.empty()) || key_.empty()) return false;
        const size_t at = in.input.find(key_);
        // Text is needed on both sides of the key: with the back-quote, "ni`ab" passes, while
        // "`ab" and "ni`" do not.
        if (at == std::string_view::npos || at == 0 || at + key_.size() >= in.input.size())
            return false;
        for (const auto& t : tags_)
            if (host_->first_segment_has_tag(t)) return true;
        return false;
    }

    void reset(const pipeline::InputView& in) override {
        schema_texts_.clear();
        matches_.clear();
        others_.clear();
        first_.clear();
        second_.clear();
        single_first_ = host_ && host_->session().get_option("search_single_char");
        if (in.input.size() < key_.size()) return;
        const size_t at = in.input.find(key_);
        if (at == std::string_view::npos) return;
        const std::string rest(in.input.substr(at + key_.size()));
        if (schema_enabled_ && host_) {
            // The lookup gets the whole rest, before it is split, so a second key and code are
            // part of the text looked up.
            const auto found = host_->session().dict_lookup_texts(schema_, rest, limit_);
            schema_texts_.max_load_factor(1.0);
            schema_texts_.reserve(found.size());
            schema_texts_.insert(found.begin(), found.end());
        }
        // For the input "ni`ab`cd", rest is "ab`cd", first_ becomes "ab" and second_ "cd". Without
        // a second key, second_ stays empty.
        const size_t again = rest.find(key_);
        if (again == std::string::npos) {
            first_ = rest;
        } else {
            first_ = rest.substr(0, again);
            second_ = rest.substr(again + key_.size());
        }
    }

    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        // Sentences, like items without subject text below, are dropped outright and do not
        // reappear among the others.
        if (item.type == "sentence") return;
        const std::string_view subject = pipeline::subject_text(item);
        if (subject.empty()) return;
        const size_t n1 =
            std::min(utf8_lead_len(static_cast<unsigned char>(subject[0])), subject.size());
        const std::string first(subject.substr(0, n1));
        const bool has_second = subject.size() > n1;
        std::string second;
        if (has_second) {
            const size_t n2 = std::min(utf8_lead_len(static_cast<unsigned char>(subject[n1])),
                                       subject.size() - n1);
            second = std::string(subject.substr(n1, n2));
        }
        bool match;
        // Two codes are told apart only with databases and no schema: the first character must
        // match first_ and the next one second_. A one-character candidate must meet both codes
        // itself, the second at any position in a token.
        if (!second_.empty() && !schema_enabled_ && !dbs_.empty()) {
            match = reverse_match(first, first_, false) &&
                    (has_second ? reverse_match(second, second_, false)
                                : reverse_match(first, second_, true));
        } else {
            // Only the first character is tested here, and either source is enough to accept it.
            match = (!dbs_.empty() && reverse_match(first, first_, false)) ||
                    (schema_enabled_ && schema_texts_.count(first));
        }
        if (match) {
            // Longer matches wait for flush, so single characters come first and each group keeps
            // its own order.
            if (single_first_ && has_second) {
                matches_.push_back(std::move(item));
            } else {
                out.push(std::move(item));
            }
        } else if (show_others_ && others_.size() < kOthersCap) {
            others_.push_back(std::move(item));
        }
    }

    void flush(pipeline::Sink& out) override {
        for (auto& i : matches_) out.push(std::move(i));
        matches_.clear();
        if (show_others_)
            for (auto& i : others_) out.push(std::move(i));
        others_.clear();
    }

    // A looked-up value holds tokens separated by bytes up to 32, and one matching token in one
    // database is enough. An empty pattern accepts a text that has at least one token; a text
    // found in no database does not match.
    bool reverse_match(const std::string& text, const std::string& pattern, bool anywhere) {
        if (!host_ || dbs_.empty()) return false;
        for (const auto& db : dbs_) {
            const auto value = host_->session().reverse_lookup(db, text);
            if (!value || value->empty()) continue;
            const std::string_view v = *value;
            size_t i = 0;
            // The casts in this loop keep bytes above 127 from turning negative where char is
            // signed; otherwise UTF-8 bytes would pass for separators.
            while (i < v.size()) {
                while (i < v.size() && static_cast<unsigned char>(v[i]) <= 32) ++i;
                size_t j = i;
                while (j < v.size() && static_cast<unsigned char>(v[j]) > 32) ++j;
                if (j > i) {
                    if (pattern.empty()) return true;
                    if (wildcard_match(v.substr(i, j - i), pattern, wildcard_, anywhere))
                        return true;
                }
                i = j;
            }
        }
        return false;
    }

private:
    pipeline::ToolHost* host_ = nullptr;
    std::string schema_;
    bool schema_enabled_ = false;
    int limit_ = 2000;
    std::vector<std::string> dbs_;
    char wildcard_ = '*';
    bool show_others_ = false;
    std::string key_ = "`";
    std::vector<std::string> tags_;
    bool single_first_ = false;
    std::string first_, second_;
    std::unordered_set<std::string> schema_texts_;
    std::vector<pipeline::Item> matches_, others_;
};

}  // namespace

bool wildcard_match(std::string_view token, std::string_view pattern, char wildcard,
                    bool anywhere) {
    if (pattern.empty()) return true;
    if (wildcard == '\0') {
        // substr clamps to the token's length, so a token shorter than the pattern simply compares
        // unequal.
        if (!anywhere) return token.substr(0, pattern.size()) == pattern;
        return token.find(pattern) != std::string_view::npos;
    }
    if (!anywhere) return match_from(token, 0, pattern, wildcard);
    // Any start: the same as a leading wildcard.
    std::string p(1, wildcard);
    // For "ab" on "xab", p is "*ab": the match fails at x with mark 0, then succeeds with mark 1.
    p.append(pattern);
    return match_from(token, 0, p, wildcard);
}

std::unique_ptr<pipeline::Filter> make_search_filter(std::string_view ns) {
    return std::make_unique<SearchFilter>(ns);
}

}  // namespace zavo::addons
