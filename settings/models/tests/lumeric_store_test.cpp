/*
 * Checks the store behind the model settings against a scripted core and, in the last test,
 * against the real one. The store reads a library and a selection as JSON strings from the core
 * and turns them into a combination, a preset match, an activation plan and a status line. Edits
 * go back as partial JSON writes, which the fake merges into its selection so that later reads
 * return them. The fake also counts the strings it hands out and gets back, which lets tests prove
 * that the store releases them.
 */
#include "settings/models/lumeric_store.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

// Allocated with malloc through strdup, to match the std::free in `freeString`.
char* dup(const std::string& s) { return strdup(s.c_str()); }

// A core whose documents the test sets and which records what the store writes.
struct Fake {
  json library = {{"dir", "/u/lumeric"}, {"models", json::array()}, {"presets", json::array()}};
  json selection = {{"enabled", false}, {"id_a", ""},    {"id_b", ""},      {"weight_a", 0.5},
                    {"model_a", ""},    {"model_b", ""}, {"mode", "fused"}, {"id_single", ""},
                    {"model_single", ""}};
  std::vector<json> writes;
  int32_t writeStatus = 0;
  // Left empty, a refused write hands out no string at all, which is a different case for the
  // store than an unreadable one.
  std::string writeError;
  // Both counters must be equal once the store is done; a difference means a core string was
  // leaked or freed twice.
  int handedOut = 0, frees = 0;
  std::string lastModelsDir;

  // The closures capture this object, so it has to stay in place and outlive each store that uses
  // the core.
  LumericCore core() {
    LumericCore c;
    c.library = [this](const char*, const char*, const char* m, char** out) {
      lastModelsDir = m;
      ++handedOut;
      *out = dup(library.dump());
      return 0;
    };
    c.read = [this](const char*, const char*, const char*, char** out) {
      ++handedOut;
      *out = dup(selection.dump());
      return 0;
    };
    c.write = [this](const char*, const char*, const char*, const char* payload, char** out) {
      // Recorded before the status is looked at, so refused writes show up in `writes` too.
      writes.push_back(json::parse(payload));
      if (writeStatus == 0) {
        // Only the keys present in the payload are replaced, as a partial write leaves the rest of
        // the selection alone.
        for (auto& [k, v] : writes.back().items()) selection[k] = v;
      } else if (!writeError.empty()) {
        ++handedOut;
        *out = dup(writeError);
      }
      return writeStatus;
    };
    c.remove = [](const char*, const char*, const char*, const char*, char**) { return 0; };
    c.references = [](const char*, const char*) { return 0; };
    c.freeString = [this](char* s) {
      ++frees;
      std::free(s);
    };
    return c;
  }
};

json model(const std::string& id, bool available) {
  return {{"id", id},          {"title", "Zavo-Lumeric-" + id}, {"note", ""}, {"role", "expert"},
          {"available", available}, {"owned", true}, {"file", id + ".gguf"}, {"vocab", id + ".txt"},
          {"repo", std::string(kHubAccount) + "/r"}, {"revision", std::string(40, '1')},
          {"sha256", std::string(64, '2')}, {"size", 100}, {"vocab_remote", "v.txt"},
          {"vocab_sha256", std::string(64, '3')}, {"vocab_size", 10}};
}

// The member order matters: `store` is initialised from `dir` and `fake`, and is destroyed before
// them.
struct StoreTest : ::testing::Test {
  void SetUp() override { test::application<QCoreApplication>(); }
  test::TempDir dir;
  Fake fake;
  LumericStore store{dir.path, "", fake.core()};
};

TEST_F(StoreTest, CombinationAndPreset) {
  fake.library["presets"] = {{{"id", "first"}, {"name", "n"}, {"title", "t"}, {"a", "A"}, {"b", "B"}, {"weight_a", 0.4}},
                             {{"id", "general"}, {"name", "n"}, {"title", "t"}, {"a", "P"}, {"b", "Q"}, {"weight_a", 0.7}}};
  // The same id in both slots is no usable combination, so the store falls back to a preset. It
  // takes the one called "general" although it is second in the list, and uses its weight 0.7
  // instead of the selection's 0.5.
  fake.selection["id_a"] = "X";
  fake.selection["id_b"] = "X";
  store.refresh();
  EXPECT_EQ(fake.lastModelsDir, (dir.path / ".zavo-models/").string());
  ASSERT_TRUE(store.combination());
  EXPECT_EQ(*store.combination(), (LumericCombination{"P", "Q", 0.7}));
  store.idA = "P";
  store.idB = "Q";
  // The preset's weight is 0.7 and the tolerance 0.005: 0.704 is 0.004 away and matches, 0.706 is
  // 0.006 away and does not.
  for (auto [w, match] : {std::pair{0.704, true}, {0.706, false}}) {
    store.weightA = w;
    EXPECT_EQ(store.currentPreset().has_value(), match) << w;
  }
  // Without "general", the first preset in the list is the fallback; without presets there is
  // none.
  store.presets.erase(store.presets.begin() + 1);
  store.idB = "";
  EXPECT_EQ(store.combination()->a, "A");
  store.presets.clear();
  EXPECT_FALSE(store.combination());
  EXPECT_EQ(fake.frees, fake.handedOut);
}

// A commit clamps to 0..1 and rounds to two decimals with halves going up, so 0.125 becomes 0.13.
// NaN is written as 0, since JSON has no way to hold it. The store keeps the rounded value as
// well, not the raw one.
TEST_F(StoreTest, CommitWeightRoundsAndPollKeepsDraggedWeight) {
  struct Case {
    double in, out;
  } cases[] = {{0.456, 0.46}, {-0.2, 0}, {1.004, 1}, {0.125, 0.13}, {std::nan(""), 0}};
  for (auto c : cases) {
    store.weightA = c.in;
    store.commitWeight();
    EXPECT_DOUBLE_EQ(fake.writes.back()["weight_a"].get<double>(), c.out) << c.in;
    EXPECT_DOUBLE_EQ(store.weightA, c.out);
  }
  // A weight set this way is not committed yet, so an ordinary poll must not overwrite it in
  // mid-drag. The forced refresh drops it and reads the selection again, where the NaN case above
  // left 0.
  store.setWeightA(0.9);
  store.refreshStatus(false);
  EXPECT_DOUBLE_EQ(store.weightA, 0.9);
  store.refreshStatus(true);
  EXPECT_DOUBLE_EQ(store.weightA, 0);
}

TEST_F(StoreTest, RefusalsJoinedSorted) {
  fake.writeStatus = 6;
  // The refusal is an object of field names and messages. nlohmann's json keeps keys sorted, so
  // id_a comes first although weight_a is written first here.
  fake.writeError = json{{"weight_a", "需要 0 到 1 之间的数"}, {"id_a", "模型库里没有这个模型"}}.dump();
  store.disable();
  ASSERT_TRUE(store.error);
  EXPECT_EQ(*store.error, "模型库里没有这个模型，需要 0 到 1 之间的数");
  // No text, a value that is not an object and a message that is not a string all lead to the same
  // general message.
  for (std::string text : {std::string(), std::string("[1]"), std::string("{\"a\":1}")}) {
    fake.writeError = text;
    store.disable();
    EXPECT_EQ(store.error.value_or(""), "保存失败") << text;
  }
  fake.writeStatus = 0;
  store.disable();
  EXPECT_FALSE(store.error);
  EXPECT_EQ(fake.frees, fake.handedOut);
}

TEST_F(StoreTest, ApplyOmitsUnlistedUnchangedIds) {
  fake.library["models"] = {model("b", true)};
  // The selection points at a model the library does not list. Sending that id back unchanged
  // could get the whole write refused, so `apply` is expected to leave it out and send only "b".
  fake.selection["id_a"] = "gone";
  store.refresh();
  // The recorder has to exist before `apply`, or the notification would be sent with nobody
  // listening.
  test::BusRecorder bus({SettingsBridge::settingsChangedNotification});
  // Applying a combination by hand ends the wait for a download.
  store.awaitingDownload = LumericCombination{"gone", "b", 0.3};
  store.apply({"gone", "b", 0.3});
  EXPECT_FALSE(store.awaitingDownload);
  EXPECT_EQ(fake.writes.back().dump(), R"({"enabled":true,"id_b":"b","mode":"fused","weight_a":0.3})");
  EXPECT_EQ(bus.wait(1).size(), 1u);
  EXPECT_EQ(store.idB, "b");
  EXPECT_TRUE(store.isQuarne());
}

TEST_F(StoreTest, PlanMissingAndDownloadFinished) {
  json bad = model("bad", false);
  bad["revision"] = "HEAD";
  fake.library["models"] = {model("a", true), model("m", false), bad};
  store.refresh();
  using K = LumericActivationPlan::Kind;
  // An id the library does not list does not count as missing, so it does not block activation.
  EXPECT_EQ(store.plan({"a", "zzz", 0.5}).kind, K::ready);
  // One model that cannot be fetched makes the whole plan unavailable, even though the other could
  // be downloaded.
  EXPECT_EQ(store.plan({"m", "bad", 0.5}).kind, K::unavailable);
  EXPECT_EQ(store.plan({"m", "a", 0.5}), (LumericActivationPlan{K::download, {"m"}}));

  store.awaitingDownload = LumericCombination{"m", "a", 0.5};
  // The finished combination is compared exactly, without the tolerance used for presets: a weight
  // off by 0.0000001 belongs to another request, so the wait goes on.
  store.downloadFinished({"m", "a", 0.5000001}, true);
  EXPECT_TRUE(store.awaitingDownload);
  EXPECT_TRUE(fake.writes.empty());
  // A failed download ends the wait but activates nothing.
  store.downloadFinished({"m", "a", 0.5}, false);
  EXPECT_FALSE(store.awaitingDownload);
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(store.shortTitle("M"), "m");
  EXPECT_EQ(store.shortTitle("nope"), "nope");
}

// Each row patches an enabled, fused selection of /a and /b at weight 0.5. "Ready" counts only if
// the loaded models are the ones selected. /a alone is complete when the weight is 0, because one
// model then has no part in the result, but not at 0.5. A failure without an error text shows the
// waiting line.
TEST_F(StoreTest, StatusTable) {
  struct Case {
    const char* name;
    json patch;
    json status;  // null: none
    const char* text;
    bool ok;
  } cases[] = {
      {"off", {{"enabled", false}}, {{"state", "ready"}}, "", false},
      {"no status", {}, nullptr, "等待输入法加载，打字时生效", false},
      {"failed", {}, {{"state", "failed"}, {"error", "坏了"}}, "加载失败：坏了", false},
      {"failed quietly", {}, {{"state", "failed"}}, "等待输入法加载，打字时生效", false},
      {"loading", {}, {{"state", "loading"}}, "正在加载", false},
      {"idle", {}, {{"state", "idle"}}, "等待输入法加载，打字时生效", false},
      {"two", {}, {{"state", "ready"}, {"loaded", {{"mode", "fused"}, {"model", "/a"}, {"model_b", "/b"}}}},
       "已加载两个模型", true},
      {"zero weight", {{"weight_a", 0.0}}, {{"state", "ready"}, {"loaded", {{"mode", "single"}, {"model", "/a"}}}},
       "已加载 1 个模型，权重为 0% 的模型不参与计算", true},
      {"single other", {{"mode", "single"}}, {{"state", "ready"}, {"loaded", {{"mode", "single"}, {"model", "/x"}}}},
       "等待输入法加载，打字时生效", false},
      {"single", {{"mode", "single"}}, {{"state", "ready"}, {"loaded", {{"mode", "single"}, {"model", "/s"}}}},
       "已加载", true},
      {"fused half", {}, {{"state", "ready"}, {"loaded", {{"mode", "single"}, {"model", "/a"}}}},
       "等待输入法加载，打字时生效", false},
  };
  for (const auto& c : cases) {
    json sel = {{"enabled", true},  {"id_a", "a"},  {"id_b", "b"},      {"weight_a", 0.5},
                {"model_a", "/a"},  {"model_b", "/b"}, {"mode", "fused"}, {"id_single", "s"},
                {"model_single", "/s"}};
    for (auto& [k, v] : c.patch.items()) sel[k] = v;
    // For null the key is left out entirely, which is how a selection without any status looks.
    if (!c.status.is_null()) sel["status"] = c.status;
    fake.selection = sel;
    store.refreshStatus(true);
    EXPECT_EQ(store.statusText, c.text) << c.name;
    EXPECT_EQ(store.statusOK, c.ok) << c.name;
  }
  // An undecodable selection changes nothing, not even the status line.
  fake.selection.erase("model_single");
  store.refreshStatus(true);
  EXPECT_EQ(store.statusText, "等待输入法加载，打字时生效");
}

TEST_F(StoreTest, RevealCreatesOnlyInsideTheUserFolder) {
  std::vector<fs::path> opened;
  // Replaces the real opening of a folder, so the test records paths and starts no file manager.
  store.openFolder = [&](const fs::path& p) { opened.push_back(p); };
  test::TempDir outside;
  store.libraryDir = (outside.path / "made/by/core").string();
  store.revealLibrary();
  EXPECT_FALSE(fs::exists(outside.path / "made"));
  EXPECT_TRUE(opened.empty());
  // The ".." stays inside the user folder once resolved, so this path is accepted and created.
  store.libraryDir = (dir.path / "lumeric/../lumeric").string();
  store.revealLibrary();
  EXPECT_TRUE(fs::is_directory(dir.path / "lumeric"));
  ASSERT_EQ(opened.size(), 1u);
}

TEST_F(StoreTest, PollRunsOnlyWhileWatching) {
  int cleanups = 0;
  store.cleanupHook = [&] { ++cleanups; };
  store.startWatching();
  // The clean-up runs as soon as watching starts, not at the first tick of the poll.
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(store.watching());
  store.stopWatching();
  EXPECT_FALSE(store.watching());
}

// The real core's documents decode and its refusals reach the store.
TEST(LumericStoreRealCore, DocumentsAndWrites) {
  test::application<QCoreApplication>();
  test::useRealCore();
  test::TempDir dir;
  auto core = LumericCore::fromSettingsCore();
  // The real core may not be available to the process; going on without it would call empty
  // functions.
  ASSERT_TRUE(core);
  test::writeText(dir / "lumeric/library.json",
                  R"({"models":[{"id":"a","title":"Zavo-Lumeric-Alpha","note":"快","file":"a.gguf","vocab":"a.txt"},)"
                  R"({"id":"b","title":"Beta","file":"b.gguf","vocab":"b.txt"},)"
                  R"({"id":"big","title":"Big","file":"big.gguf","vocab":"big.txt","size":10000000000}],)"
                  R"("presets":[{"id":"general","name":"均衡","title":"均衡","a":"a","b":"b","weight_a":0.7}]})");
  // Only a and b get files on disk, so the third model is listed but not available.
  for (const char* name : {"a", "b"}) {
    test::writeText(dir / "lumeric" / (std::string(name) + ".gguf"), "GGUF" + std::string(60, 'x'));
    test::writeText(dir / "lumeric" / (std::string(name) + ".txt"), "vocab");
  }
  LumericStore store(dir.path, "", core);
  store.refresh();
  ASSERT_EQ(store.models.size(), 3u);
  // The size does not fit into 32 bits, so this fails if it is narrowed anywhere on the way.
  EXPECT_EQ(store.models[2].size, 10000000000LL);
  EXPECT_TRUE(store.models[0].available);
  EXPECT_FALSE(store.models[2].available);
  EXPECT_EQ(store.models[0].pickerTitle(), "Alpha（快）");
  ASSERT_EQ(store.presets.size(), 1u);
  EXPECT_EQ(*store.combination(), (LumericCombination{"a", "b", 0.7}));
  EXPECT_FALSE(store.enabled);

  store.apply({"a", "b", 0.7});
  // The streamed part is evaluated only when the check fails, so the empty optional is not
  // dereferenced on success.
  EXPECT_FALSE(store.error) << *store.error;
  EXPECT_TRUE(store.isQuarne());
  EXPECT_EQ(store.idA, "a");
  EXPECT_EQ(store.statusText, "等待输入法加载，打字时生效");
  store.weightA = 0.456;
  store.commitWeight();
  EXPECT_DOUBLE_EQ(store.weightA, 0.46);

  store.useSingle("nope");
  ASSERT_TRUE(store.error);
  EXPECT_FALSE(store.error->empty());
  // The refused switch to a single model left the saved selection as it was, so a.gguf still
  // counts as used.
  EXPECT_FALSE(store.references(dir / "lumeric/zz.gguf"));
  EXPECT_TRUE(store.references(dir / "lumeric/a.gguf"));
  store.remove(store.models[0]);
  ASSERT_TRUE(store.error);
}

}  // namespace
}  // namespace zavo::settings::models
