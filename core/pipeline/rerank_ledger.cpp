#include "core/pipeline/rerank_ledger.h"

#include <utility>

namespace zavo::pipeline {

logic::Cand RerankLedger::record(Item&& item) {
    logic::Cand cand = static_cast<const logic::Cand&>(item);
    cand.index = static_cast<int32_t>(entries.size());
    Entry e;
    e.source_index = item.index;
    e.origin = item.origin;
    e.genuine_text = std::move(item.genuine_text);
    e.cand = std::move(static_cast<logic::Cand&>(item));
    entries.push_back(std::move(e));
    return cand;
}

std::vector<Entry> RerankLedger::resolve(const std::vector<logic::Cand>& ranked) const {
    std::vector<Entry> out;
    out.reserve(ranked.size());
    for (const auto& c : ranked) {
        if (c.index >= 0 && static_cast<size_t>(c.index) < entries.size()) {
            Entry e = entries[c.index];
            if (c.modified) e.cand.comment = c.comment;
            out.push_back(std::move(e));
        } else {
            Entry e;
            e.cand = c;
            e.cand.index = -1;
            e.source_index = -1;
            e.origin = kOriginReranker;
            out.push_back(std::move(e));
        }
    }
    return out;
}

}  // namespace zavo::pipeline
