// The deleted words store over a scripted control channel, and once over the real client.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include "settings/dicts/deleted_words_store.h"
#include "settings/dicts/tests/dicts_support.h"
#include "settings/tests/support.h"

namespace zavo::settings::dicts {
namespace {

using UserDictControlIPC::Request;
using UserDictControlIPC::Response;
using UserDictControlIPC::SendResult;
using test::pump;

// Builds one entry whose code is "c " plus the text, so "一" gets the code "c 一". The arguments are
// inserted without JSON escaping and must not contain quotes or backslashes.
std::string entryJSON(const std::string& text, const std::string& raw = "r", bool readonly = false) {
  return R"({"dict":"d","code":"c )" + text + R"(","raw_code":")" + raw + R"(","text":")" + text +
         R"(","readonly":)" + (readonly ? "true" : "false") + "}";
}

// The tail holds the closing flags, so that a test can leave one out and get a reply that is valid
// JSON but incomplete.
std::string listJSON(const std::vector<std::string>& entries, int total, int all,
                     const std::string& tail = R"(,"readonly":false,"any_readonly":false)") {
  std::string out = "{\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "],\"total\":" + std::to_string(total) + ",\"all_total\":" + std::to_string(all) +
         ",\"offset\":0,\"limit\":100" + tail + "}";
}

// Answers requests from a script; a reply can be held until the test releases it.
struct ScriptedChannel {
  // Guards sent and replies, because the store calls the sender away from the test's thread.
  std::mutex mutex;
  std::vector<Request> sent;
  // Replies are used strictly in the order they were scripted, one for each request, whatever the
  // request asks. A default-constructed future means no waiting.
  std::deque<std::pair<std::shared_future<void>, SendResult>> replies;

  void reply(int status, const std::string& json, std::shared_future<void> gate = {}) {
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back({gate, SendResult{Response{status, json}, std::nullopt}});
  }
  DeletedWordsStore::Sender sender() {
    // The lambda keeps a pointer to this channel, so the channel must outlive the store. The
    // fixture ensures it: stores are locals of the test body and are destroyed before the
    // fixture's members.
    return [this](const Request& r) {
      std::pair<std::shared_future<void>, SendResult> next;
      {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(r);
        // A request beyond the script is still recorded, then fails as if the input method were
        // not running.
        if (replies.empty()) return SendResult{std::nullopt, UserDictControlIPC::ClientError::unavailable()};
        next = replies.front();
        replies.pop_front();
      }
      // Waiting happens after the lock is released; otherwise a held reply would also block
      // count(), reply() and other requests.
      if (next.first.valid()) next.first.wait();
      return next.second;
    };
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent.size();
  }
};

class DeletedWords : public ::testing::Test {
 protected:
  // Installs the test main loop before any store is created, since replies reach the store only
  // when pump() runs that loop.
  void SetUp() override { test::loop(); }
  std::unique_ptr<DeletedWordsStore> make() {
    return std::make_unique<DeletedWordsStore>(dir.path, channel.sender());
  }
  settings::test::TempDir dir;
  ScriptedChannel channel;
};

TEST_F(DeletedWords, ListsPagesAndGuardsNextPage) {
  auto s = make();
  channel.reply(0, listJSON({entryJSON("一"), entryJSON("二")}, 3, 5));
  s->load("", false);
  EXPECT_TRUE(s->loading());
  ASSERT_TRUE(pump([&] { return !s->loading(); }));
  EXPECT_EQ(s->entries().size(), 2u);
  EXPECT_EQ(s->total(), 3);
  EXPECT_EQ(s->allTotal(), 5);
  Request first = channel.sent[0];
  EXPECT_EQ(first.action, "user_dict.deleted.list");
  EXPECT_EQ(first.query, "");
  EXPECT_EQ(first.offset, 0);
  EXPECT_EQ(first.limit, 100);
  EXPECT_FALSE(first.dict || first.raw_code || first.text || first.peer || first.accept || first.prefs);

  // Next page: not for another query.
  s->load("x", true);
  // The loaded list belongs to the empty query, so asking for a further page of "x" sends nothing.
  EXPECT_EQ(channel.count(), 1u);
  channel.reply(0, listJSON({entryJSON("三")}, 3, 5));
  s->load("", true);
  s->load("", true);  // a page is loading
  ASSERT_TRUE(pump([&] { return !s->loading(); }));
  ASSERT_EQ(channel.count(), 2u);
  // The offset equals the two entries already held. The count of two requests shows that the
  // second call made during loading was dropped.
  EXPECT_EQ(channel.sent[1].offset, 2);
  EXPECT_EQ(s->entries().size(), 3u);
  // Three entries are held and total is 3, so paging ends here although allTotal is 5: the end is
  // judged by the total and not by the overall number.
  s->load("", true);  // all loaded
  EXPECT_EQ(channel.count(), 2u);
}

TEST_F(DeletedWords, OnlyTheNewestListReplyLands) {
  std::promise<void> hold;
  std::shared_future<void> gate = hold.get_future().share();
  // The reply for "j" is slow and comes last.
  DeletedWordsStore s(dir.path, [gate](const Request& r) {
    if (r.query == "j") gate.wait();
    std::string text = r.query == "j" ? "旧" : "新";
    return SendResult{Response{0, listJSON({entryJSON(text)}, 1, 2)}, std::nullopt};
  });
  s.load("j", false);
  // The change of query alone empties the list and shows loading, before the new request is sent.
  s.queryChanged("ji");
  EXPECT_TRUE(s.entries().empty());
  EXPECT_TRUE(s.loading());
  s.load("ji", false);
  ASSERT_TRUE(pump([&] { return !s.loading(); }));
  ASSERT_EQ(s.entries().size(), 1u);
  EXPECT_EQ(s.entries()[0].text, "新");
  hold.set_value();
  // The condition is never true, so this just runs the loop for about 100 ms, giving the released
  // reply time to arrive and be discarded.
  pump([] { return false; }, 100);
  EXPECT_EQ(s.entries()[0].text, "新");
  EXPECT_FALSE(s.loading());
}

TEST_F(DeletedWords, ListFailures) {
  auto s = make();
  // The cases cover an error text supplied by the reply, an unreadable reply that falls back to
  // the status code, a missing any_readonly flag, and an entry lacking most of its fields.
  struct Case {
    int status;
    std::string json;
    std::string shown;
  } cases[] = {
      {3, R"({"error":"输入核心尚未就绪"})", "输入核心尚未就绪"},
      {3, "not json", "读取已删除词条失败（错误码 3）"},
      {0, listJSON({entryJSON("一")}, 1, 1, R"(,"readonly":false)"), "读取已删除词条失败：返回数据格式异常"},
      {0, R"({"entries":[{"dict":"d"}],"total":1,"all_total":1,"offset":0,"limit":1,"readonly":false,"any_readonly":false})",
       "读取已删除词条失败：返回数据格式异常"},
  };
  // One good load comes first, so that the failures below have an entry to preserve.
  channel.reply(0, listJSON({entryJSON("一")}, 1, 1));
  s->load("", false);
  ASSERT_TRUE(pump([&] { return !s->loading(); }));
  for (const auto& c : cases) {
    channel.reply(c.status, c.json);
    s->load("", false);
    ASSERT_TRUE(pump([&] { return !s->loading(); }));
    EXPECT_EQ(s->error(), c.shown) << c.json;
    EXPECT_EQ(s->entries().size(), 1u) << "a failure keeps the list";
  }
  // No reply scripted: the channel says the input method is not there.
  s->load("", false);
  ASSERT_TRUE(pump([&] { return !s->loading(); }));
  EXPECT_EQ(s->error(), "未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。");
}

TEST_F(DeletedWords, Restores) {
  auto s = make();
  channel.reply(0, listJSON({entryJSON("一", ""), entryJSON("二", "er")}, 2, 2));
  s->load("", false);
  ASSERT_TRUE(pump([&] { return !s->loading(); }));
  // A copy is needed because the reload after a restore replaces the entries.
  DeletedWordEntry one = s->entries()[0];

  // A successful restore is followed by a list reload, so two replies are queued in that order.
  channel.reply(0, R"({"restored":true})");
  channel.reply(0, listJSON({entryJSON("二", "er")}, 1, 1));
  s->restore(one);
  EXPECT_EQ(s->busyID(), "d\t\t一");
  s->restore(s->entries()[1]);  // one at a time
  s->load("", true);            // no next page while restoring
  // Waiting for a single entry as well rules out stopping between the end of the restore and the
  // start of the reload.
  ASSERT_TRUE(pump([&] { return !s->busyID() && !s->loading() && s->entries().size() == 1; }));
  EXPECT_EQ(channel.sent[1].action, "user_dict.deleted.restore");
  EXPECT_EQ(channel.sent[1].raw_code, "c 一") << "an empty raw code sends the code";
  EXPECT_EQ(channel.sent[1].dict, "d");
  EXPECT_EQ(channel.sent[1].text, "一");
  EXPECT_FALSE(channel.sent[1].query || channel.sent[1].offset);
  EXPECT_EQ(s->statusMessage(), "已恢复“一”（c 一）。");
  // The three requests are the first list, the restore and the reload, so the second restore and
  // the page request sent nothing.
  EXPECT_EQ(channel.count(), 3u);

  struct Case {
    int status;
    std::string json;
    std::optional<std::string> status_text, error;
    bool anyReadonly;
  } cases[] = {
      {0, R"({"restored":true,"already_restored":true})", "“二”已处于恢复状态。", std::nullopt, false},
      {0, R"({"restored":false})", std::nullopt, "恢复词条失败（错误码 0）", false},
      {0, R"({"restored":false,"error":"不行"})", std::nullopt, "不行", false},
      {5, "garbage", std::nullopt, "恢复词条失败（错误码 5）", false},
      {6, R"({"restored":false,"readonly":true})", std::nullopt, "恢复词条失败（错误码 6）", true},
  };
  for (const auto& c : cases) {
    channel.reply(c.status, c.json);
    // Only the successful case reloads. A list reply queued for a failing case would stay in the
    // queue and answer the next case's restore.
    if (c.status_text) channel.reply(0, listJSON({entryJSON("二", "er")}, 1, 1));
    s->restore(s->entries()[0]);
    ASSERT_TRUE(pump([&] { return !s->busyID() && !s->loading(); }));
    // Both optionals are compared, so each outcome must also clear the message left by the case
    // before it.
    EXPECT_EQ(s->statusMessage(), c.status_text) << c.json;
    EXPECT_EQ(s->error(), c.error) << c.json;
    EXPECT_EQ(s->anyReadonly(), c.anyReadonly) << c.json;
  }
}

TEST_F(DeletedWords, RealClientWithoutInputMethod) {
  // With no sender passed, the store uses its real client, and the outcome must match the scripted
  // unavailable case.
  DeletedWordsStore s(dir.path);
  s.load("", false);
  ASSERT_TRUE(pump([&] { return !s.loading(); }));
  EXPECT_EQ(s.error(), "未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。");
}

}  // namespace
}  // namespace zavo::settings::dicts
