// Two key processors: a punctuation typed after a number is settled before the next letter, and
// a key commits only the first or last character of the highlighted candidate.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logic/text.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/key_spec.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

constexpr int32_t kModMask = pipeline::kModShift | pipeline::kModControl | pipeline::kModAlt |
                             pipeline::kModSuper | pipeline::kModRelease;

class DigitSepCnProcessor : public pipeline::Processor {
public:
    const char* name() const override { return "digit_sep_cn"; }
    int process(const pipeline::KeyEvent& key, const pipeline::InputView& in,
                pipeline::ToolHost& host) override {
        constexpr int32_t kBlocking =
            pipeline::kModControl | pipeline::kModAlt | pipeline::kModSuper | pipeline::kModRelease;
        if ((key.modifiers & kBlocking) || key.keycode < 'a' || key.keycode > 'z' ||
            in.input.size() != 1)
            return kNoop;
        const char p = in.input[0];
        if (p != ',' && p != '.' && p != ':') return kNoop;
        if (host.session().get_option("ascii_mode")) return kNoop;
        if (!host.first_segment_has_tag("punct_number")) return kNoop;
        host.send_key(p, 0);
        host.send_key(key.keycode, key.modifiers);
        return kAccepted;
    }
};

class SelectCharacterProcessor : public pipeline::Processor {
public:
    const char* name() const override { return "select_character"; }
    void configure(pipeline::ToolHost& host) override {
        const auto& cfg = config_of(host);
        first_ = parse_key_spec(cfg.get_string("key_binder/select_first_character").value_or(""));
        last_ = parse_key_spec(cfg.get_string("key_binder/select_last_character").value_or(""));
    }
    int process(const pipeline::KeyEvent& key, const pipeline::InputView& in,
                pipeline::ToolHost& host) override {
        if ((key.modifiers & pipeline::kModRelease) || (!first_ && !last_)) return kNoop;
        const pipeline::Item* item = host.highlighted();
        if (in.input.empty() && !item) return kNoop;
        bool first;
        if (matches(first_, key)) {
            first = true;
        } else if (matches(last_, key)) {
            first = false;
        } else {
            return kNoop;
        }
        const std::string word = item ? item->text : std::string(in.input);
        if (word.empty()) return kNoop;
        const std::vector<std::string> chars = logic::utf8_chars(word);
        const std::string chosen = chars.empty()
                                       ? std::string(1, first ? word.front() : word.back())
                                       : (first ? chars.front() : chars.back());
        const std::string base = host.session().commit_text().value_or(word);
        std::string commit, rest;
        const size_t at = base.find(word);
        if (at != std::string::npos) {
            commit = base.substr(0, at) + chosen;
            rest = base.substr(at + word.size());
        } else {
            commit = chosen;
        }
        host.commit_text(commit);
        host.clear_composition();
        if (!rest.empty()) host.set_input(rest);
        return kAccepted;
    }

private:
    static bool matches(const std::optional<KeySpec>& spec, const pipeline::KeyEvent& key) {
        if (!spec || static_cast<uint32_t>(key.modifiers & kModMask) != spec->mask) return false;
        if (static_cast<uint32_t>(key.keycode) == spec->keysym) return true;
        return (key.modifiers & pipeline::kModShift) &&
               unshift_us(key.keycode) == unshift_us(static_cast<int>(spec->keysym));
    }
    std::optional<KeySpec> first_, last_;
};

}  // namespace

std::unique_ptr<pipeline::Processor> make_digit_sep_cn() {
    return std::make_unique<DigitSepCnProcessor>();
}
std::unique_ptr<pipeline::Processor> make_select_character() {
    return std::make_unique<SelectCharacterProcessor>();
}

}  // namespace zavo::addons
