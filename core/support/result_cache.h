#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zavo {

// Score vectors of recent jobs, least recently used out first. No lock of its own: the engine
// calls it under its mutex.
class ResultCache {
public:
    explicit ResultCache(uint64_t capacity = 64) : capacity_(capacity) {}

    // Context tokens as "<id>," each, then 0x1F before every candidate text.
    static std::string make_key(const std::vector<int32_t>& context,
                                const std::vector<std::string>& candidates);

    // On a hit copies the scores into *out and makes the key the most recent.
    bool get(const std::string& key, std::vector<double>* out);
    void put(const std::string& key, std::vector<double> scores);
    void clear();

    size_t size() const { return map_.size(); }

private:
    using Recency = std::list<std::string>;

    uint64_t capacity_;
    Recency recency_;  // most recent first
    std::unordered_map<std::string, std::pair<std::vector<double>, Recency::iterator>> map_;
};

// The k best values above -5e29 (lower values mark scores the model left uncomputed), as
// index, value pairs flattened, best first.
std::vector<double> top_k_flat(const std::vector<double>& values, int k);

}  // namespace zavo
