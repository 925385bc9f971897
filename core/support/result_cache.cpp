/*
 * A least-recently-used cache of score vectors, plus a top-k selection over such values. map_
 * holds the scores with an iterator into recency_, whose front is the latest key used; get and put
 * both move a hit there, and put evicts from the back. The two containers must always hold the
 * same keys.
 */
#include "core/support/result_cache.h"

#include <algorithm>
#include <charconv>

namespace zavo {

std::string ResultCache::make_key(const std::vector<int32_t>& context,
                                  const std::vector<std::string>& candidates) {
    std::string key;
    size_t bytes = context.size() * 4;
    for (const auto& c : candidates) bytes += c.size() + 1;
    key.reserve(bytes * 3 / 4 + candidates.size());
    char buf[16];
    for (int32_t t : context) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, t);
        key.append(buf, end);
        key += ',';
    }
    for (const auto& c : candidates) {
        // The separator keeps the candidates "ab", "c" apart from "a", "bc".
        key += '\x1f';
        key += c;
    }
    return key;
}

bool ResultCache::get(const std::string& key, std::vector<double>* out) {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    // splice relinks the node without invalidating the iterator stored in the map.
    recency_.splice(recency_.begin(), recency_, it->second.second);
    if (out != &it->second.first) *out = it->second.first;
    return true;
}

void ResultCache::put(const std::string& key, std::vector<double> scores) {
    auto it = map_.find(key);
    if (it != map_.end()) {
        it->second.first = std::move(scores);
        recency_.splice(recency_.begin(), recency_, it->second.second);
        return;
    }
    recency_.push_front(key);
    map_.emplace(key, std::make_pair(std::move(scores), recency_.begin()));
    while (map_.size() > capacity_) {
        // The key is read from the list, so the map entry goes before the list node. With capacity
        // 0 the new entry itself is dropped.
        map_.erase(recency_.back());
        recency_.pop_back();
    }
}

void ResultCache::clear() {
    map_.clear();
    recency_.clear();
}

std::vector<double> top_k_flat(const std::vector<double>& values, int k) {
    std::vector<size_t> valid;
    for (size_t i = 0; i < values.size(); ++i) {
        // NaN fails this comparison too, which keeps it out of the sort.
        if (values[i] > -5e29) valid.push_back(i);
    }
    const size_t n = std::min(valid.size(), static_cast<size_t>(std::max(k, 0)));
    std::partial_sort(valid.begin(), valid.begin() + n, valid.end(),
                      [&](size_t a, size_t b) { return values[a] > values[b]; });
    std::vector<double> out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // Output alternates index and value: {0.2, -1e30, 0.9} with k 2 gives {2, 0.9, 0, 0.2}.
        out.push_back(static_cast<double>(valid[i]));
        out.push_back(values[valid[i]]);
    }
    return out;
}

}  // namespace zavo
