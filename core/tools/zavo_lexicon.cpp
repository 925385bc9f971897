// Reads a lexicon and shows what the decoders see of it.
//   zavo-lexicon load DIR [USERDIR] [--word W]...
//   zavo-lexicon [--dir DIR] [--user U] [--vocab V] [--span N] [--wide N] lattice|mixed|typo TEXT
//   zavo-lexicon --dir DIR [--user U] --model M --vocab V [--beam N] [--context C] decode TEXT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/inference/vocab.h"
#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"
#include "core/lexicon/snapshot.h"
#include "core/pipeline/engine/engine.h"

namespace {

using namespace zavo;

int usage() {
  std::fprintf(stderr,
               "usage: zavo-lexicon load DIR [USERDIR] [--word W]...\n"
               "       zavo-lexicon --dir DIR [--user U] [--vocab V] [--span N] [--wide N] lattice|mixed|typo TEXT\n"
               "       zavo-lexicon --dir DIR [--user U] --model M --vocab V [--beam N] [--context C] decode TEXT\n");
  return 2;
}

// Accepts a whole decimal number from -1000000 to 1000000 and leaves *out untouched on failure, so
// a default survives a bad value. "12x" fails because end stops at the x. The empty string needs
// its own test, since there end already points at the terminator.
bool parse_int(const std::string& s, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || !end || *end != '\0' || v < -1000000 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

// Joins the ids with commas, so 5 and 12 give "5,12". An empty list gives "-", which keeps the
// printed field from being blank.
std::string tokens_text(const std::vector<int32_t>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) out += (i ? "," : "") + std::to_string(tokens[i]);
  return out.empty() ? "-" : out;
}

// Keeps the lexicon next to its snapshot because the typo listing looks up syllable texts in the
// lexicon itself.
struct Loaded {
  std::shared_ptr<Lexicon> lexicon;
  std::shared_ptr<const LexiconSnapshot> snapshot;
};

// Builds a lexicon and its snapshot without starting an engine, in the order sources, English
// lists, optional vocabulary binding, snapshot. A failure in the sources or the vocabulary prints
// the reason and returns false before *out is written.
bool load(const std::string& dir, const std::string& user, const std::string& vocab_path, bool print,
          Loaded* out) {
  const std::vector<std::string> files = lexicon_source_files(dir, user);
  auto lex = std::make_shared<Lexicon>();
  std::string error;
  if (!lex->load(files, 2, 3, &error)) {
    std::fprintf(stderr, "zavo-lexicon: %s\n", error.c_str());
    return false;
  }
  // The English lists are looked up in en_dicts beside dir, not inside it. The call's outcome
  // isn't checked here, so it doesn't decide whether load succeeds.
  lex->load_english({dir + "/../en_dicts/en.dict.yaml", dir + "/../en_dicts/en_ext.dict.yaml"});
  std::shared_ptr<const ModelBinding> binding;
  // Without a vocabulary the binding stays null and the snapshot is made from the lexicon alone.
  if (!vocab_path.empty()) {
    auto vocab = std::make_shared<Vocab>();
    if (!vocab->load(vocab_path, &error)) {
      std::fprintf(stderr, "zavo-lexicon: %s\n", error.c_str());
      return false;
    }
    binding = lex->bind(vocab);
    // A vocabulary that can encode no word of the lexicon counts as a failure, although the file
    // itself loaded.
    if (!binding || !binding->has_words) {
      std::fprintf(stderr, "zavo-lexicon: no word of the lexicon can be encoded with %s\n", vocab_path.c_str());
      return false;
    }
  }
  out->lexicon = lex;
  out->snapshot = LexiconSnapshot::make(lex, binding);
  if (print) {
    std::printf("sources:\n");
    for (const std::string& f : files) std::printf("  %s\n", f.c_str());
    // The character count leaves out three entries of unit_texts. The size is unsigned, so the
    // test prints 0 for three or fewer instead of wrapping to a huge number.
    std::printf("entries %zu  words %zu  groups %zu  syllables %zu  characters %zu  english %zu\n",
                lex->entries.size(), lex->words.size(), lex->groups.size(), lex->syllables.size(),
                lex->unit_texts.size() > 3 ? lex->unit_texts.size() - 3 : 0, lex->english.size());
  }
  return out->snapshot != nullptr;
}

// The outer index is the start position of a span and span.end is exclusive, so [2,5) covers
// positions 2 to 4. When sources is given it must have the same three-level shape as the lattice,
// since start, span and word indexes are used on it directly. Null leaves out the kind, typo and
// cost columns.
void print_lattice(const Lattice& lattice, const std::vector<std::vector<std::vector<WordSource>>>* sources) {
  for (size_t k = 0; k < lattice.size(); ++k) {
    for (size_t s = 0; s < lattice[k].size(); ++s) {
      const LatticeSpan& span = lattice[k][s];
      std::printf("[%zu,%llu)\n", k, static_cast<unsigned long long>(span.end));
      for (size_t i = 0; i < span.words.size(); ++i) {
        const LatticeWord& w = span.words[i];
        std::printf("  %s\tweight=%lld\tscore=%.3f\ttokens=%s", w.text.c_str(), static_cast<long long>(w.weight),
                    w.score, tokens_text(w.tokens).c_str());
        if (w.literal) std::printf("\tliteral");
        if (sources) {
          const WordSource& src = (*sources)[k][s][i];
          std::printf("\tkind=%d\ttypo=%d\tcost=%g", src.kind, src.typo, src.cost);
        }
        std::printf("\n");
      }
    }
  }
}

}  // namespace

// Options are collected first and may stand before or after the command; whatever doesn't begin
// with "--" goes to rest, whose first item is the command. The load, lattice, mixed and typo
// commands work on a snapshot built by load(), while decode runs a full Engine. Exit codes are 2
// for wrong usage and 1 for a failure.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir, user, model, vocab, context;
  int span = 7, wide = 0, beam = 4;
  std::vector<std::string> words, rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances i past the value it takes, so the loop continues with the next option. It returns
    // false when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    bool ok = true;
    if (a == "--dir") ok = value(&dir);
    else if (a == "--user") ok = value(&user);
    else if (a == "--model") ok = value(&model);
    else if (a == "--vocab") ok = value(&vocab);
    else if (a == "--context") ok = value(&context);
    else if (a == "--word") ok = value(&v) && (words.push_back(v), true);
    else if (a == "--span") ok = value(&v) && parse_int(v, &span);
    else if (a == "--wide") ok = value(&v) && parse_int(v, &wide);
    else if (a == "--beam") ok = value(&v) && parse_int(v, &beam);
    else if (a.rfind("--", 0) == 0) ok = false;
    else rest.push_back(a);
    if (!ok) return usage();
  }
  if (rest.empty()) return usage();
  const std::string cmd = rest[0];

  if (cmd == "load") {
    // The directories are positional here, and a second one takes precedence over --user.
    if (rest.size() < 2 || rest.size() > 3) return usage();
    Loaded l;
    if (!load(rest[1], rest.size() > 2 ? rest[2] : user, vocab, true, &l)) return 1;
    for (const std::string& w : words) {
      std::printf("word_weight %s %d\n", w.c_str(), l.snapshot->word_weight(w));
      std::printf("homophones %s:", w.c_str());
      for (const std::string& h : l.snapshot->homophones(w, 10)) std::printf(" %s", h.c_str());
      std::printf("\n");
    }
    return 0;
  }
  // The remaining commands take exactly one text, so text with spaces has to be quoted in the
  // shell. --dir is required by all of them.
  if (rest.size() != 2 || dir.empty()) return usage();
  const std::string text = rest[1];

  if (cmd == "lattice" || cmd == "mixed" || cmd == "typo") {
    Loaded l;
    if (!load(dir, user, vocab, false, &l)) return 1;
    if (cmd == "typo") {
      uint64_t dropped = 0;
      // The call fills dropped, and the result carries both the typo readings and a lattice with a
      // parallel sources table, which print_lattice shows together.
      const TypoLattice t = l.snapshot->typo_lattice(text, span, wide, Keyboard(), TypoOptions(), &dropped);
      std::printf("typos %llu\n", static_cast<unsigned long long>(t.typo_count));
      for (const TypoSyl& s : t.typos)
        std::printf("  [%d,%d) %s typed=%c replaced=%c%s%s%s%s cost=%g\n", s.start, s.end,
                    l.lexicon->syllables[s.syllable].c_str(), s.typed, s.replaced, s.at_first ? " first" : "",
                    s.at_last ? " last" : "", s.swapped ? " swap" : "", s.certain ? " certain" : "", s.cost);
      print_lattice(t.spans, &t.sources);
      std::printf("typo_words %llu plain_words %llu base_duplicates %llu collisions %llu typo_capped %llu "
                  "plain_capped %llu budget_exhausted %llu base_empty %d dropped %llu\n",
                  (unsigned long long)t.typo_words_added, (unsigned long long)t.plain_words_added,
                  (unsigned long long)t.base_duplicates, (unsigned long long)t.typo_collisions,
                  (unsigned long long)t.typo_words_capped, (unsigned long long)t.plain_words_capped,
                  (unsigned long long)t.budget_exhausted, t.base_empty ? 1 : 0, (unsigned long long)dropped);
      return 0;
    }
    size_t dropped = 0;
    // Both variants take the same span and wide limits and report through dropped. An empty
    // lattice is stated in words and still ends with 0.
    const Lattice lat = cmd == "mixed" ? l.snapshot->mixed_lattice(text, span, wide, MixedOptions(), &dropped)
                                       : l.snapshot->lattice(text, span, wide, &dropped);
    if (lat.empty()) std::printf("no lattice\n");
    print_lattice(lat, nullptr);
    std::printf("dropped %zu\n", dropped);
    return 0;
  }

  if (cmd == "decode") {
    if (model.empty() || vocab.empty()) return usage();
    EngineConfig c;
    c.model_path = model;
    c.vocab_path = vocab;
    c.lexicon_dir = dir;
    c.user_dir = user;
    c.repack = false;
    Engine engine;
    engine.set_config(c);
    engine.set_enabled(true);
    // Waits for the lexicon snapshot, not for a ready state, with up to 60000 sleeps of at least 1
    // ms, so a minute or more. A failed engine ends the wait at once, and the test after the loop
    // covers both that case and the timeout.
    for (int i = 0; i < 60000 && !engine.lexicon_snapshot(); ++i) {
      if (engine.state() == EngineState::failed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!engine.lexicon_snapshot()) {
      std::fprintf(stderr, "zavo-lexicon: the engine has no lexicon (state %s)\n", state_name(engine.state()));
      return 1;
    }
    // The same text goes first through the plain lattice decoder and then through the typo
    // decoder, so their paths can be compared. Without --context, the context is empty.
    const LatticeResult r = engine.lattice_decode(context, text, beam, span, 60000, wide);
    std::printf("lattice: status=%s\n", r.status == ScoreStatus::ok ? "ok" : score_reason(r.status));
    for (size_t i = 0; i < r.paths.size(); ++i)
      std::printf("  %s\t%s\n", r.paths[i].c_str(), json_fixed(r.scores[i], 4).c_str());
    const TypoResult t = engine.typo_decode(context, text, beam, beam, span, 60000, TypoOptions());
    std::printf("typo: status=%s\n", t.status == ScoreStatus::ok ? "ok" : score_reason(t.status));
    for (size_t i = 0; i < t.paths.size(); ++i)
      std::printf("  %s\t%s\n", t.paths[i].c_str(), json_fixed(t.scores[i], 4).c_str());
    // An empty typo_text means there is no suggestion to print. The margins have their own flags,
    // so a missing one is left out instead of being shown as a number.
    if (!t.typo_text.empty()) {
      std::printf("suggestion: %s\tscore=%s\tpenalty=%g", t.typo_text.c_str(), json_fixed(t.typo_score, 4).c_str(),
                  t.typo_penalty);
      if (t.has_lm_margin) std::printf("\tlm_margin=%s", json_fixed(t.lm_margin, 4).c_str());
      if (t.has_target_margin) std::printf("\ttarget_margin=%s", json_fixed(t.target_margin, 4).c_str());
      std::printf("\n");
    }
    engine.shutdown();
    // Only the plain lattice decode sets the exit code; a typo decode that isn't ok shows up in
    // its printed status alone.
    return r.status == ScoreStatus::ok ? 0 : 1;
  }
  // Reached when two arguments and a directory were given but the command is unknown.
  return usage();
}
