#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/pipeline/pipeline.h"

namespace zavo::pipeline::testing {

// The default index -1 marks an item that has no place in the menu.
inline Item make_item(std::string text, int32_t index = -1, uint8_t origin = kOriginMenu) {
    Item item;
    item.text = std::move(text);
    item.index = index;
    item.origin = origin;
    return item;
}

// A menu of texts; counts how often it is asked.
class VectorSource : public Source {
public:
    explicit VectorSource(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    bool next(Item& item) override {
        // Counted before the end check, so the call that returns false counts too: reading three
        // texts to the end makes four calls.
        ++calls;
        if (pos_ >= texts_.size()) return false;
        item.text = texts_[pos_];
        // The index is the text's position from 0, which lets a test tell where an item came from
        // after filters have changed its text.
        item.index = static_cast<int32_t>(pos_);
        ++pos_;
        return true;
    }
    int calls = 0;

private:
    std::vector<std::string> texts_;
    size_t pos_ = 0;
};

// Gives the same items for any input. With accept set to false it serves to show that a rejected
// translator adds nothing.
class FixedTranslator : public Translator {
public:
    FixedTranslator(std::vector<std::string> texts, int order, bool accept = true)
        : texts_(std::move(texts)), order_(order), accept_(accept) {}
    const char* name() const override { return "fixed"; }
    void configure(ToolHost&) override { ++configured; }
    bool accepts(const InputView&) const override { return accept_; }
    void translate(const InputView&, std::vector<Item>& out) override {
        // Copies the texts and appends to `out`, so a later input gets them again and items
        // already in `out` stay.
        for (const auto& t : texts_) out.push_back(make_item(t, -1, kOriginTranslator));
    }
    int order() const override { return order_; }
    int configured = 0;

private:
    std::vector<std::string> texts_;
    int order_;
    bool accept_;
};

// Tags every item it passes with a suffix, so tests see the order filters ran in.
class TagFilter : public Filter {
public:
    TagFilter(std::string tag, bool active = true) : tag_(std::move(tag)), active_(active) {}
    const char* name() const override { return "tag"; }
    void configure(ToolHost&) override { ++configured; }
    bool active(const InputView&) override { return active_; }
    void reset(const InputView&) override { ++resets; }
    void push(Item&& item, Sink& out) override {
        ++pushes;
        // The suffix is added before the item moves on, so an item through filters "1" and "2"
        // ends in "12".
        item.text += tag_;
        out.push(std::move(item));
    }
    void flush(Sink&) override { ++flushes; }
    int configured = 0, resets = 0, pushes = 0, flushes = 0;

private:
    std::string tag_;
    bool active_;
};

// Holds everything until flush.
class HoldAllFilter : public Filter {
public:
    const char* name() const override { return "hold"; }
    void push(Item&& item, Sink&) override { held_.push_back(std::move(item)); }
    void flush(Sink& out) override {
        ++flushes;
        for (auto& i : held_) out.push(std::move(i));
        // Leaves no moved-from items behind, so another flush would pass nothing on.
        held_.clear();
    }
    // Far above what these tests push. It only reports a limit; push does not enforce it.
    int cap() const override { return 1 << 20; }
    int flushes = 0;

private:
    std::vector<Item> held_;
};

// A host for tests that only need something to pass to configure. Its actions do nothing.
class NullHost : public ToolHost {
public:
    // Returns a reference, so there is no null to give back; throwing makes a test that reaches
    // for the session fail visibly.
    logic::SessionHost& session() override { throw std::logic_error("no session in this test"); }
    void commit_text(std::string_view) override {}
    void set_input(std::string_view) override {}
    void clear_composition() override {}
    void refresh() override {}
    const Item* highlighted() const override { return nullptr; }
    bool first_segment_has_tag(std::string_view) const override { return false; }
    void send_key(int, int) override {}
};

// Reduces items to their texts, so that a test can compare a whole output in one check.
inline std::vector<std::string> texts(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.text);
    return out;
}

}  // namespace zavo::pipeline::testing
