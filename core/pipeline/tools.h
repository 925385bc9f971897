#pragma once

#include <string_view>
#include <vector>

#include "core/pipeline/item.h"
#include "core/pipeline/tool_host.h"

namespace zavo::pipeline {

// The lazily read librime menu.
class Source {
public:
    virtual ~Source() = default;
    // Fills `item` with the next menu candidate; false when the menu is used up.
    virtual bool next(Item& item) = 0;
};

// Where a filter passes items on.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void push(Item&& item) = 0;
};

// Changes, holds back, reorders or drops items. For each input: active, then reset when active,
// then any number of push calls, and at most one flush.
class Filter {
public:
    virtual ~Filter() = default;
    virtual const char* name() const = 0;
    // Once per configuration generation, before use.
    virtual void configure(ToolHost& host) {}
    virtual bool active(const InputView& input) { return true; }
    virtual void reset(const InputView& input) {}
    // Calls out.push zero or more times, now or in a later push or flush.
    virtual void push(Item&& item, Sink& out) = 0;
    // Passes on everything still held.
    virtual void flush(Sink& out) {}
    // Most items held back at once; 0 for a filter that passes each item on at once.
    virtual int cap() const { return 0; }
};

// Makes items of its own, inserted after `order` menu candidates.
class Translator {
public:
    virtual ~Translator() = default;
    virtual const char* name() const = 0;
    virtual void configure(ToolHost& host) {}
    // A pure test.
    virtual bool accepts(const InputView& input) const = 0;
    virtual void translate(const InputView& input, std::vector<Item>& out) = 0;
    virtual int order() const { return 0; }
};

// A key handler of an add-on, driven by the session directly.
class Processor {
public:
    // Results of process.
    static constexpr int kNoop = 0;      // not handled: ask the next processor
    static constexpr int kAccepted = 1;  // consumed
    static constexpr int kRejected = 2;  // hand the key back to the application

    virtual ~Processor() = default;
    virtual const char* name() const = 0;
    virtual void configure(ToolHost& host) {}
    virtual int process(const KeyEvent& key, const InputView& input, ToolHost& host) = 0;
    // Runs a named global action; false when not handled.
    virtual bool action(std::string_view name, const InputView& input, ToolHost& host) {
        return false;
    }
};

}  // namespace zavo::pipeline
