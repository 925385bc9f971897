#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zavo {

struct PrefixNode {
    int32_t token = 0;
    int32_t parent = -1;
    int32_t depth = 0;
    std::vector<int32_t> children;  // in creation order
    std::vector<int32_t> ends;      // indexes of the sequences that stop here, in input order
};

// Token sequences as a trie, so that a shared prefix is decoded once. Immutable once built;
// any number of threads may read it.
class PrefixTree {
public:
    // Each sequence is cut to `limit` tokens. Without `share` every sequence gets its own chain.
    PrefixTree(const std::vector<std::vector<int32_t>>& sequences, int32_t limit, bool share);

    // Nodes other than the root with at least one child: one model decode each.
    int32_t decode_count() const;

    const std::vector<PrefixNode>& nodes() const { return nodes_; }
    int32_t max_depth() const { return max_depth_; }

private:
    std::vector<PrefixNode> nodes_;  // node 0 is the root
    int32_t max_depth_ = 0;
};

// A shared tree over word sequences. Sets of 20,000 sequences and more stay cached (one entry,
// process-wide) while their contents and the limit are unchanged; smaller ones are rebuilt.
std::shared_ptr<const PrefixTree> shared_word_tree(const std::vector<std::vector<int32_t>>& sequences,
                                                   int32_t limit);

}  // namespace zavo
