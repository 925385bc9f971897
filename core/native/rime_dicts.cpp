/*
 * Opens librime's dictionaries and reverse dictionaries when they are first asked for and answers
 * text and code lookups from them. RimeDicts keeps one map for each kind, and a load that failed
 * is stored as a null pointer, so later lookups come back empty without touching the files again.
 * Names and schema ids that come from configuration are checked for path parts before they lead to
 * a file. Exceptions from librime end in an empty or partial result and do not reach the caller.
 */
#include "core/native/rime_dicts.h"

#include <rime/deployer.h>
#include <rime/dict/dictionary.h>
#include <rime/dict/prism.h>
#include <rime/dict/reverse_lookup_dictionary.h>
#include <rime/dict/table.h>
#include <rime/registry.h>
#include <rime/schema.h>
#include <rime/service.h>
#include <rime/ticket.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

namespace zavo::input::native {
namespace fs = std::filesystem;

std::string rime_user_dir() { return rime::Service::instance().deployer().user_data_dir.string(); }
std::string rime_shared_dir() {
  return rime::Service::instance().deployer().shared_data_dir.string();
}

bool reverse_name_stays_inside(const std::string& name) {
  const fs::path p(name);
  // Root name and root directory are tested apart because a Windows path can have just one: "C:x"
  // names a drive without a root, "\x" a root without a drive. Joined to a data folder, either
  // would replace part of that folder instead of extending it.
  if (p.empty() || p.has_root_name() || p.has_root_directory()) return false;
  // Compares whole path parts: "a..b" passes, "a/../b" is refused even though it would end inside
  // the folder.
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

bool schema_dictionary_loads(const std::string& schema_id, std::string* failed) {
  // An id that could not name a schema file counts as passed and opens nothing, since false is
  // kept for a dictionary that was tried and did not load.
  if (schema_id.empty() || schema_id.find_first_of("/\\") != std::string::npos ||
      schema_id.find("..") != std::string::npos)
    return true;
  try {
    auto* component =
        dynamic_cast<rime::Dictionary::Component*>(rime::Registry::instance().Find("dictionary"));
    if (!component) return true;
    rime::Schema schema(schema_id);
    std::string name;
    if (!schema.config() || !schema.config()->GetString("translator/dictionary", &name) ||
        name.empty())
      return true;
    // The name space "translator" makes Create read the same translator/dictionary setting that
    // was read above.
    rime::Ticket ticket(&schema, "translator");
    // The dictionary is owned here and dropped on return, so each call loads it afresh and nothing
    // enters the maps of RimeDicts.
    std::unique_ptr<rime::Dictionary> dict(component->Create(ticket));
    if (dict && dict->Load()) return true;
    if (failed) *failed = name;
    return false;
  } catch (...) {
    // The dictionary name may not have been read when the exception came, so the schema id is
    // reported instead.
    if (failed) *failed = schema_id;
    return false;
  }
}

struct RimeDicts::Impl {
  std::map<std::string, std::shared_ptr<rime::ReverseDb>> reverse_dbs;
  std::map<std::string, std::shared_ptr<rime::Dictionary>> dictionaries;

  std::shared_ptr<rime::ReverseDb> open_reverse(const std::string& name) {
    if (!reverse_name_stays_inside(name)) return nullptr;
    // A plain name is short for a built file: "foo" becomes "build/foo.reverse.bin". A name with a
    // slash or a dot, such as "foo.bin", is taken as a path below the data folder.
    const bool as_is = name.find('/') != std::string::npos || name.find('.') != std::string::npos;
    const std::string file = as_is ? name : "build/" + name + ".reverse.bin";
    try {
      const auto& deployer = rime::Service::instance().deployer();
      fs::path chosen = deployer.user_data_dir / file;
      // With an error code, exists reports trouble as false instead of throwing. The user folder
      // wins over the shared one; when neither has the file, the user path stays and Load decides.
      std::error_code ec;
      if (!fs::exists(chosen, ec)) {
        const fs::path shared = deployer.shared_data_dir / file;
        if (fs::exists(shared, ec)) chosen = shared;
      }
      auto db = std::make_shared<rime::ReverseDb>(chosen);
      if (!db->Load()) return nullptr;
      return db;
    } catch (...) {
      return nullptr;
    }
  }

  std::shared_ptr<rime::Dictionary> dictionary(const std::string& schema_id) {
    auto it = dictionaries.find(schema_id);
    if (it != dictionaries.end()) return it->second;
    std::shared_ptr<rime::Dictionary> dict;
    // librime opens "<id>.schema.yaml" below its data folders: an id from configuration must not
    // step out of them.
    if (schema_id.find_first_of("/\\") != std::string::npos ||
        schema_id.find("..") != std::string::npos) {
      dictionaries.emplace(schema_id, dict);
      return dict;
    }
    try {
      auto* component =
          dynamic_cast<rime::Dictionary::Component*>(rime::Registry::instance().Find("dictionary"));
      if (component) {
        rime::Schema schema(schema_id);
        rime::Ticket ticket(&schema, "translator");
        dict.reset(component->Create(ticket));
        if (dict && !dict->Load()) dict.reset();
      }
    } catch (...) {
      dict.reset();
    }
    // Stores a null result too, so a schema whose dictionary does not load is tried once in the
    // lifetime of this object.
    dictionaries.emplace(schema_id, dict);
    return dict;
  }

  // The prism may map one spelling to several syllables, for instance through abbreviation or
  // fuzzy rules. Only a normal spelling whose syllable text equals the input is accepted, so
  // "zong" cannot stand in for "zhong".
  static std::optional<rime::SyllableId> syllable_id_of(rime::Dictionary& dict,
                                                        const std::string& text) {
    int spelling = 0;
    if (!dict.prism()->GetValue(text, &spelling)) return std::nullopt;
    if (dict.tables().empty() || !dict.tables()[0]) return std::nullopt;
    rime::SpellingAccessor accessor = dict.prism()->QuerySpelling(spelling);
    for (; !accessor.exhausted(); accessor.Next()) {
      if (accessor.properties().type != rime::kNormalSpelling) continue;
      const rime::SyllableId id = accessor.syllable_id();
      if (dict.tables()[0]->GetSyllableById(id) == text) return id;
    }
    return std::nullopt;
  }
};

RimeDicts::RimeDicts() : impl_(std::make_unique<Impl>()) {}
RimeDicts::~RimeDicts() = default;

std::optional<std::string> RimeDicts::reverse_lookup(const std::string& name,
                                                     const std::string& text) {
  auto it = impl_->reverse_dbs.find(name);
  if (it == impl_->reverse_dbs.end())
    it = impl_->reverse_dbs.emplace(name, impl_->open_reverse(name)).first;
  if (!it->second) return std::nullopt;
  std::string result;
  try {
    if (it->second->Lookup(text, &result) && !result.empty()) return result;
  } catch (...) {
  }
  return std::nullopt;
}

std::vector<std::string> RimeDicts::lookup_texts(const std::string& schema_id,
                                                 const std::string& code, int32_t limit) {
  std::vector<std::string> out;
  // The limit is checked before the cast to size_t, which would turn a negative number into a huge
  // one.
  if (schema_id.empty() || code.empty() || limit < 1) return out;
  auto dict = impl_->dictionary(schema_id);
  if (!dict) return out;
  try {
    rime::DictEntryIterator it;
    if (dict->LookupWords(&it, code, true, static_cast<size_t>(limit)) == 0) return out;
    for (; !it.exhausted(); it.Next())
      if (auto entry = it.Peek()) out.push_back(entry->text);
  } catch (...) {
  }
  return out;
}

std::vector<std::pair<std::string, std::optional<double>>> RimeDicts::exact_phrase(
    const std::string& schema_id, const std::string& first, const std::string& second,
    int32_t limit, const std::function<bool(const std::string&)>& accept) {
  std::vector<std::pair<std::string, std::optional<double>>> out;
  if (first.empty() || second.empty() || limit <= 0 || schema_id.empty()) return out;
  auto dict = impl_->dictionary(schema_id);
  if (!dict || !dict->loaded() || !dict->prism()) return out;
  auto a = Impl::syllable_id_of(*dict, first), b = Impl::syllable_id_of(*dict, second);
  // Both syllables must resolve; a phrase is not searched by half a code.
  if (!a || !b) return out;
  rime::Code code;
  code.push_back(*a);
  code.push_back(*b);
  // Shared by all tables: a text found again in a later table is dropped and keeps the weight of
  // its first entry.
  std::set<std::string> seen;
  try {
    for (const auto& table : dict->tables()) {
      if (!table || !table->IsOpen()) continue;
      rime::TableAccessor accessor = table->QueryPhrases(code);
      // Only accepted texts count towards the limit, so rejected entries do not use it up.
      for (; !accessor.exhausted() && static_cast<int32_t>(out.size()) < limit; accessor.Next()) {
        const rime::table::Entry* entry = accessor.entry();
        if (!entry) continue;
        std::string text = table->GetEntryText(*entry);
        if (!accept(text) || !seen.insert(text).second) continue;
        std::optional<double> weight;
        // An infinite or NaN weight is left unset, so callers need not compare against one.
        if (std::isfinite(entry->weight)) weight = static_cast<double>(entry->weight);
        out.emplace_back(std::move(text), weight);
      }
      if (static_cast<int32_t>(out.size()) >= limit) break;
    }
  } catch (...) {
  }
  return out;
}

}  // namespace zavo::input::native
