#pragma once

// Records the native session hands to the processor and the app context, and the snapshot of the
// last reranked menu that lets a selection be traced back to the menu it came from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logic/cand.h"
#include "core/logic/json.h"

namespace zavo::logic {

// One key event, built before librime sees it.
struct KeyInfo {
  std::string repr;  // librime's text form with modifiers, e.g. "Control+v"
  bool release = false;
  bool ctrl = false;
  bool alt = false;
  int32_t keycode = 0;
};

// One entry of the host's commit history (oldest first).
struct CommitRecord {
  std::string text;
  std::string type;  // rule results carry "formula"
  bool operator==(const CommitRecord&) const = default;
};

struct SelectQuery {
  std::optional<Cand> cand;  // absent for a late selection
  std::string input;
  size_t index = 0;  // 0-based position of the selected candidate
  std::optional<CommitRecord> last_commit;
};

// Snapshot of one built menu.
struct SelectInfo {
  struct Nat {
    std::string text;
    int32_t end = 0;
  };
  std::string input;
  // Texts in menu order before reranking (rank = position + 1) and after it, with their ranks.
  // Kept as lists: a menu is built on every key, a selection reads it at most once.
  std::vector<std::string> orig_texts;
  std::vector<std::pair<std::string, int32_t>> finals;
  int32_t orig_count = 0;
  std::string s1 = "-";
  std::string label2 = "-";
  std::string ft;  // first reranked text
  std::string of;  // first text before reranking
  int32_t post_head = 0;  // 0 none, 1 mixed-language insertion, 2 typo insertion
  int32_t gated = 0;
  int32_t gate_aux = -1;
  std::string alt_head;
  std::optional<JValue> rp;  // replay payload
  std::vector<Nat> nats;
  bool replayable = false;
  int64_t created_at = 0;
  std::optional<std::string> prev;
  std::set<std::string> served;  // consumer tags that resolved a late selection here

  // Records a reranked text; the first occurrence keeps its rank.
  void add_final(const std::string& text, int32_t rank);
  // 1-based ranks of the text's first occurrence; 0 when absent.
  int32_t orig_rank(const std::string& text) const;
  int32_t final_rank(const std::string& text) const;
};

struct Selection {
  std::string text;
  std::string type;
  std::string input;
  int32_t rank = 0;  // 1-based position in the reranked menu
  std::shared_ptr<SelectInfo> info;
  bool whole = false;
  bool late = false;  // resolved after the commit from history and snapshot
};

// Turns a query into a selection; a late selection resolves once per consumer tag and snapshot,
// only within 10 seconds of the snapshot.
std::optional<Selection> resolve_selection(const SelectQuery& query,
                                           const std::shared_ptr<SelectInfo>& info,
                                           const std::string& tag);

}  // namespace zavo::logic
