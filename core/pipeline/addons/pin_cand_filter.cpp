// Puts configured words first for their code, each followed by its variants.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

// Limit on the ordinary candidates held while configured words are still awaited. When it is
// reached, everything gathered is released and the rest of the input passes through.
constexpr size_t kHeldCap = 101;

// One " > " anywhere makes it the only separator, which lets a word contain spaces: "foo bar >
// baz" gives "foo bar" and "baz". Without it single spaces separate. Empty pieces are dropped, so
// doubled separators do no harm.
std::vector<std::string> split_words(const std::string& words) {
    std::vector<std::string> out;
    const bool arrows = words.find(" > ") != std::string::npos;
    const std::string sep = arrows ? " > " : " ";
    size_t p = 0;
    for (;;) {
        const size_t q = words.find(sep, p);
        const std::string piece =
            words.substr(p, q == std::string::npos ? std::string::npos : q - p);
        if (!piece.empty()) out.push_back(piece);
        if (q == std::string::npos) break;
        p = q + sep.size();
    }
    return out;
}

// Runs through three states per input. While gathering, configured words and their variants go to
// slots_ and other candidates to held_. Once all words are found, complete_ waits for further
// variants of the last one. After emit_all(), done_ lets the rest through untouched.
class PinCandFilter : public pipeline::Filter, public NameSpaced {
public:
    explicit PinCandFilter(std::string_view ns) : NameSpaced(ns, "pin_cand_filter") {}
    const char* name() const override { return "pin_cand_filter"; }
    int cap() const override { return 100; }

    void configure(pipeline::ToolHost& host) override {
        table_.clear();
        // The cached list points into table_, which has just been cleared.
        cache_valid_ = false;
        const auto entries = config_of(host).get_list(name_space_);
        auto usable = [](const std::string& e) {
            const size_t tab = e.find('\t');
            return tab != std::string::npos && tab >= 1 && tab + 1 < e.size();
        };
        // The full codes are collected in a pass of their own, so that a shortened key never adds
        // words to a code that has its own entry, whatever the order of entries.
        std::set<std::string> full;
        for (const auto& e : entries)
            if (usable(e)) full.insert(without_spaces(e.substr(0, e.find('\t'))));
        for (const auto& e : entries) {
            if (!usable(e)) continue;
            const size_t tab = e.find('\t');
            const std::string code = e.substr(0, tab);
            const std::vector<std::string> words = split_words(e.substr(tab + 1));
            if (words.empty()) continue;
            // A later entry for the same code replaces the earlier one.
            table_[without_spaces(code)] = words;
            const size_t sp = code.rfind(' ');
            if (sp == std::string::npos || sp < 1 || sp + 1 >= code.size()) continue;
            const std::string prefix = without_spaces(code.substr(0, sp));
            const std::string syl = code.substr(sp + 1);
            // The words also answer to the code with its last syllable cut to the initial: "ni
            // hao" adds "nih", and "zhong shi" adds both "zhongs" and "zhongsh".
            std::vector<std::string> keys{prefix + syl[0]};
            if (syl.size() >= 2 && syl[1] == 'h' &&
                (syl[0] == 'c' || syl[0] == 's' || syl[0] == 'z'))
                keys.push_back(prefix + syl.substr(0, 2));
            for (const auto& k : keys) {
                if (full.count(k)) continue;
                // Several codes may shorten to the same key; their words line up in config order.
                auto& list = table_[k];
                list.insert(list.end(), words.begin(), words.end());
            }
        }
    }

    bool active(const pipeline::InputView& in) override {
        if (table_.empty()) return false;
        for (char c : in.input)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
        return false;
    }

    void reset(const pipeline::InputView& in) override {
        letters_.clear();
        for (char c : in.input)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters_.push_back(c);
        // With nothing to pin, the filter starts out in its pass-through state.
        done_ = table_.empty() || letters_.empty();
        complete_ = false;
        last_slot_ = 0;
        last_word_.clear();
        found_ = 0;
        pin_count_ = 0;
        // Only the inner lists are emptied, so slots_ may stay longer than the next word list.
        // That is why completeness is measured against pin_count_ and not against its size.
        for (auto& s : slots_) s.clear();
        seen_.clear();
        held_.clear();
        held_.reserve(kHeldCap + 1);
        cache_valid_ = false;
    }

    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        if (done_) {
            out.push(std::move(item));
            return;
        }
        if (complete_) {
            // A variant of the last word found still belongs in its slot. The first item that is
            // anything else triggers the release.
            if (item.origin == pipeline::kOriginWrapped &&
                pipeline::subject_text(item) == last_word_) {
                slots_[last_slot_].push_back(std::move(item));
                return;
            }
            emit_all(out);
            out.push(std::move(item));
            return;
        }
        // Items in a row with the same preedit share one table lookup.
        if (!cache_valid_ || item.preedit != cached_preedit_) {
            cached_preedit_ = item.preedit;
            cached_key_ = without_spaces(item.preedit);
            auto it = table_.find(cached_key_);
            cached_list_ = it == table_.end() ? nullptr : &it->second;
            cache_valid_ = true;
        }
        if (!cached_list_) {
            // A preedit without pinned words ends the gathering. If it spans all letters of the
            // input, the item goes out ahead of what was gathered, otherwise behind it.
            if (cached_key_ == letters_) {
                out.push(std::move(item));
                emit_all(out);
            } else {
                held_.push_back(std::move(item));
                emit_all(out);
            }
            return;
        }
        const auto& list = *cached_list_;
        if (slots_.size() < list.size()) slots_.resize(list.size());
        if (seen_.size() < list.size()) seen_.resize(list.size(), 0);
        pin_count_ = list.size();
        const std::string_view subject = pipeline::subject_text(item);
        size_t w = 0;
        while (w < list.size() && list[w] != subject) ++w;
        if (w == list.size()) {
            held_.push_back(std::move(item));
        } else if (item.origin == pipeline::kOriginWrapped) {
            slots_[w].push_back(std::move(item));
        } else if (!seen_[w]) {
            seen_[w] = 1;
            // The word goes to the front of its slot, because variants that arrived earlier may
            // already be there.
            slots_[w].insert(slots_[w].begin(), std::move(item));
            if (++found_ == pin_count_) {
                complete_ = true;
                last_slot_ = w;
                last_word_ = list[w];
            }
        } else {
            // A repeat of a word already found counts as an ordinary candidate.
            held_.push_back(std::move(item));
        }
        if (!complete_ && held_.size() >= kHeldCap) emit_all(out);
    }

    // The candidates may run out before all words are found; what was gathered is released here.
    void flush(pipeline::Sink& out) override {
        if (!done_) emit_all(out);
    }

private:
    // Sends the slots in configured order, then the held candidates in order of arrival. Only the
    // slot items are marked as pinned.
    void emit_all(pipeline::Sink& out) {
        for (auto& slot : slots_) {
            for (auto& i : slot) {
                i.pinned = true;
                out.push(std::move(i));
            }
            slot.clear();
        }
        for (auto& i : held_) out.push(std::move(i));
        held_.clear();
        done_ = true;
        complete_ = false;
    }

    std::map<std::string, std::vector<std::string>> table_;
    std::string letters_;
    std::string cached_preedit_, cached_key_;
    // Not owned; points into table_, or is null when the current preedit has no words.
    const std::vector<std::string>* cached_list_ = nullptr;
    bool cache_valid_ = false;
    // done_ starts as true, so items pushed before the first reset() pass through.
    bool done_ = true, complete_ = false;
    size_t last_slot_ = 0;
    std::string last_word_;
    size_t pin_count_ = 0, found_ = 0;
    std::vector<std::vector<pipeline::Item>> slots_;
    std::vector<uint8_t> seen_;
    std::vector<pipeline::Item> held_;
};

}  // namespace

std::unique_ptr<pipeline::Filter> make_pin_cand_filter(std::string_view ns) {
    return std::make_unique<PinCandFilter>(ns);
}

}  // namespace zavo::addons
