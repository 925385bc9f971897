#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/pipeline/item.h"
#include "core/pipeline/tools.h"

namespace zavo::pipeline {

// Merges the menu of one librime session with translator items and runs the result through the
// filters, pulling menu candidates only as far as the caller asks. Belongs to one session and is
// used under its lock; exceptions from tools propagate to the caller.
//
//   pipeline.reconfigure(host, generation);
//   pipeline.begin(view, menu);
//   pipeline.fill(page_size);  // then read pipeline.output
class Pipeline {
public:
    class Link : public Sink {
    public:
        Link() = default;
        Link(Pipeline* owner, uint64_t next) : owner(owner), next(next) {}
        void push(Item&& item) override;

        Pipeline* owner = nullptr;
        uint64_t next = 0;  // the active filter that receives what this link is given
    };

    struct Pending {
        int32_t order = 0;
        Item item;
    };

    Pipeline() = default;
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    // Starts a new input. `source` must stay alive until the next begin or clear_tools.
    void begin(const InputView& input, Source* source);
    // Makes output hold at least n items when the input allows; returns its size.
    size_t fill(size_t n);
    void emit_translated(int32_t position);
    void push_from(uint64_t index, Item&& item);
    void push_upstream(Item&& item) { push_from(0, std::move(item)); }
    // Configures every tool when the generation changed or nothing is configured yet.
    void reconfigure(ToolHost& host, uint32_t generation);
    void clear_tools();

    std::vector<std::unique_ptr<Filter>> filters;
    std::vector<std::unique_ptr<Translator>> translators;
    uint32_t generation = 0;
    bool configured = false;
    std::vector<Filter*> active_filters;
    std::vector<Link> links;
    std::vector<Pending> pending;
    uint64_t pending_cursor = 0;
    std::vector<Item> scratch;
    Source* source = nullptr;
    std::vector<Item> output;
    uint64_t pulled = 0;
    int32_t position = 0;
    bool exhausted = false;

private:
    void enter(Item&& item);
    template <class T>
    static void destroy_back_to_front(std::vector<T>& v);
};

}  // namespace zavo::pipeline
