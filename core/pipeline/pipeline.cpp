/*
 * Pulls menu candidates one at a time, sets translator items among them by their order, and sends
 * both through the active filters into output. begin picks the filters that take part and runs the
 * translators up front; fill then pulls until output holds enough items or the source ends.
 * Filters pass items on through links that name the next filter by index, so one pulled candidate
 * can add none, one or several items to output.
 */
#include "core/pipeline/pipeline.h"

#include <algorithm>
#include <limits>

namespace zavo::pipeline {

template <class T>
void Pipeline::destroy_back_to_front(std::vector<T>& v) {
    while (!v.empty()) v.pop_back();
}

Pipeline::~Pipeline() {
    output.clear();
    scratch.clear();
    pending.clear();
    links.clear();
    active_filters.clear();
    destroy_back_to_front(translators);
    destroy_back_to_front(filters);
}

void Pipeline::Link::push(Item&& item) { owner->push_from(next, std::move(item)); }

void Pipeline::begin(const InputView& input, Source* src) {
    source = src;
    output.clear();
    pulled = 0;
    position = 0;
    exhausted = false;

    active_filters.clear();
    for (auto& f : filters) {
        if (f->active(input)) {
            f->reset(input);
            active_filters.push_back(f.get());
        }
    }
    links.clear();
    links.reserve(active_filters.size());
    // Link i leads to filter i + 1. With two filters, links[1] has next 2, which is past the end,
    // so push_from puts the item in output.
    for (size_t i = 0; i < active_filters.size(); ++i) links.emplace_back(this, i + 1);

    pending.clear();
    pending_cursor = 0;
    for (auto& t : translators) {
        if (!t->accepts(input)) continue;
        scratch.clear();
        t->translate(input, scratch);
        const int32_t order = t->order();
        for (auto& item : scratch) pending.push_back(Pending{order, std::move(item)});
    }
    scratch.clear();
    // Stable, so items of equal order keep the sequence of their translators and, within one
    // translator, the sequence it made them in.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.order < b.order; });
}

void Pipeline::enter(Item&& item) {
    if (active_filters.empty()) {
        output.push_back(std::move(item));
    } else {
        active_filters[0]->push(std::move(item), links[0]);
    }
}

size_t Pipeline::fill(size_t n) {
    // Without a source not even the translator items come out.
    if (exhausted || source == nullptr) return output.size();
    while (output.size() < n) {
        // Position counts the candidates pulled so far, including those a filter drops. Order 0
        // therefore goes ahead of the first candidate, and order 2 follows the second.
        emit_translated(position);
        if (output.size() >= n) break;
        Item item;
        if (!source->next(item)) {
            // The menu may end before the position an item asked for, so whatever is left goes out
            // now, ahead of the flush.
            emit_translated(std::numeric_limits<int32_t>::max());
            // What filter i flushes still passes through the filters after it before they flush.
            for (size_t i = 0; i < active_filters.size(); ++i) active_filters[i]->flush(links[i]);
            exhausted = true;
            break;
        }
        ++pulled;
        ++position;
        enter(std::move(item));
    }
    return output.size();
}

void Pipeline::emit_translated(int32_t pos) {
    while (pending_cursor < pending.size() && pending[pending_cursor].order <= pos) {
        // advance first: a filter that throws must not see the moved-from item again on retry
        Item item = std::move(pending[pending_cursor].item);
        ++pending_cursor;
        enter(std::move(item));
    }
}

void Pipeline::push_from(uint64_t index, Item&& item) {
    if (index < active_filters.size()) {
        active_filters[index]->push(std::move(item), links[index]);
    } else {
        output.push_back(std::move(item));
    }
}

void Pipeline::reconfigure(ToolHost& host, uint32_t gen) {
    if (configured && gen == generation) return;
    for (auto& f : filters) f->configure(host);
    for (auto& t : translators) t->configure(host);
    // Stored only once every tool is configured: if one throws, the next call configures them all
    // again.
    generation = gen;
    configured = true;
}

void Pipeline::clear_tools() {
    active_filters.clear();
    links.clear();
    destroy_back_to_front(translators);
    destroy_back_to_front(filters);
    configured = false;
    // Makes fill return at once until the next begin, as the tools are gone.
    exhausted = true;
    source = nullptr;
}

}  // namespace zavo::pipeline
