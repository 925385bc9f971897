#pragma once

// A tool host over the reranking logic's fake session, and a sink that collects.

#include <filesystem>
#include <string>
#include <vector>

#include "core/logic/tests/fakes.h"
#include "core/pipeline/pipeline.h"

namespace zavo::addons::testing {

using logic::fakes::FakeHost;
using logic::fakes::TempDir;

// The logic's fake session, with answers for the auxiliary schema lookups too.
class AddonSessionHost : public FakeHost {
public:
    std::vector<std::string> texts;    // what dict_lookup_texts answers
    std::vector<std::string> lookups;  // "schema|code|limit" asked
    // The answer is the same texts whatever is asked, so a test that cares about schema, code or
    // limit must check lookups.
    std::vector<std::string> dict_lookup_texts(const std::string& schema, const std::string& code,
                                               int32_t limit) override {
        lookups.push_back(schema + "|" + code + "|" + std::to_string(limit));
        return texts;
    }
};

class FakeToolHost : public pipeline::ToolHost {
public:
    AddonSessionHost session_host;
    std::vector<std::string> commits;
    std::vector<std::string> inputs;
    std::vector<std::pair<int, int>> keys;
    int clears = 0;
    int refreshes = 0;
    std::optional<pipeline::Item> highlight;
    // Tests replace this list to put a component outside its segment, since first_segment_has_tag
    // reads it afresh on every call.
    std::vector<std::string> tags{"abc"};

    logic::SessionHost& session() override { return session_host; }
    void commit_text(std::string_view t) override { commits.emplace_back(t); }
    void set_input(std::string_view t) override { inputs.emplace_back(t); }
    void clear_composition() override { ++clears; }
    void refresh() override { ++refreshes; }
    // The pointer leads into the optional itself, so resetting or reassigning highlight
    // invalidates it.
    const pipeline::Item* highlighted() const override { return highlight ? &*highlight : nullptr; }
    bool first_segment_has_tag(std::string_view tag) const override {
        for (const auto& t : tags)
            if (t == tag) return true;
        return false;
    }
    void send_key(int code, int mods) override { keys.emplace_back(code, mods); }
    logic::fakes::MapConfig& cfg() { return session_host.cfg; }
};

struct CollectSink : pipeline::Sink {
    std::vector<pipeline::Item> items;
    void push(pipeline::Item&& item) override { items.push_back(std::move(item)); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.text);
        return out;
    }
};

inline pipeline::Item item(std::string text, std::string type = "phrase", uint8_t origin = 0,
                           std::string genuine = {}) {
    pipeline::Item i;
    i.text = std::move(text);
    i.type = std::move(type);
    i.origin = origin;
    i.genuine_text = std::move(genuine);
    return i;
}

// Views into strings the caller keeps.
struct Input {
    std::string raw, code;
    explicit Input(std::string s) : raw(std::move(s)) {
        // Spaces are dropped from code but kept in raw: "ni hao" gives the code "nihao".
        for (char c : raw)
            if (c != ' ') code.push_back(c);
    }
    pipeline::InputView view() const { return {raw, code, 0}; }
};

inline std::vector<pipeline::Item> translate(pipeline::Translator& t, const std::string& input) {
    Input in(input);
    std::vector<pipeline::Item> out;
    if (t.accepts(in.view())) t.translate(in.view(), out);
    return out;
}

inline std::vector<std::string> texts(const std::vector<pipeline::Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.text);
    return out;
}

// Runs one input through a filter: active, reset, every push, flush.
inline std::vector<pipeline::Item> run_filter(pipeline::Filter& f, const std::string& input,
                                              std::vector<pipeline::Item> items,
                                              bool* was_active = nullptr) {
    Input in(input);
    CollectSink sink;
    const bool act = f.active(in.view());
    if (was_active) *was_active = act;
    // An inactive filter sees neither reset nor push, and the caller gets its items back as
    // passed.
    if (!act) return items;
    f.reset(in.view());
    for (auto& i : items) f.push(std::move(i), sink);
    f.flush(sink);
    // A member of a local is not moved implicitly on return, so without std::move the whole list
    // would be copied.
    return std::move(sink.items);
}

}  // namespace zavo::addons::testing
