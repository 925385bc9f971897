// The model checks: the single-model library on an older installation's files, the joint
// library's catalog choices and default pair, and the star field of the model page.
#include <QUuid>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/ui/layer.h"
#include "settings/models/lumeric_store.h"
#include "settings/models/model_library.h"
#include "settings/models/star_backdrop.h"
#include "settings/selfcheck/model_checks.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;
using models::CatalogModel;
using models::LumericActivationPlan;
using models::LumericCombination;
using models::ModelLibrary;
using Kind = models::Failure::Kind;

namespace {

// Runs the model, joint-library and star checks on real objects and throws CheckFailure at the
// first result that differs. The model check builds one scratch tree and walks it through numbered
// steps that each start from the state the step before left on disk or in the selection, so their
// order matters. The choices check works on a table of callables, which can be bound to a live
// store or to a substitute, and collects its later results in one flag before reporting. The star
// check lays the same field out twice and compares the layers.
std::string uuidText(bool upper) {
  const QString s = QUuid::createUuid().toString(QUuid::WithoutBraces);
  return (upper ? s.toUpper() : s).toStdString();
}

void writePlain(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushed before the test because the stream buffers: a write that fails in the destructor would
  // go unreported.
  out.flush();
  if (!out) throw FileError("cannot write " + path.string());
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Without this test a file that cannot be opened would read as empty text and show up later as a
  // content mismatch.
  if (!in) throw FileError("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An absent file and an empty one both count as not present, since a size that cannot be had
// becomes 0.
bool present(const fs::path& p) { return ModelLibrary::Files::fileSize(p).value_or(0) >= 1; }

[[noreturn]] void fail(const std::string& message) { throw CheckFailure("ZavoSettings", message); }

// Runs `step`, which must raise the library failure `kind`; another error passes on.
template <class Step>
void expectFailure(Kind kind, const std::string& otherwise, Step step) {
  // The failure for a step that raises nothing is thrown after the try block, out of reach of the
  // handler. The handler takes models::Failure alone, and its bare rethrow keeps the original
  // error when the kind is another one.
  try {
    step();
  } catch (const models::Failure& f) {
    if (f.kind() == kind) return;
    throw;
  }
  fail(otherwise);
}

// The core's answer whether the joint-inference choice uses a file; "in use" when it cannot say.
ModelLibrary::References coreReferences(const fs::path& userDataDir) {
  // Looked up once and captured by value, so the returned function stays usable after this call
  // has ended.
  auto core = models::LumericCore::fromSettingsCore();
  return [core, userDataDir](const fs::path& file) {
    if (!core || !core->references) return true;
    return core->references(userDataDir.c_str(), file.c_str()) != 0;
  };
}

}  // namespace

void checkModelLibrary(const fs::path& work) {
  // 1
  const fs::path dir = work / ("model-check-" + uuidText(true));
  fs::create_directories(dir);
  // A local object, so the folder is also cleaned up when a later step throws.
  RemovedAtEnd cleanup{dir};
  // 2
  const std::vector<CatalogModel> catalog = ModelLibrary::loadCatalog(models::catalogResourcePath());
  // Has to come before front(), which is undefined on an empty vector.
  if (catalog.empty()) fail("model catalog is empty");
  const CatalogModel first = catalog.front();
  // Id "abc" with revision "r2" gives "abc-r2". The text serves both as the folder name below and
  // as the selection's name, and the folder must be the one the library looks in for `first`.
  const std::string managed = first.id + "-" + first.revision;
  // 3
  const fs::path zavo = dir / "Zavo", rime = dir / "Rime";
  fs::create_directories(zavo);
  fs::create_directories(rime);
  // The two contents differ, so a swap of weights and vocabulary would show in the comparison of
  // step 12.
  const std::string weights = "GGUF", vocab = "\xE8\xAF\x8D\n";
  writePlain(rime / "zavo.gguf", weights);
  writePlain(rime / "zavo.vocab.txt", vocab);
  // The real files lie outside the library's folder and just the links inside it, so step 12 can
  // tell whether something wrote or deleted through a link.
  fs::create_symlink(rime / "zavo.gguf", zavo / "zavo.gguf");
  fs::create_symlink(rime / "zavo.vocab.txt", zavo / "zavo.vocab.txt");
  const ModelLibrary library(zavo, std::nullopt, coreReferences(zavo));
  using Selection = ModelLibrary::Selection;
  // Looks at the disk on each call and follows the links, so a lost link and a lost target both
  // make it false.
  auto legacyPresent = [&] { return present(zavo / "zavo.gguf") && present(zavo / "zavo.vocab.txt"); };

  // 4-5
  if (library.selection() != Selection::legacy() || !legacyPresent())
    fail("legacy model pair not detected");
  if (!SettingsBridge::inspectStatus(zavo).modelIsSymlink) fail("legacy link not detected");

  // 6-7: half a managed model
  const fs::path folder = library.libraryDir() / managed;
  fs::create_directories(folder);
  // The vocabulary is held back on purpose: weights alone must make select() raise `missing`.
  writePlain(folder / "zavo.gguf", weights);
  expectFailure(Kind::missing, "partial model replaced the current pair",
                [&] { library.select(Selection::managed(managed)); });
  // Raising the error is not enough; a library that stored the choice before looking for both
  // files would pass the line above and be caught here.
  if (library.selection() != Selection::legacy()) fail("failed switch changed the selection");

  // 8
  writePlain(folder / "zavo.vocab.txt", vocab);
  library.select(Selection::managed(managed));
  const auto status = SettingsBridge::inspectStatus(zavo);
  const auto selected = library.selectedFiles();
  // Both paths are compared, so managed weights paired with the old linked vocabulary do not pass.
  if (!selected || selected->weights != folder / "zavo.gguf" || selected->vocab != folder / "zavo.vocab.txt")
    fail("managed model and vocabulary did not resolve together");
  // modelIsSymlink was true for the linked pair and must now be false, which shows that the
  // diagnostics follow the selection and not a fixed path.
  if (!status.modelExists || !status.vocabExists || status.modelIsSymlink)
    fail("diagnostics missed the selected pair");

  // 9-11
  expectFailure(Kind::inUse, "current model was deleted", [&] { library.remove(first); });
  // Disabling is what releases the model: the same remove() call that was refused as in use has to
  // succeed afterwards.
  library.select(Selection::disabled());
  if (library.selectedFiles() || SettingsBridge::inspectStatus(zavo).modelExists)
    fail("disabled model still visible as selected");
  library.remove(first);
  if (library.containsFiles(first)) fail("inactive model was not removed");

  // 12: the legacy files came through untouched
  library.select(Selection::legacy());
  // Read at their real place and not through the links, to compare the bytes themselves.
  const std::string weightsNow = readAll(rime / "zavo.gguf"), vocabNow = readAll(rime / "zavo.vocab.txt");
  if (!legacyPresent() || weightsNow != weights || vocabNow != vocab)
    fail("model management modified the legacy files");

  // 13-16: the grammar model
  writePlain(library.grammarFile(), "grammar");
  // Nothing has switched the grammar on yet; the file's being there must be enough.
  if (!library.grammarEnabled()) fail("existing grammar model was not recognized");
  library.setGrammarEnabled(false);
  // The switch and the file are separate: turning it off must leave the file, or turning it on
  // again would have nothing to use.
  if (library.grammarEnabled() || !fs::exists(library.grammarFile()))
    fail("disabling grammar removed the model file");
  library.setGrammarEnabled(true);
  if (!library.grammarEnabled()) fail("grammar model could not be enabled again");
  library.removeGrammar();
  if (ModelLibrary::Files::fileSize(library.grammarFile()) || library.grammarEnabled())
    fail("grammar model was not removed");

  // 17-18: importing a picked file
  const std::string zeros(1048576, '\0');
  writePlain(dir / "picked.gram", zeros);
  library.importGrammar(dir / "picked.gram");
  // The copy is judged by its size of 1048576 bytes, and the picked file must still exist, so a
  // move would fail.
  if (ModelLibrary::Files::fileSize(library.grammarFile()) != 1048576 || !fs::exists(dir / "picked.gram"))
    fail("picked grammar file was not copied");
  // Same bytes under another extension, which leaves the name as the one difference that can cause
  // the refusal.
  writePlain(dir / "picked.txt", zeros);
  expectFailure(Kind::grammarFile, "a non-.gram file was accepted as the grammar model",
                [&] { library.importGrammar(dir / "picked.txt"); });
}

// The callables hold a reference to the store, so the table must not be used after the store is
// gone. The getters return copies, so a value read earlier does not change with the store.
LumericChoices LumericChoices::of(models::LumericStore& store) {
  LumericChoices c;
  c.models = [&store] { return store.models; };
  c.presetCount = [&store] { return store.presets.size(); };
  c.combination = [&store] { return store.combination(); };
  c.currentPreset = [&store]() -> std::optional<std::string> {
    if (auto p = store.currentPreset()) return p->id;
    return std::nullopt;
  };
  c.missingModels = [&store](const LumericCombination& k) { return store.missingModels(k); };
  c.plan = [&store](const LumericCombination& k) { return store.plan(k); };
  c.apply = [&store](const LumericCombination& k) { store.apply(k); };
  c.awaiting = [&store] { return store.awaitingDownload; };
  c.setAwaiting = [&store](std::optional<LumericCombination> k) { store.awaitingDownload = std::move(k); };
  c.downloadFinished = [&store](const LumericCombination& k, bool ok) { store.downloadFinished(k, ok); };
  c.error = [&store] { return store.error; };
  return c;
}

void checkLumericChoices(const LumericChoices& store, const std::vector<CatalogModel>& catalog,
                         const fs::path& scratch) {
  auto differ = [] {
    throw CheckFailure("ZavoSettingsSelfCheck",
                       "Lumeric catalog choices, default pair or model deduplication differ");
  };
  // 3: library models with a catalog model's digests
  const auto listed = store.models();
  std::set<std::string> choices;
  // Both digests must agree for a match, and the break ends the search at the first one.
  for (const auto& m : listed)
    for (const auto& c : catalog)
      if (c.sha256 == m.sha256 && c.vocab_sha256 == m.vocab_sha256) {
        choices.insert(m.id);
        break;
      }
  if (choices != std::set<std::string>{"vantor", "quillet"}) differ();
  // 4-8
  const auto pair = store.combination();
  // The test for a missing pair must precede the lines that dereference it.
  if (listed.size() != 7 || store.presetCount() != 5 || !pair) differ();
  if (store.currentPreset() != "general") differ();
  // The tolerance lets 0.404 pass for 0.4 but not 0.41.
  if (pair->a != "quillet" || pair->b != "orvane" || std::fabs(pair->weightA - 0.4) > 0.005) differ();
  std::vector<std::string> missing;
  for (const auto& m : store.missingModels(*pair)) missing.push_back(m.id);
  // Vectors compare in order, so the pair's first model has to be listed first.
  if (missing != std::vector<std::string>{"quillet", "orvane"}) differ();
  if (fs::exists(scratch)) differ();

  // 10: asking twice gives the same download
  const LumericActivationPlan download{LumericActivationPlan::Kind::download, {"quillet", "orvane"}};
  // From here on results gather in `ok` instead of throwing, so the remaining steps still run. A
  // ready plan is a failure too, because both models were just found missing.
  bool ok = store.plan(*pair) == download;
  const LumericActivationPlan again = store.plan(*pair);
  if (again.kind == LumericActivationPlan::Kind::ready) {
    store.apply(*pair);
    ok = false;
  } else if (again != download) {
    ok = false;
  }
  // 11: a download finished for another weight leaves the awaited pair alone
  store.setAwaiting(*pair);
  // Same two models but weight 0.7 where about 0.4 is awaited: a store that compared the ids alone
  // would take this for the awaited download.
  store.downloadFinished({pair->a, pair->b, 0.7}, true);
  const auto awaited = store.awaiting();
  ok = ok && awaited && awaited->a == pair->a && awaited->b == pair->b && awaited->weightA == pair->weightA;
  // 12-13: unconfirmed, then failed
  store.setAwaiting(std::nullopt);
  // Success with nothing awaited must write no choice; the failure that follows must clear the
  // awaited pair without leaving an error.
  store.downloadFinished(*pair, true);
  store.setAwaiting(*pair);
  store.downloadFinished(*pair, false);
  // 14
  if (!ok || store.awaiting() || store.error() || fs::exists(scratch))
    throw CheckFailure("ZavoSettingsSelfCheck", "Lumeric combination wrote a stale or unconfirmed choice");
}

void checkLumericChoices(const fs::path& work) {
  // Just a path: the folder is not created here, because its existence is what the check takes as
  // proof of an unwanted write.
  const fs::path scratch = work / ("lumeric-choices-" + uuidText(false));
  models::LumericStore store(scratch, models::lumericResourcePath().string());
  store.refresh();
  const auto catalog = ModelLibrary::loadCatalog(models::catalogResourcePath());
  checkLumericChoices(LumericChoices::of(store), catalog, scratch);
}

void checkStarLayers() {
  auto fail = [] { throw CheckFailure("ZavoSettings", "星图动画、主题更新或缩放异常"); };
  models::StarField field;
  field.layout(180, 180, ui::currentMediaTime());
  // A copy, unlike `after` below, so it still lists the four old stars once the second layout has
  // changed the field.
  const auto before = field.root().sublayers();
  if (before.size() != 4) fail();
  for (const auto& star : before) {
    const ui::Animation* pulse = star->animation("pulse");
    const ui::Animation* jump = star->animation("jump");
    // Null is ruled out first, then both animations must begin at exactly the same time.
    if (!pulse || !jump || pulse->duration != 1.6 || jump->points.size() != 25 ||
        jump->beginTime != pulse->beginTime || jump->duration != 80)
      fail();
  }
  // Set before the layout, so one pass has to handle the new theme and the new size together.
  field.dark = true;
  field.layout(90, 90, ui::currentMediaTime());
  const auto& after = field.root().sublayers();
  if (after.size() != 1) fail();
  const auto& kept = after.front();
  bool reused = false;
  // Compares identity and not looks: the remaining star must be one of the old layers, not a fresh
  // one.
  for (const auto& star : before) reused = reused || star == kept;
  if (!reused || !kept->backgroundColor || std::fabs(kept->backgroundColor->a - 0.28) > 0.001) fail();
}

}  // namespace zavo::settings::selfcheck
