/*
 * Keeps the full entries while bare candidates are being ranked, then maps the ranked list back to
 * them. record stamps the copy it returns with the position of its entry, and resolve follows that
 * index, so entries must keep their places between the two.
 */
#include "core/pipeline/rerank_ledger.h"

#include <utility>

namespace zavo::pipeline {

logic::Cand RerankLedger::record(Item&& item) {
    // Copied first, because the item's contents are moved into the entry below.
    logic::Cand cand = static_cast<const logic::Cand&>(item);
    cand.index = static_cast<int32_t>(entries.size());
    const int32_t source_index = item.index;
    const uint8_t origin = item.origin;
    // Built in place: a finished entry moved into the vector would cost a second move.
    entries.emplace_back(std::move(static_cast<logic::Cand&>(item)), source_index, origin,
                         std::move(item.genuine_text));
    return cand;
}

std::vector<Entry> RerankLedger::resolve(const std::vector<logic::Cand>& ranked) const {
    std::vector<Entry> out;
    out.reserve(ranked.size());
    for (const auto& c : ranked) {
        if (c.index >= 0 && static_cast<size_t>(c.index) < entries.size()) {
            Entry& e = out.emplace_back(entries[c.index]);
            // Only a changed comment is carried over; other fields come from the stored entry.
            if (c.modified) e.cand.comment = c.comment;
        } else {
            Entry& e = out.emplace_back();
            e.cand = c;
            e.cand.index = -1;
            e.source_index = -1;
            e.origin = kOriginReranker;
        }
    }
    return out;
}

}  // namespace zavo::pipeline
