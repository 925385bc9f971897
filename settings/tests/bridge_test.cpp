// The bridge on the build's real core: values, refusals, status, the mapping file and rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "settings/core/settings_core.h"
#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using test::writeText;
using SB = SettingsBridgeError;

// Gives each test a fresh folder and picks the core library again before the body runs. The
// library is chosen through static calls and so outlives a test; without SetUp a test could run on
// the missing or altered library that another one had chosen.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application<QCoreApplication>();
    test::useRealCore();
  }
  TempDir dir;
};

TEST_F(BridgeTest, ValuesRoundTripThroughTheCore) {
  auto fields = SettingsBridge::describeFields();
  ASSERT_FALSE(fields.empty());
  auto it = std::find_if(fields.begin(), fields.end(),
                         [](const auto& f) { return f.key == "llm_rerank/max_candidates"; });
  ASSERT_NE(it, fields.end());
  EXPECT_EQ(it->type, SettingFieldType::integer);
  EXPECT_EQ(it->min, 2);
  EXPECT_EQ(it->max, 20);

  fs::path user = dir / "new" / "Zavo";  // created on the way
  // The two changes go as one batch and carry different kinds, a number and a boolean, so that
  // both have to come back with the kind they were sent with.
  SettingsBridge::writeChanges(user, {{"llm_rerank/max_candidates", SettingValue::number(7)},
                                      {"zavo_fuzzy/nl", SettingValue::boolean(true)}});
  auto values = SettingsBridge::readValues(user);
  EXPECT_EQ(values.at("llm_rerank/max_candidates"), SettingValue::number(7));
  // 1 travels as a number, true as a bool
  EXPECT_EQ(values.at("zavo_fuzzy/nl"), SettingValue::boolean(true));
  // This key was not written above, so its presence shows that readValues also reports settings
  // the user never changed. Checking the kind alone keeps the test independent of the default's
  // value.
  EXPECT_EQ(values.at("zavo_personal/recent").kind, SettingValue::Kind::boolean);
  // A bare 1 must decode as a number. If it became a boolean, a count set to 1 would come back as
  // true.
  EXPECT_EQ(SettingValue::fromJson(nlohmann::json::parse("1")).kind, SettingValue::Kind::number);

  // an absent value returns the key to its default
  SettingsBridge::writeChanges(user, {{"llm_rerank/max_candidates", std::nullopt}});
  // The default is 10, which differs from the 7 saved before, so a removal that did nothing would
  // show here.
  EXPECT_EQ(SettingsBridge::readValues(user).at("llm_rerank/max_candidates"),
            SettingValue::number(10));
}

TEST_F(BridgeTest, RefusalsCarryTheCoresMessages) {
  // Each case is one batch with a single bad change. An empty needle is found at position 0 of any
  // text, so the two range cases, 1 and 21 against the range 2 to 20, check the kind and the
  // message count but not the wording.
  struct Case {
    std::map<std::string, std::optional<SettingValue>> changes;
    std::string needle;
  } cases[] = {
      {{{"foo", SettingValue::number(1)}}, "未知设置：foo"},
      {{{"llm_rerank/max_candidates", SettingValue::number(1)}}, ""},
      {{{"llm_rerank/max_candidates", SettingValue::number(21)}}, ""},
  };
  // 5 is neither the default 10 nor one of the refused values, so the final check can tell a kept
  // setting from one that was reset or overwritten.
  SettingsBridge::writeChanges(dir.path, {{"llm_rerank/max_candidates", SettingValue::number(5)}});
  for (const auto& c : cases) {
    try {
      SettingsBridge::writeChanges(dir.path, c.changes);
      ADD_FAILURE() << "accepted " << c.changes.begin()->first;
    } catch (const SB& e) {
      EXPECT_EQ(e.kind(), SB::Kind::validationFailed);
      EXPECT_EQ(e.messages().size(), 1u);
      EXPECT_NE(e.description().find(c.needle), std::string::npos) << e.description();
    }
  }
  // nothing of a refused batch was written
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at("llm_rerank/max_candidates"),
            SettingValue::number(5));
}

TEST_F(BridgeTest, NonFiniteNumbersAreRefusedBeforeTheCore) {
  // The saved 2 is there to be lost: the last check reads it back to show that three refused
  // writes left it alone.
  SettingsBridge::writeChanges(dir.path, {{"zavo_ai/fuzzy_penalty", SettingValue::number(2)}});
  // JSON has no form for these values, and nlohmann::json writes them as null. They therefore have
  // to be stopped while the change is being encoded, which is why the expected kind is invalidJSON
  // and not validationFailed.
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    try {
      SettingsBridge::writeChanges(dir.path, {{"zavo_ai/fuzzy_penalty", SettingValue::number(bad)}});
      ADD_FAILURE() << "accepted " << bad;
    } catch (const SB& e) {
      EXPECT_EQ(e.kind(), SB::Kind::invalidJSON);
      EXPECT_EQ(e.description(), "设置数据解析失败：无法编码 JSON");
    }
  }
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at("zavo_ai/fuzzy_penalty"),
            SettingValue::number(2));
}

TEST_F(BridgeTest, ValidationMessagesSortInCodePointOrder) {
  auto e = SB::validationFailed({{"b", "乙"}, {"a", "丙"}, {"c", "甲"}, {"d", "A"}});
  // A < 丙 U+4E19 < 乙 U+4E59 < 甲 U+7532, whatever the keys
  EXPECT_EQ(e.description(), "A；丙；乙；甲");
  // No messages give an empty text, with no separator left over.
  EXPECT_EQ(SB::validationFailed({}).description(), "");
  EXPECT_EQ(SB::coreFailed(8).description(), "设置核心调用失败（错误码 8）");
}

// The bound on a save held per lock, not per save: four saves of one process behind a stopped
// one answered after 5, 10, 12 and 12 s, the later ones saving once it was let go. Each answers
// within the bound that another program holds the settings; the stopped save is let go only
// once all have answered, or well past the time one bound takes.
TEST_F(BridgeTest, EverySaveBehindAStoppedSaveAnswersWithinTheBound) {
  constexpr auto kBound = std::chrono::seconds(5);  // the core's bound on a save
  // The open below does not create anything: with O_DIRECTORY it needs a folder that already
  // exists.
  ensureDirectory(dir.path);
  // The folder's lock, as a save stopped midway in another program holds it.
  const int stopped = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // flock ties the lock to this open of the folder, so a second open conflicts with it even inside
  // the same process. That lets one descriptor stand in for another program.
  ASSERT_EQ(::flock(stopped, LOCK_EX), 0);
  constexpr int kSaves = 4;
  // Each thread writes its own slot and the slots are read after the joins, so the strings need no
  // lock.
  std::string answers[kSaves];
  std::atomic<int> answered{0};
  std::vector<std::thread> saves;
  for (int i = 0; i < kSaves; ++i)
    saves.emplace_back([&, i] {
      try {
        // The values are 3 to 6, none of them the default 10, so a save that slipped through would
        // be visible in the last check.
        SettingsBridge::writeChanges(dir.path, {{"llm_rerank/max_candidates", SettingValue::number(3 + i)}});
        answers[i] = "saved";
      } catch (const std::exception& e) {
        answers[i] = errorDescription(e);
      }
      // Counted after the answer is stored, whether the save succeeded or threw, so the waiting
      // loop ends as soon as the last thread has its result.
      ++answered;
    });
  // This is 12.5 s. Saves that queued for one another would need up to 4 x 5 = 20 s, so the later
  // ones would still be waiting when the lock is dropped, would then save, and would answer
  // "saved" instead of the expected refusal.
  const auto until = std::chrono::steady_clock::now() + kBound * 5 / 2;
  while (answered < kSaves && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::close(stopped);
  // The threads refer to locals of this test by reference, so they must end before those go away
  // and before the answers are read.
  for (auto& t : saves) t.join();
  for (int i = 0; i < kSaves; ++i)
    EXPECT_NE(answers[i].find("另一个程序正占用设置"), std::string::npos) << "save " << i << ": " << answers[i];
  EXPECT_EQ(SettingsBridge::readValues(dir.path).at("llm_rerank/max_candidates"), SettingValue::number(10));
}

TEST_F(BridgeTest, StatusOfTheUserFolder) {
  // Sizes are in millions of bytes, rounded to one decimal with halves going up: 1250000 is 1.25
  // and becomes 1.3, 49999 is 0.049999 and becomes 0.0, while 50000 is 0.05 and becomes 0.1.
  struct SizeCase {
    long long bytes;
    double mb;
  } sizes[] = {{1234567, 1.2}, {1250000, 1.3}, {1, 0.0}, {49999, 0.0}, {50000, 0.1}};
  for (const auto& c : sizes) {
    TempDir d;
    writeText(d / "zavo.gguf", std::string(static_cast<size_t>(c.bytes), 'x'));
    auto info = SettingsBridge::inspectStatus(d.path);
    EXPECT_TRUE(info.modelExists);
    ASSERT_TRUE(info.modelSizeMB);
    EXPECT_DOUBLE_EQ(*info.modelSizeMB, c.mb) << c.bytes;
    EXPECT_FALSE(info.vocabExists);
    EXPECT_FALSE(info.modelIsSymlink);
  }
  // The flag may stand anywhere in the text, after "=" or ":", and a space may follow the colon. A
  // space before the "=" stops it from counting, as the last case shows.
  struct BreakerCase {
    const char* text;
    bool tripped;
  } breakers[] = {{"tripped=0\n", false}, {"tripped: 1\n", true}, {"x\ncount=3 tripped=1 y", true},
                  {"tripped = 1", false}};
  for (const auto& c : breakers) {
    TempDir d;
    writeText(d / "zavo_ai_breaker.txt", c.text);
    EXPECT_EQ(SettingsBridge::inspectStatus(d.path).breakerTripped, c.tripped) << c.text;
  }

  writeText(dir / "real.gguf", "abc");
  // The model is reached through a link, so the status has to report both that it exists and that
  // it is a link.
  fs::create_symlink(dir / "real.gguf", dir / "zavo.gguf");
  writeText(dir / "zavo.vocab.txt", "v");
  writeText(dir / "build" / "rime_ice.schema.yaml", "x");
  writeText(dir / "emoji_custom.txt", "a\tb\nc\td\n");
  auto info = SettingsBridge::inspectStatus(dir.path);
  EXPECT_TRUE(info.modelIsSymlink);
  EXPECT_TRUE(info.vocabExists);
  EXPECT_TRUE(info.builtAt);
  // Both lines hold a key, a tab and a candidate, hence 2.
  EXPECT_EQ(info.emojiCount, 2);
  EXPECT_EQ(info.logDir, dir / "logs");

  // model use disabled
  writeText(dir / ".zavo-models" / "selection", "disabled\n");
  // The link and the vocabulary are still on disk. The selection file alone makes the status
  // report them as absent, and the size is then unset, not zero.
  info = SettingsBridge::inspectStatus(dir.path);
  EXPECT_FALSE(info.modelExists);
  EXPECT_FALSE(info.modelIsSymlink);
  EXPECT_FALSE(info.vocabExists);
  EXPECT_FALSE(info.modelSizeMB);
  EXPECT_FALSE(fs::exists(dir / "logs"));  // nothing created
}

TEST_F(BridgeTest, MappingFileLinesAndNormalizing) {
  writeText(dir / "emoji_custom.txt",
            "# header\n"
            "no tab here\n"
            "  # c\td\n"
            "  a\tb\tc  \r\n"
            "\n"
            "k\t   \n"
            "dup\tx\u2028dup\ty\n"
            "dup\tz\n");
  // Three rows remain: the comments, the indented one included, the line without a tab, the blank
  // line and the key with blank candidates are all dropped.
  auto rows = SettingsBridge::loadEmojiEntries(dir.path);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "a");
  // The line is split at its first tab, so the second one stays inside the candidates. The outer
  // spaces and the carriage return are trimmed.
  EXPECT_EQ(rows[0].candidates, "b\tc");
  // U+2028 ends no line: the input method reads the line whole too.
  EXPECT_EQ(rows[1].key, "dup");
  EXPECT_EQ(rows[1].candidates, "x\u2028dup\ty");
  EXPECT_EQ(rows[2].candidates, "z");
  // Two rows may share a key, so it is the id that tells them apart.
  EXPECT_NE(rows[1].id, rows[2].id);

  // An unset result means the key is refused. Letters parted by spaces or apostrophes are joined
  // and lowered, "Ni Hao" to "nihao"; a key with any other character, such as "OK!", stays as
  // typed. U+2028 passes because the loader does not end a line there.
  struct KeyCase {
    const char* in;
    std::optional<std::string> out;
  } keys[] = {{"Ni Hao", "nihao"}, {"xi'an", "xian"}, {"哈 哈", "哈 哈"}, {"ab12", "ab12"},
              {"OK!", "OK!"},      {"  ", std::nullopt}, {"a\nb", std::nullopt}, {"a\tb", std::nullopt},
              {"a\vb", std::nullopt}, {"a\u2028b", "a\u2028b"}, {"#tag", "#tag"}};
  for (const auto& c : keys) EXPECT_EQ(SettingsBridge::normalizeEmojiKey(c.in), c.out) << c.in;
  // The run of three spaces shrinks to one and the newline at the end is trimmed, not refused.
  EXPECT_EQ(SettingsBridge::normalizeEmojiCandidates("😀   😄\n"), "😀 😄");
  EXPECT_EQ(SettingsBridge::normalizeEmojiCandidates("b\tc"), std::nullopt);
  EXPECT_EQ(SettingsBridge::normalizeEmojiCandidates("  "), std::nullopt);

  const std::string header = std::string(SettingsBridge::kEmojiHeader) + "\n";
  EXPECT_EQ(header,
            "# 候选映射：每行“键<Tab>候选”，候选可以是表情或任意文字，多个用空格隔开。键全是小写字母时按"
            "拼音匹配输入，否则按词匹配候选。\n");
  // Four rows go in and 3 are counted: the wholly blank one is skipped without an error. The
  // repeated key keeps both of its lines, in the order given.
  std::vector<SettingsBridge::EmojiEntry> save(4);
  save[0].key = "Ni Hao", save[0].candidates = "😀   😄";
  save[1].key = "哈 哈", save[1].candidates = "😂";
  save[2].key = " ", save[2].candidates = "";  // an empty editor row
  save[3].key = "哈 哈", save[3].candidates = "🤣";
  EXPECT_EQ(SettingsBridge::saveEmojiEntries(dir.path, save), 3);
  EXPECT_EQ(readText(dir / "emoji_custom.txt"), header + "nihao\t😀 😄\n哈 哈\t😂\n哈 哈\t🤣\n");
  EXPECT_EQ(SettingsBridge::loadEmojiEntries(dir.path).size(), 3u);

  // refused rows leave the file alone
  for (auto [k, c] : {std::pair{"a", "b\tc"}, {"k", " "}, {"", "x"}}) {
    // A row filled in on one side only, or with a tab inside, refuses the whole save, unlike the
    // wholly blank row above.
    std::vector<SettingsBridge::EmojiEntry> bad(1);
    bad[0].key = k, bad[0].candidates = c;
    try {
      SettingsBridge::saveEmojiEntries(dir.path, bad);
      ADD_FAILURE();
    } catch (const SB& e) {
      EXPECT_EQ(e.description(), "每一行都要有键和候选，且不能含 Tab 或换行");
    }
  }
  EXPECT_EQ(SettingsBridge::loadEmojiEntries(dir.path).size(), 3u);

  // Saving no rows leaves a file with just the header; it does not remove the file.
  EXPECT_EQ(SettingsBridge::saveEmojiEntries(dir.path, {}), 0);
  EXPECT_EQ(readText(dir / "emoji_custom.txt"), header);
}

TEST_F(BridgeTest, MappingFileThatIsNotUtf8IsKeptAsideBeforeASave) {
  const std::string latin1 = "caf\xE9\t\xE9\n";
  writeText(dir / "emoji_custom.txt", latin1);
  // One bad byte sequence makes the whole file load as no rows. A save from that empty list
  // replaces text the user never saw, which is why the old bytes must survive in the .bak file.
  EXPECT_TRUE(SettingsBridge::loadEmojiEntries(dir.path).empty());
  std::vector<SettingsBridge::EmojiEntry> rows(1);
  rows[0].key = "a", rows[0].candidates = "b";
  SettingsBridge::saveEmojiEntries(dir.path, rows);
  EXPECT_EQ(readText(dir / "emoji_custom.txt.bak"), latin1);
  EXPECT_EQ(SettingsBridge::loadEmojiEntries(dir.path).size(), 1u);
}

TEST_F(BridgeTest, FormulaRulesOnTheRealValidator) {
  try {
    SettingsBridge::saveFormulaYaml(dir.path, "version: 2\nfoo: 1\nbar\n");
    ADD_FAILURE();
  } catch (const SB& e) {
    // All three problems are reported at once, in line order, so a user can correct them in one
    // pass.
    EXPECT_EQ(e.description(),
              "第 1 行：不支持的规则版本（仅支持 version: 1）；第 2 行：未知顶层字段：foo；第 3 行：顶层行缺少冒号");
  }
  try {
    // 0xC3 opens a two-byte UTF-8 sequence and the text ends before the second byte.
    SettingsBridge::saveFormulaYaml(dir.path, "version: 1\n\xC3");
    ADD_FAILURE();
  } catch (const SB& e) {
    EXPECT_EQ(e.description(), "规则文件包含非法 UTF-8 字节序列");  // line 0 stands bare
  }
  EXPECT_FALSE(fs::exists(dir / "zavo_variants.yaml"));

  const std::string good = "\n\nversion: 1\nrules:\n  - id: a\n    form: 啊\n    spelling: a\n";
  auto r = SettingsBridge::saveFormulaYaml(dir.path, good);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(r.previews.size(), 1u);
  EXPECT_EQ(r.previews[0].surface, "啊");
  EXPECT_EQ(r.stats.compiled_items, 1);
  EXPECT_EQ(readText(dir / "zavo_variants.yaml"), good);  // bytes kept, blank lines too

  // blank text removes the file; with no file nothing is created
  EXPECT_TRUE(SettingsBridge::saveFormulaYaml(dir.path, "  \n\n").ok);
  EXPECT_FALSE(fs::exists(dir / "zavo_variants.yaml"));
  SettingsBridge::saveFormulaYaml(dir.path, "\n");
  EXPECT_FALSE(fs::exists(dir / "zavo_variants.yaml"));
}

TEST(BridgeCore, LoadsOnlyATrustedFileAndReportsWhy) {
  test::application<QCoreApplication>();
  TempDir d;
  fs::copy_file(ZAVO_TEST_CORE, d / "libzavo_input_core.so");
  // The permission is added to a copy, so the built library that the other tests load keeps its
  // own mode.
  fs::permissions(d / "libzavo_input_core.so", fs::perms::others_write, fs::perm_options::add);
  // Choosing the library reports nothing here; the refusal surfaces at the first bridge call,
  // inside the try below.
  SettingsCore::useLibrary(d / "libzavo_input_core.so");
  try {
    SettingsBridge::describeFields();
    ADD_FAILURE();
  } catch (const SB& e) {
    EXPECT_EQ(e.kind(), SB::Kind::coreUnavailable);
    EXPECT_NE(e.description().find("writable by others"), std::string::npos) << e.description();
  }
  SettingsCore::useLibrary(d / "missing.so");
  try {
    SettingsBridge::readValues(d.path);
    ADD_FAILURE();
  } catch (const SB& e) {
    EXPECT_NE(e.description().find("无法加载输入法核心："), std::string::npos);
  }
  // a library without the settings entries fails with the binder's message
  std::string error;
  SettingsCore::useLibrary(fs::path(ZAVO_FIXTURE_CORE).parent_path() / "nothing.so");
  // At this level a failed load is a null pointer plus a text, where the bridge calls above throw.
  EXPECT_EQ(SettingsCore::get(&error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zavo::settings
