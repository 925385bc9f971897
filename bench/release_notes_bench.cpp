// Release notes parsed as the update sheet parses them, for hostile bodies of 25k to 100k
// repetitions: four times the body takes about four times as long (the fit reads N or N lg N,
// never N^2), and the blocks stay within the labels the view draws ("labels").
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "settings/update/views/release_notes.h"
#include "settings/update/views/release_notes_view.h"
#include "settings/update/views/tests/release_notes_labels.h"

namespace {

namespace notes = zavo::settings::ReleaseNotes;

using zavo::settings::ReleaseNotes::test_support::labels;
using zavo::settings::ReleaseNotes::test_support::repeat;

void run(benchmark::State& state, const std::string& piece, const std::string& before = "",
         const std::string& after = "") {
  const std::string body = before + repeat(piece, size_t(state.range(0))) + after;
  size_t drawn = 0;
  for (auto _ : state) {
    const auto blocks = notes::blocks(body);
    for (const auto& b : blocks) benchmark::DoNotOptimize(notes::inlineText(b.text));
    drawn = labels(blocks);
  }
  state.SetComplexityN(state.range(0));
  state.counters["labels"] = double(drawn);
}

void BM_UnclosedComments(benchmark::State& state) { run(state, "<!--"); }
void BM_UnclosedImages(benchmark::State& state) { run(state, "!["); }
void BM_HyphenatedImageTag(benchmark::State& state) { run(state, "a-", "<img ", ">"); }
void BM_ListItems(benchmark::State& state) { run(state, "- item\n"); }

// Ordinary text at length, parsed, built into the view and laid out at the sheet's width: one
// paragraph of N lines of 20 words (30,000 lines are 3 MB). The text drawn is capped, so the
// time levels off instead of growing with the body.
void BM_LongParagraphShown(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "release-notes-bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  const std::string body = repeat(repeat("word ", 19) + "word\n", size_t(state.range(0)));
  for (auto _ : state) {
    zavo::settings::ReleaseNotesView view(notes::blocks(body));
    view.resize(480, view.heightForWidth(480));
    benchmark::DoNotOptimize(view.sizeHint());
  }
  state.counters["characters"] = double(zavo::settings::ReleaseNotes::test_support::characters(notes::blocks(body)).total);
}

// Alt texts as a hostile release writes them, parsed, built into the view and laid out: a
// picture's alt becomes a label (a paragraph where the host is not allowed, a caption where the
// picture fails), capped like any other text. Arg 0: one alt of 3 MB; arg 1: 400 alts of 20,000
// characters.
void BM_AltTextsShown(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "release-notes-bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  const std::string body =
      state.range(0) == 0
          ? "<img src=\"https://elsewhere.example/a.png\" alt=\"" + repeat("alt ", 3 << 18) + "\">"
          : repeat("<img src=\"https://elsewhere.example/a.png\" alt=\"" + repeat("x", 20000) + "\">\n", 400);
  for (auto _ : state) {
    zavo::settings::ReleaseNotesView view(notes::blocks(body));
    view.resize(480, view.heightForWidth(480));
    benchmark::DoNotOptimize(view.sizeHint());
  }
  state.counters["characters"] = double(zavo::settings::ReleaseNotes::test_support::characters(notes::blocks(body)).total);
}

}  // namespace

BENCHMARK(BM_AltTextsShown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedComments)->RangeMultiplier(2)->Range(25000, 100000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedImages)->RangeMultiplier(2)->Range(25000, 100000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HyphenatedImageTag)->RangeMultiplier(2)->Range(25000, 100000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListItems)->RangeMultiplier(2)->Range(25000, 100000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongParagraphShown)->Arg(1000)->Arg(16000)->Arg(30000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
