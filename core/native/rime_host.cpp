/*
 * Presents one librime session to the reranking logic, as a host and as a configuration reader.
 * Both find the session anew by its id on each call, so a session that has gone reads as empty
 * values instead of a dangling pointer. The host also runs code queries through a script
 * translator of its own, kept for as long as the engine stays the same, and hands dictionary
 * lookups to its RimeDicts.
 */
#include "core/native/rime_host.h"

#include <rime/candidate.h>
#include <rime/composition.h>
#include <rime/config.h>
#include <rime/context.h>
#include <rime/engine.h>
#include <rime/registry.h>
#include <rime/schema.h>
#include <rime/service.h>
#include <rime/ticket.h>
#include <rime/translation.h>
#include <rime/translator.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "core/logic/text.h"
#include "core/native/components.h"
#include "core/native/menu_cursor.h"
#include "core/native/rime_dicts.h"

namespace zavo::input::native {
namespace {
namespace fs = std::filesystem;

// An exception from the service counts as a missing session, so callers have a single null case to
// check.
std::shared_ptr<rime::Session> session_of(uint64_t id) {
  try {
    return rime::Service::instance().GetSession(id);
  } catch (...) {
    return nullptr;
  }
}

// An empty optional means that the session or the setting is missing or not readable as that type,
// which callers can tell from a configured false, 0 or empty string.
class RimeConfigReader : public logic::ConfigReader {
 public:
  explicit RimeConfigReader(uint64_t id) : session_id_(id) {}

  std::optional<bool> get_bool(const std::string& path) const override {
    // Left without a value on purpose of the check below: it is read only after GetBool has
    // returned true and filled it.
    bool v;
    auto c = cfg();
    if (c && c->GetBool(path, &v)) return v;
    return std::nullopt;
  }
  std::optional<int32_t> get_int(const std::string& path) const override {
    int v;
    auto c = cfg();
    if (c && c->GetInt(path, &v)) return v;
    return std::nullopt;
  }
  std::optional<double> get_double(const std::string& path) const override {
    double v;
    auto c = cfg();
    if (c && c->GetDouble(path, &v)) return v;
    return std::nullopt;
  }
  std::optional<std::string> get_string(const std::string& path) const override {
    std::string v;
    auto c = cfg();
    if (c && c->GetString(path, &v)) return v;
    return std::nullopt;
  }
  std::vector<std::string> get_list(const std::string& path) const override {
    std::vector<std::string> out;
    auto c = cfg();
    if (!c) return out;
    auto list = c->GetList(path);
    if (!list) return out;
    // Elements that are not plain values, such as nested maps, are skipped, so the result can be
    // shorter than the configured list and its indices can differ.
    for (size_t i = 0; i < list->size(); ++i)
      if (auto value = list->GetValueAt(i)) out.push_back(value->str());
    return out;
  }
  std::vector<std::string> get_keys(const std::string& path) const override {
    std::vector<std::string> out;
    auto c = cfg();
    if (!c) return out;
    auto map = c->GetMap(path);
    if (!map) return out;
    for (const auto& entry : *map) out.push_back(entry.first);
    return out;
  }

 private:
  // The pointer belongs to the session's schema. The getters use it within one call and do not
  // keep it, as a schema change replaces the object behind it.
  rime::Config* cfg() const {
    auto session = session_of(session_id_);
    if (!session || !session->schema()) return nullptr;
    return session->schema()->config();
  }
  uint64_t session_id_;
};

std::string confirmed_text_of(rime::Context* ctx) {
  if (!ctx) return {};
  const rime::Composition& comp = ctx->composition();
  // The last segment is the one still being composed, so confirmed text needs at least two.
  if (comp.size() < 2) return {};
  std::string out;
  for (size_t i = 0; i + 1 < comp.size(); ++i) {
    const rime::Segment& seg = comp[i];
    auto cand = seg.GetSelectedCandidate();
    // One segment that is not yet selected, or has no candidate, empties the whole result instead
    // of leaving a gap. With three segments, "你" and "好" selected in the first two give "你好"; if
    // the second is only a guess, the result is empty.
    if (seg.status <= rime::Segment::kGuess || !cand) return {};
    out += cand->text();
  }
  return out;
}

class RimeHost : public logic::SessionHost {
 public:
  explicit RimeHost(uint64_t id) : session_id_(id), config_(id) {}

  std::string schema_id() const override {
    auto session = session_of(session_id_);
    if (!session || !session->schema()) return {};
    return session->schema()->schema_id();
  }
  const logic::ConfigReader& config() const override { return config_; }
  bool get_option(const std::string& name) const override {
    auto* ctx = context_of(session_id_);
    return ctx && ctx->get_option(name);
  }
  void set_option(const std::string& name, bool value) override {
    if (auto* ctx = context_of(session_id_)) ctx->set_option(name, value);
  }
  void set_property(const std::string& name, const std::string& value) override {
    if (auto* ctx = context_of(session_id_)) ctx->set_property(name, value);
  }
  std::string input() const override {
    auto* ctx = context_of(session_id_);
    return ctx ? ctx->input() : std::string();
  }
  std::vector<logic::CommitRecord> commit_history() const override {
    std::vector<logic::CommitRecord> out;
    if (auto* ctx = context_of(session_id_))
      for (const auto& record : ctx->commit_history()) out.push_back({record.text, record.type});
    return out;
  }
  // No value means there is no context; a context with nothing to commit gives an empty string.
  std::optional<std::string> commit_text() const override {
    auto* ctx = context_of(session_id_);
    if (!ctx) return std::nullopt;
    return ctx->GetCommitText();
  }
  std::string confirmed_text() const override { return confirmed_text_of(context_of(session_id_)); }
  std::string user_dir() const override { return rime_user_dir(); }
  std::string shared_dir() const override { return rime_shared_dir(); }

  std::optional<std::string> reverse_lookup(const std::string& dictionary,
                                            const std::string& text) override {
    return dicts_.reverse_lookup(dictionary, text);
  }

  std::vector<logic::Cand> query(const std::string& code, logic::QuerySegment segment,
                                 int32_t limit, bool& ran) override {
    // Tells a query that found nothing from one that did not take place: it turns true only once
    // the translator's Query has returned.
    ran = false;
    std::vector<logic::Cand> out;
    auto session = session_of(session_id_);
    if (!session) return out;
    rime::Context* ctx = session->context();
    rime::Engine* engine = engine_of_context(ctx);
    // The engine must still own this very context before a translator is built on it or reused.
    if (!engine || engine->context() != ctx) return out;
    // The translator is bound to its engine, so a new engine needs a new one. A failed creation is
    // remembered as well and not repeated for the same engine.
    if (!translator_made_ || engine != translator_engine_) {
      query_translator_.reset();
      translator_engine_ = engine;
      translator_made_ = true;
      try {
        // The "translator" name space gives this translator the settings the schema keeps in that
        // section.
        rime::Ticket ticket(engine, "translator", "script_translator@translator");
        auto* component = dynamic_cast<rime::Translator::Component*>(
            rime::Registry::instance().Find("script_translator"));
        if (component) query_translator_.reset(component->Create(ticket));
      } catch (...) {
        query_translator_.reset();
      }
    }
    if (!query_translator_) return out;
    rime::Segment seg;
    if (segment == logic::QuerySegment::current) {
      if (ctx->composition().empty()) return out;
      // Queries as the segment under composition, with its tags and position.
      seg = ctx->composition().back();
    } else {
      // A free query gets a segment of its own over the whole code: "nihao" spans 0 to 5. The
      // "abc" tag is the one a script translator accepts by default; without a matching tag it
      // returns nothing.
      seg = rime::Segment(0, code.size());
      seg.status = rime::Segment::kVoid;
      seg.tags = {"abc"};
    }
    try {
      auto translation = query_translator_->Query(code, seg);
      // Set before the candidates are read, so an exception during reading keeps those gathered so
      // far and still counts as a run.
      ran = true;
      while (translation && !translation->exhausted() &&
             static_cast<int32_t>(out.size()) < limit) {
        auto cand = translation->Peek();
        if (!cand) break;
        out.push_back(to_cand(cand, -1));
        translation->Next();
      }
    } catch (...) {
    }
    return out;
  }

  std::vector<std::string> dict_lookup_texts(const std::string& schema_id, const std::string& code,
                                             int32_t limit) override {
    return dicts_.lookup_texts(schema_id, code, limit);
  }

  std::vector<logic::ExactDictEntry> lookup_exact_phrase(const std::string& first,
                                                         const std::string& second,
                                                         int32_t limit) override {
    std::vector<logic::ExactDictEntry> out;
    if (first.empty() || second.empty() || limit <= 0) return out;
    const std::string schema = schema_id();
    if (schema.empty()) return out;
    // Checks both the length and the number of Han characters: "你好" passes, "你a" has one Han
    // character too few and "中国人" is too long.
    auto two_han = [](const std::string& text) {
      return logic::utf8_len(text) == 2 && logic::han_count(text) == 2;
    };
    for (auto& [text, weight] : dicts_.exact_phrase(schema, first, second, limit, two_han)) {
      logic::ExactDictEntry e;
      e.text = std::move(text);
      e.weight = weight;
      out.push_back(std::move(e));
    }
    return out;
  }

 private:
  uint64_t session_id_;
  RimeConfigReader config_;
  std::shared_ptr<rime::Translator> query_translator_;
  // Only compared with the current engine, not dereferenced, so it may outlive the engine it
  // names.
  rime::Engine* translator_engine_ = nullptr;
  // True after an attempt, whether or not it produced a translator.
  bool translator_made_ = false;
  RimeDicts dicts_;
};

}  // namespace

std::unique_ptr<logic::SessionHost> make_host(uint64_t session_id) {
  return std::make_unique<RimeHost>(session_id);
}

std::unique_ptr<logic::ConfigReader> make_config_reader(uint64_t session_id) {
  return std::make_unique<RimeConfigReader>(session_id);
}

}  // namespace zavo::input::native
