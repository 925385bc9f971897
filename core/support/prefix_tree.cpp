/*
 * Builds a trie from token sequences and keeps the latest large one for reuse. The constructor
 * walks each sequence from the root, reusing or appending nodes, and records where it ends.
 * shared_word_tree either builds directly or goes through a single cache entry keyed by a content
 * hash, the sequence count and the limit.
 */
#include "core/support/prefix_tree.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace zavo {
namespace {

// Below this many sequences a linear search of the children beats hashing.
constexpr size_t kHashFrom = 64;
// Up to this many sequences a tree is cheap enough to rebuild per request.
constexpr size_t kCacheAbove = 19999;

uint64_t child_key(int32_t parent, int32_t token) {
    // Casting to 32 unsigned bits first stops a negative token from sign-extending over the parent
    // half of the key.
    return (static_cast<uint64_t>(static_cast<uint32_t>(parent)) << 32) |
           static_cast<uint32_t>(token);
}

uint64_t hash_sequences(const std::vector<std::vector<int32_t>>& sequences) {
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t h = 1469598103934665603ull;
    for (const auto& seq : sequences) {
        for (int32_t t : seq) {
            h ^= static_cast<uint32_t>(t);
            h *= kPrime;
        }
        h ^= (uint64_t{1} << 40) - 1;  // sequence boundary, so [1,2][3] and [1][2,3] differ
        h *= kPrime;
    }
    return h;
}

struct WordTreeCache {
    std::mutex mutex;  // guards every field below
    std::shared_ptr<const PrefixTree> tree;
    uint64_t hash = 0;
    size_t count = 0;
    int32_t limit = 0;
};

WordTreeCache& word_tree_cache() {
    static WordTreeCache* cache = new WordTreeCache;  // lives until process exit
    return *cache;
}

}  // namespace

PrefixTree::PrefixTree(const std::vector<std::vector<int32_t>>& sequences, int32_t limit,
                       bool share) {
    // The root must exist before the loop, since each walk starts at index 0.
    nodes_.emplace_back();
    const bool hashed = share && sequences.size() >= kHashFrom;
    std::unordered_map<uint64_t, int32_t> index;
    if (hashed) index.reserve(sequences.size() * 2);

    for (size_t i = 0; i < sequences.size(); ++i) {
        const auto& seq = sequences[i];
        // A limit of 0 or less skips the inner loop, so the sequence ends at the root, as an empty
        // one does.
        const int32_t n = std::min<int64_t>(limit, static_cast<int64_t>(seq.size()));
        int32_t cur = 0;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t token = seq[j];
            int32_t found = -1;
            if (hashed) {
                auto it = index.find(child_key(cur, token));
                if (it != index.end()) found = it->second;
            } else if (share) {
                for (int32_t c : nodes_[cur].children) {
                    if (nodes_[c].token == token) {
                        found = c;
                        break;
                    }
                }
            }
            if (found < 0) {
                found = static_cast<int32_t>(nodes_.size());
                PrefixNode node;
                node.token = token;
                node.parent = cur;
                node.depth = j + 1;
                // Nodes refer to each other by index because this push_back may move the whole
                // vector; the parent is looked up again afterwards for the same reason.
                nodes_.push_back(std::move(node));
                nodes_[cur].children.push_back(found);
                if (hashed) index.emplace(child_key(cur, token), found);
            }
            cur = found;
        }
        // Duplicates, and sequences that become equal once cut, share an end node: [1,2,3] and
        // [1,2,4] with limit 2 both list their index at the node for 2.
        nodes_[cur].ends.push_back(static_cast<int32_t>(i));
        max_depth_ = std::max(max_depth_, n);
    }
}

// A leaf needs no decode because nothing follows it. [1,2] and [1,3] when shared give nodes for 1,
// 2 and 3, and only 1 has children, so the count is 1; unshared it is 2.
int32_t PrefixTree::decode_count() const {
    if (nodes_.size() < 2) return 0;
    int32_t count = 0;
    for (size_t i = 1; i < nodes_.size(); ++i) {
        if (!nodes_[i].children.empty()) ++count;
    }
    return count;
}

std::shared_ptr<const PrefixTree> shared_word_tree(const std::vector<std::vector<int32_t>>& sequences,
                                                   int32_t limit) {
    if (sequences.size() <= kCacheAbove) {
        return std::make_shared<const PrefixTree>(sequences, limit, true);
    }
    const uint64_t hash = hash_sequences(sequences);
    WordTreeCache& cache = word_tree_cache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.tree && cache.hash == hash && cache.count == sequences.size() &&
            cache.limit == limit) {
            return cache.tree;
        }
    }
    // Built outside the lock: two racing misses both build, the last one stays cached.
    auto tree = std::make_shared<const PrefixTree>(sequences, limit, true);
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Callers still holding the replaced tree keep it alive through their own shared_ptr.
    cache.tree = tree;
    cache.hash = hash;
    cache.count = sequences.size();
    cache.limit = limit;
    return tree;
}

}  // namespace zavo
