/*
 * Drives the core and session handles against a fake core library, whose answers and object counts
 * are steered through hooks looked up in that same library. The fixture creates one core in a
 * temporary folder; a test then plants a status and text, calls through a handle and checks what
 * comes back. The later tests follow lifetimes and the process-wide signal target, which is set
 * and read under the signal lock.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "frontend/core/core_handle.h"
#include "frontend/tests/support.h"
#include "platform/runtime/signal_source.h"

namespace zavo::frontend {
namespace {

using test::fake_core;

struct Counts {
  int cores, sessions, snapshots, strings;
};

class Handles : public ::testing::Test {
 protected:
  // Status and text are planted before the core is created, so an answer left by an earlier test
  // cannot reach it.
  void SetUp() override {
    library = CoreLibrary::load(fake_core("full"));
    set_text = test::fake_hook<void(ZavoStatus, const char*)>(fake_core("full"), "fake_core_set_text");
    set_option_status = test::fake_hook<void(ZavoStatus)>(fake_core("full"), "fake_core_set_option_status");
    counts_hook = test::fake_hook<void(int*, int*, int*, int*)>(fake_core("full"), "fake_core_counts");
    planned = test::fake_hook<int()>(fake_core("full"), "fake_core_planned_exits");
    ASSERT_TRUE(set_text && set_option_status && counts_hook && planned);
    set_text(0, "");
    set_option_status(0);
    core = CoreHandle::create(library, dir.path.string(), dir.path.string(), nullptr);
    ASSERT_NE(core, nullptr);
  }
  Counts counts() {
    Counts c{};
    counts_hook(&c.cores, &c.sessions, &c.snapshots, &c.strings);
    return c;
  }

  // Members are destroyed in reverse order, so the fixture lets go of its core before the library,
  // and the folder goes last.
  test::TempDir dir;
  std::shared_ptr<CoreLibrary> library;
  std::shared_ptr<CoreHandle> core;
  void (*set_text)(ZavoStatus, const char*) = nullptr;
  void (*set_option_status)(ZavoStatus) = nullptr;
  void (*counts_hook)(int*, int*, int*, int*) = nullptr;
  int (*planned)() = nullptr;
};

// The first three tabs split a line into start, end, margin and text; later tabs belong to the
// text. Three of the eight lines survive, in order: a blank line, a missing field, a bad start, an
// empty end or an empty text drops that line without stopping the parse.
TEST(SwapOptions, ParsesOnlyWellFormedLines) {
  auto options = parse_swap_options(
      "3\t5\t-\t词\n"
      "1\t2\t0.25\t带\t制表符\n"
      "\n"
      "7\t8\tonly three\n"
      "x\t2\t1\tbad start\n"
      "4\t\t1\tno end\n"
      "9\t10\t1\t\n"
      "-2\t+3\t1e-2\tsigned\n");
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].start, 3);
  EXPECT_EQ(options[0].end, 5);
  EXPECT_FALSE(options[0].margin);
  EXPECT_EQ(options[0].text, "词");
  EXPECT_EQ(options[1].text, "带\t制表符");
  EXPECT_DOUBLE_EQ(*options[1].margin, 0.25);
  EXPECT_EQ(options[2].start, -2);
  EXPECT_EQ(options[2].end, 3);
  EXPECT_DOUBLE_EQ(*options[2].margin, 0.01);
}

TEST_F(Handles, CursorSwapNeedsStatusZeroAndText) {
  set_text(0, "0\t1\t-\t好\n");
  auto options = core->cursor_swap("hao", 3);
  ASSERT_TRUE(options);
  ASSERT_EQ(options->size(), 1u);
  set_text(3, nullptr);
  // A failing status gives no list at all, while status zero with empty text gives a list without
  // entries, so a caller can tell the two apart.
  EXPECT_FALSE(core->cursor_swap("hao", 3));
  set_text(0, "");
  ASSERT_TRUE(core->cursor_swap("hao", 3));
  EXPECT_TRUE(core->cursor_swap("hao", 3)->empty());
  EXPECT_EQ(counts().strings, 0);
}

TEST_F(Handles, SchemaValues) {
  struct BoolCase {
    ZavoStatus status;
    const char* text;
    std::optional<bool> want;
  } bools[] = {
      {0, " 1 \n", true}, {0, "true", true}, {0, "0", false}, {0, "false\r\n", false},
      {0, "yes", std::nullopt}, {0, "", std::nullopt}, {4, "true", std::nullopt},
      {0, nullptr, std::nullopt},
  };
  // Surrounding white space is trimmed before the match, so " 1 \n" is true. An unknown word such
  // as "yes" is no answer rather than false, and status 4 wins over the text "true".
  for (const auto& c : bools) {
    set_text(c.status, c.text);
    EXPECT_EQ(core->schema_bool("zavo_fix/cursor_swap"), c.want) << (c.text ? c.text : "(null)");
  }
  struct StringCase {
    const char* text;
    std::optional<std::string> want;
  } strings[] = {
      {"\"◆\"", "◆"}, {"12", std::nullopt}, {"{\"a\":1}", std::nullopt}, {"not json", std::nullopt},
  };
  for (const auto& c : strings) {
    set_text(0, c.text);
    EXPECT_EQ(core->schema_string("llm_rerank/badge"), c.want) << c.text;
  }
  EXPECT_EQ(counts().strings, 0);
}

TEST_F(Handles, DeletedWordsAnswers) {
  set_text(0, "{\"items\":[]}");
  EXPECT_EQ(core->deleted_words_list_json(nullptr, 0, 10),
            std::make_pair(ZavoStatus{0}, std::string("{\"items\":[]}")));
  // Status 3 comes without text but is turned into a JSON error asking to retry, so the caller
  // still has JSON to pass on.
  set_text(3, nullptr);
  EXPECT_EQ(core->deleted_words_list_json(nullptr, 0, 10).second,
            "{\"error\":\"正在部署或同步词库，请稍后重试\"}");
  EXPECT_EQ(core->restore_deleted_word_json("d", "c", "t").second,
            "{\"restored\":false,\"readonly\":false,\"error\":\"正在部署或同步词库，请稍后重试\"}");
  set_text(4, nullptr);
  EXPECT_EQ(core->restore_deleted_word_json("d", "c", "t"), std::make_pair(ZavoStatus{4}, std::string("{}")));

  auto old = CoreLibrary::load(fake_core("noopt"));
  auto old_core = CoreHandle::create(old, dir.path.string(), dir.path.string(), nullptr);
  ASSERT_NE(old_core, nullptr);
  auto listed = old_core->deleted_words_list_json(nullptr, 0, 10);
  EXPECT_EQ(listed.first, 7u);
  EXPECT_EQ(listed.second, "{\"error\":\"输入核心版本太旧，不支持恢复已删除词条\"}");
  EXPECT_EQ(old_core->restore_deleted_word_json("d", "c", "t").first, 7u);
}

TEST_F(Handles, SessionCallsAndOwnership) {
  auto session = SessionHandle::create(core);
  ASSERT_NE(session, nullptr);
  auto first = session->activate("com.example.editor", false);
  auto second = session->process_key('a', 0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->serial, 1u);
  EXPECT_EQ((*second)->serial, 2u);

  set_option_status(4);
  EXPECT_EQ(session->get_option("ascii_mode"), std::nullopt);  // not false
  EXPECT_EQ(session->set_option("ascii_mode", true), nullptr);
  set_option_status(0);
  EXPECT_EQ(session->get_option("ascii_mode"), false);

  // A snapshot outlives its session and still goes back to its own core's library.
  std::weak_ptr<CoreHandle> weak = core;
  session.reset();
  core.reset();
  EXPECT_EQ(counts().sessions, 0);
  // With the fixture's pointer gone, the two snapshots are what keeps the core alive; dropping the
  // second one must free the core too.
  EXPECT_EQ(counts().cores, 1);
  EXPECT_EQ(counts().snapshots, 2);
  first.reset();
  second.reset();
  EXPECT_EQ(counts().snapshots, 0);
  EXPECT_EQ(counts().cores, 0);
  EXPECT_TRUE(weak.expired());
}

TEST_F(Handles, CreateFailureGivesNothing) {
  auto failing = CoreLibrary::load(fake_core("failcreate"));
  EXPECT_EQ(CoreHandle::create(failing, "/tmp", "/tmp", nullptr), nullptr);
}

TEST_F(Handles, SignalTargetFollowsTheCore) {
  {
    // The functions ending in _locked are called with this lock held; the block releases it before
    // the mark is made.
    std::lock_guard lock(CoreHandle::signal_lock());
    CoreHandle::set_signal_target_locked(core->raw(), &core->api());
  }
  int before = planned();
  CoreHandle::mark_planned_exit_of_target();
  EXPECT_EQ(planned(), before + 1);
  core.reset();  // destroying the named core clears the target
  {
    std::lock_guard lock(CoreHandle::signal_lock());
    EXPECT_EQ(CoreHandle::signal_target_locked().first, nullptr);
  }
  CoreHandle::mark_planned_exit_of_target();
  EXPECT_EQ(planned(), before + 1);
}

TEST_F(Handles, SigtermMarksThePlannedExitAndEndsWithZero) {
  // The block runs in a child process, so the parent's counter cannot show the mark and the log
  // file is read instead. SIGTERM is blocked before the source is made: its default action would
  // end the child by signal, and the exit code check would fail.
  EXPECT_EXIT(
      {
        platform::block_signals({SIGTERM});
        {
          std::lock_guard lock(CoreHandle::signal_lock());
          CoreHandle::set_signal_target_locked(core->raw(), &core->api());
          CoreHandle::sigterm_source_locked();
        }
        kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "");
  // The child's core wrote its mark into the shared user data folder.
  EXPECT_NE(test::read_text(dir.path / "fake_core.log").find("planned_exit"), std::string::npos);
}

TEST(Sigterm, WithoutACoreStillEndsWithZero) {
  // The target is cleared explicitly, so the clean exit is shown not to depend on having a core to
  // mark.
  EXPECT_EXIT(
      {
        platform::block_signals({SIGTERM});
        {
          std::lock_guard lock(CoreHandle::signal_lock());
          CoreHandle::set_signal_target_locked(nullptr, nullptr);
          CoreHandle::sigterm_source_locked();
        }
        kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zavo::frontend
