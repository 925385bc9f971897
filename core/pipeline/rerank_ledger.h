#pragma once

#include <vector>

#include "core/logic/cand.h"
#include "core/pipeline/entry.h"
#include "core/pipeline/item.h"

namespace zavo::pipeline {

// Keeps what the pipeline knew about every item handed to the reranker, and maps the reranked
// candidates back to full menu entries. The session clears `entries` at every menu rebuild.
struct RerankLedger {
    std::vector<Entry> entries;

    // The candidate for the reranker: the item's fields with index = its place in the ledger.
    logic::Cand record(Item&& item);
    // Entries in reranked order. A known index copies its entry (taking only the comment of a
    // modified candidate); any other index is a candidate the reranker made itself.
    std::vector<Entry> resolve(const std::vector<logic::Cand>& ranked) const;
};

}  // namespace zavo::pipeline
