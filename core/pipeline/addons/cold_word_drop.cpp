// The cold word filter applies the store to every menu; its processor changes the store from
// four keys on the highlighted candidate.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/support/event_log.h"
#include "core/pipeline/addons/cold_store.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/key_spec.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

// Sifts marked words out of a menu as items stream past, and changes those marks when one of four
// keys or named actions is used on the highlighted item. The filter takes one snapshot of the
// tables per reset; items then pass through an optional pinning stage into cold_step, and flush
// empties both buffers. The processor edits a copy of the tables under the store's load lock,
// writes the file, publishes the copy and asks the host to refresh. A published change reaches the
// filter at its next reset, so one menu is judged by one set of tables throughout.
constexpr size_t kHoldCap = 32;

class ColdWordDropFilter : public pipeline::Filter {
public:
    const char* name() const override { return "cold_word_drop.filter"; }
    void configure(pipeline::ToolHost& host) override {
        const auto idx = config_of(host).get_int("cold_word_reduce/idx");
        // The setting is a place counted from 1. Values below 1 become 1, and a missing one gives
        // 4.
        reduce_position_ = idx ? std::max(1, *idx) : 4;
        store_ = get_or_load_store(host.session().user_dir(), true);
        deferred_.reserve(kHoldCap);
    }
    bool active(const pipeline::InputView&) override {
        return store_ && !store_->snapshot()->empty();
    }
    void reset(const pipeline::InputView& in) override {
        code_ = std::string(in.code);
        // Counts the items that must pass before reduced ones may follow: place 4 gives 3, so
        // reduced words start at the fourth place. Place 1 gives 0, and then nothing is deferred.
        remaining_ = reduce_position_ < 2 ? 0 : reduce_position_ - 1;
        deferred_.clear();
        pin_slots_.clear();
        held_.clear();
        pins_ = nullptr;
        // pins_ points into this snapshot, which is why it is set to null before the old snapshot
        // is let go and why the snapshot is held until the next reset.
        snapshot_ = store_ ? store_->snapshot() : nullptr;
        if (!snapshot_) return;
        auto it = snapshot_->pin.find(code_);
        if (it != snapshot_->pin.end() && !it->second.empty()) {
            pins_ = &it->second;
            pin_slots_.resize(pins_->size());
        }
    }
    // While pins_ is set nothing is sent on: a pinned word fills its slot and other items wait in
    // held_. With pins A, B and arrivals X, B, A the output is A, B, X.
    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        if (!pins_) {
            cold_step(std::move(item), out);
            return;
        }
        if (item.origin != pipeline::kOriginWrapped) {
            const std::string word = without_spaces(pipeline::subject_text(item));
            for (size_t i = 0; i < pins_->size(); ++i) {
                // A filled slot is left alone, so a second item with the same word does not
                // replace the first; it is held like an ordinary item.
                if (!pin_slots_[i] && (*pins_)[i] == word) {
                    pin_slots_[i] = std::move(item);
                    bool full = true;
                    for (const auto& s : pin_slots_) full = full && s.has_value();
                    if (full) close_pinning(out);
                    return;
                }
            }
        }
        // Pinning ends at the 32nd held item even if some slots are still empty. A pinned word
        // that comes later is treated by cold_step like the rest.
        held_.push_back(std::move(item));
        if (held_.size() >= kHoldCap) close_pinning(out);
    }
    void flush(pipeline::Sink& out) override {
        // Pinning has to close first, because cold_step may still add held items to deferred_,
        // which release then sends out. A menu too short to use up remaining_ gets its reduced
        // words here.
        if (pins_) close_pinning(out);
        release(out);
    }
    int cap() const override { return static_cast<int>(kHoldCap); }

private:
    // Sends filled slots in the order of the pin list, not of arrival, and skips pins that never
    // turned up. Pinned items bypass cold_step, so they are not checked against the marks and do
    // not count towards remaining_.
    void close_pinning(pipeline::Sink& out) {
        pins_ = nullptr;
        for (auto& slot : pin_slots_) {
            if (!slot) continue;
            slot->pinned = true;
            out.push(std::move(*slot));
        }
        pin_slots_.clear();
        std::vector<pipeline::Item> held = std::move(held_);
        held_.clear();
        for (auto& i : held) cold_step(std::move(i), out);
    }
    void release(pipeline::Sink& out) {
        for (auto& i : deferred_) out.push(std::move(i));
        deferred_.clear();
    }
    // Decides whether one item is sent, deferred or swallowed, and counts those sent until the
    // reduced words are due.
    void cold_step(pipeline::Item&& item, pipeline::Sink& out) {
        if (!snapshot_) {
            out.push(std::move(item));
            return;
        }
        const std::string word = without_spaces(pipeline::subject_text(item));
        // The processor builds the code the same way when it stores a mark, so both sides must
        // change together. A preedit "ni hao" is looked up as "nihao".
        const std::string code = item.preedit.empty() ? code_ : without_spaces(item.preedit);
        const bool cold = snapshot_->drop.count(word) > 0 || snapshot_->is_hide(word, code);
        // Once the place is reached reduced words are no longer deferred, and only drop and hide
        // still matter.
        if (remaining_ <= 0) {
            if (!cold) out.push(std::move(item));
            return;
        }
        auto r = snapshot_->reduce.find(word);
        if (r != snapshot_->reduce.end() && r->second.count(code)) {
            if (deferred_.size() >= kHoldCap) {
                // With 32 items already waiting, the item keeps its own place instead of being
                // lost, and it does not lower remaining_.
                out.push(std::move(item));
            } else {
                deferred_.push_back(std::move(item));
            }
            return;
        }
        if (cold) return;
        out.push(std::move(item));
        // Dropped and deferred items do not count here, so the wait is measured in items really
        // sent.
        if (--remaining_ == 0) release(out);
    }

    int reduce_position_ = 4;
    std::shared_ptr<ColdWordStore> store_;
    std::shared_ptr<const ColdWordTables> snapshot_;
    std::string code_;
    int remaining_ = 0;
    std::vector<pipeline::Item> deferred_;
    // Borrowed from snapshot_, and null when the input has no pins or pinning is over.
    const std::vector<std::string>* pins_ = nullptr;
    std::vector<std::optional<pipeline::Item>> pin_slots_;
    std::vector<pipeline::Item> held_;
};

// The values index keys_; slot 0 belongs to kNone and stays empty.
enum Action { kNone = 0, kDrop = 1, kHide = 2, kReduce = 3, kPin = 4 };

constexpr int32_t kModMask = pipeline::kModShift | pipeline::kModControl | pipeline::kModAlt |
                             pipeline::kModSuper | pipeline::kModRelease;

// The modifiers named in kModMask must agree exactly, and other modifier bits are ignored. With
// Shift held, the two keysyms may also agree after unshift_us. An empty spec matches nothing.
bool key_matches(const std::optional<KeySpec>& spec, const pipeline::KeyEvent& key) {
    if (!spec || static_cast<uint32_t>(key.modifiers & kModMask) != spec->mask) return false;
    if (static_cast<uint32_t>(key.keycode) == spec->keysym) return true;
    return (key.modifiers & pipeline::kModShift) &&
           unshift_us(key.keycode) == unshift_us(static_cast<int>(spec->keysym));
}

void erase_code(std::map<std::string, StringSet, std::less<>>& m, const std::string& word,
                const std::string& a, const std::string& b) {
    auto it = m.find(word);
    if (it == m.end()) return;
    it->second.erase(a);
    it->second.erase(b);
    // The word goes when its last code goes, since ColdWordTables::empty counts a word without
    // codes as content and would keep the filter active.
    if (it->second.empty()) m.erase(it);
}

class ColdWordDropProcessor : public pipeline::Processor {
public:
    const char* name() const override { return "cold_word_drop.processor"; }
    void configure(pipeline::ToolHost& host) override {
        store_ = get_or_load_store(host.session().user_dir(), true);
        const auto& cfg = config_of(host);
        auto bind = [&](const char* key, const char* fallback) {
            return parse_key_spec(cfg.get_string(key).value_or(fallback));
        };
        keys_[kDrop] = bind("key_binder/drop_cand", "Control+d");
        keys_[kHide] = bind("key_binder/hide_cand", "Control+x");
        // turn_down_cand wins over reduce_freq_cand; Control+j applies when neither is set.
        if (auto v = cfg.get_string("key_binder/turn_down_cand")) {
            keys_[kReduce] = parse_key_spec(*v);
        } else {
            keys_[kReduce] = bind("key_binder/reduce_freq_cand", "Control+j");
        }
        keys_[kPin] = bind("key_binder/pin_cand", "Control+t");
    }
    int process(const pipeline::KeyEvent& key, const pipeline::InputView& in,
                pipeline::ToolHost& host) override {
        if (key.modifiers & pipeline::kModRelease) return kNoop;
        // When two actions share a key, the lower number wins, so drop comes before hide.
        for (int a = kDrop; a <= kPin; ++a)
            if (key_matches(keys_[a], key))
                return run(static_cast<Action>(a), in, host) ? kAccepted : kNoop;
        return kNoop;
    }
    bool action(std::string_view name, const pipeline::InputView& in,
                pipeline::ToolHost& host) override {
        if (name == "drop") return run(kDrop, in, host);
        if (name == "hide") return run(kHide, in, host);
        if (name == "reduce") return run(kReduce, in, host);
        if (name == "pin") return run(kPin, in, host);
        return false;
    }

private:
    // Changes the marks for the highlighted item. False means that nothing was published, and
    // process then reports the key as not taken.
    bool run(Action action, const pipeline::InputView& in, pipeline::ToolHost& host) {
        const pipeline::Item* item = host.highlighted();
        if (!item || !store_) return false;
        const std::string word = without_spaces(pipeline::subject_text(*item));
        if (word.empty()) return false;
        const std::string code =
            item->preedit.empty() ? std::string(in.code) : without_spaces(item->preedit);
        const std::string whole(in.code);
        // Pins are stored under the whole input, not the item's preedit, so an empty input has
        // nothing to pin to.
        if (action == kPin && whole.empty()) return false;
        {
            // Held over reading, editing, writing and publishing, so that two changes cannot
            // overwrite each other. The file is read again first, which keeps what was written to
            // it since the last load.
            std::lock_guard load(store_->load_lock);
            std::shared_ptr<const ColdWordTables> now =
                store_->path.empty() ? store_->snapshot() : load_or_migrate(*store_);
            auto t = std::make_shared<ColdWordTables>(*now);
            switch (action) {
                case kDrop:
                    t->drop.insert(word);
                    break;
                case kHide:
                    t->hide[word].insert(code);
                    break;
                case kReduce:
                    t->reduce[word].insert(code);
                    break;
                // Works as a switch: a word not yet pinned goes to the front, a pinned one is
                // taken out. Pinning A and then B gives B, A.
                case kPin: {
                    auto& list = t->pin[whole];
                    auto it = std::find(list.begin(), list.end(), word);
                    if (it == list.end()) {
                        list.insert(list.begin(), word);
                        // A new pin lifts the word's hide and reduce marks for both the item's
                        // code and the whole input.
                        erase_code(t->hide, word, code, whole);
                        erase_code(t->reduce, word, code, whole);
                    } else {
                        list.erase(it);
                        if (list.empty()) t->pin.erase(whole);
                    }
                    break;
                }
                case kNone:
                    return false;
            }
            // A change that cannot be written is not made: it would vanish with the process and
            // the user would be told it was done.
            if (!store_->path.empty() && !save_store_tsv(store_->path, *t)) {
                log_event("WARN: cold words: cannot write %s", store_->path.c_str());
                return false;
            }
            store_->publish(t);
        }
        // Called after the block ends, so load_lock is no longer held while the host rebuilds.
        host.refresh();
        return true;
    }

    std::shared_ptr<ColdWordStore> store_;
    std::optional<KeySpec> keys_[5];
};

}  // namespace

std::unique_ptr<pipeline::Filter> make_cold_word_drop_filter() {
    return std::make_unique<ColdWordDropFilter>();
}
std::unique_ptr<pipeline::Processor> make_cold_word_drop_processor() {
    return std::make_unique<ColdWordDropProcessor>();
}

}  // namespace zavo::addons
