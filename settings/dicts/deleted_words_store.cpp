/*
 * Lists and restores deleted words by sending requests from worker threads and applying the
 * replies on the main loop. load and restore both build a request and pass it to run, which
 * carries the reply back to the code that applies it. List replies are matched against requestID_,
 * so one overtaken by a newer load or queryChanged is dropped; restore replies are not matched and
 * instead rely on busyID_ to keep them one at a time. A successful restore ends by loading the
 * list again.
 */
#include "settings/dicts/deleted_words_store.h"

#include <thread>

#include "platform/runtime/loop.h"

namespace zavo::settings::dicts {
namespace fs = std::filesystem;
using UserDictControlIPC::Request;
using UserDictControlIPC::SendResult;

namespace {

constexpr int kTimeout = 10;

constexpr const char* kMalformed = "读取已删除词条失败：返回数据格式异常";

}  // namespace

DeletedWordsStore::DeletedWordsStore(fs::path userDataDir, Sender sender)
    : userDataDir_(std::move(userDataDir)),
      sender_(std::move(sender)),
      self_(std::make_shared<DeletedWordsStore*>(this)) {
  if (!sender_) {
    // The sender runs on a worker thread, so it captures a copy of the folder rather than this.
    fs::path dir = userDataDir_;
    sender_ = [dir](const Request& r) { return UserDictControlIPC::send(r, dir, kTimeout); };
  }
}

// Replies still on their way check this pointer before touching the store.
DeletedWordsStore::~DeletedWordsStore() { *self_ = nullptr; }

void DeletedWordsStore::run(Request request,
                            std::function<void(DeletedWordsStore&, const SendResult&)> apply) {
  // Taken before the thread starts; the worker sees only copies and the weak pointer, never the
  // store itself.
  std::weak_ptr<DeletedWordsStore*> weak = self_;
  Sender sender = sender_;
  std::thread([weak, sender, request = std::move(request), apply = std::move(apply)] {
    SendResult result = sender(request);
    platform::main_loop().post([weak, result = std::move(result), apply] {
      auto self = weak.lock();
      if (self && *self) apply(**self, result);
    });
  }).detach();
}

void DeletedWordsStore::load(const std::string& query, bool append) {
  int32_t offset = 0;
  if (append) {
    // Another page is asked for only when the list is idle and incomplete. With 250 words and
    // pages of 100, offsets run 0, 100, 200; at 250 entries the call returns here.
    if (loading_ || busyID_ || query != currentQuery_ ||
        static_cast<int64_t>(entries_.size()) >= total_)
      return;
    offset = static_cast<int32_t>(entries_.size());
  } else {
    currentQuery_ = query;
    set(error_, std::optional<std::string>(), "error");
  }
  uint64_t token = ++requestID_;
  set(loading_, true, "loading");
  Request request = UserDictControlIPC::request("user_dict.deleted.list");
  request.query = query;
  request.offset = offset;
  request.limit = pageSize_;
  run(request, [token, append](DeletedWordsStore& s, const SendResult& r) {
    // Returns before clearing loading_, which still stands for the newer request.
    if (s.requestID_ != token) return;  // a newer request owns the list
    s.set(s.loading_, false, "loading");
    if (!r.ok()) {
      s.set(s.error_, std::optional<std::string>(r.error->description()), "error");
      return;
    }
    if (r.response->status != 0) {
      auto body = ErrorBody::decode(r.response->json);
      s.set(s.error_,
            std::optional<std::string>(body && body->error
                                           ? *body->error
                                           : "读取已删除词条失败（错误码 " +
                                                 std::to_string(r.response->status) + "）"),
            "error");
      return;
    }
    auto list = DeletedWordsListResponse::decode(r.response->json);
    if (!list) {
      s.set(s.error_, std::optional<std::string>(kMalformed), "error");
      return;
    }
    s.set(s.error_, std::optional<std::string>(), "error");
    s.set(s.total_, static_cast<int64_t>(list->total), "total");
    s.set(s.allTotal_, static_cast<int64_t>(list->allTotal), "allTotal");
    s.set(s.isReadonly_, list->readonly, "isReadonly");
    s.set(s.anyReadonly_, list->readonly || list->anyReadonly, "anyReadonly");
    // The first page replaces the list; a later one goes after what is already there.
    std::vector<DeletedWordEntry> entries = append ? s.entries_ : std::vector<DeletedWordEntry>();
    entries.insert(entries.end(), list->entries.begin(), list->entries.end());
    s.set(s.entries_, std::move(entries), "entries");
  });
}

void DeletedWordsStore::queryChanged(const std::string& query) {
  // Sends nothing. It makes replies to the old text stale and leaves loading_ true, which also
  // blocks appending until a load has been answered.
  ++requestID_;
  currentQuery_ = query;
  set(loading_, true, "loading");
  set(entries_, std::vector<DeletedWordEntry>(), "entries");
  set(total_, int64_t(0), "total");
  set(error_, std::optional<std::string>(), "error");
}

void DeletedWordsStore::restore(const DeletedWordEntry& entry) {
  if (busyID_) return;
  set(busyID_, std::optional<std::string>(entry.id()), "busyID");
  set(error_, std::optional<std::string>(), "error");
  set(statusMessage_, std::optional<std::string>(), "statusMessage");
  Request request = UserDictControlIPC::request("user_dict.deleted.restore");
  request.dict = entry.dict;
  request.raw_code = entry.rawCode.empty() ? entry.code : entry.rawCode;
  request.text = entry.text;
  run(request, [entry](DeletedWordsStore& s, const SendResult& r) {
    s.set(s.busyID_, std::optional<std::string>(), "busyID");
    if (!r.ok()) {
      s.set(s.error_, std::optional<std::string>(r.error->description()), "error");
      return;
    }
    // A reply that does not decode counts as one without any member.
    auto reply = DeletedWordRestoreResponse::decode(r.response->json)
                     .value_or(DeletedWordRestoreResponse{});
    // Both are needed: status 0 without restored is still reported as a failure.
    if (r.response->status == 0 && reply.restored) {
      s.set(s.statusMessage_,
            std::optional<std::string>(reply.alreadyRestored.value_or(false)
                                           ? "“" + entry.text + "”已处于恢复状态。"
                                           : "已恢复“" + entry.text + "”（" + entry.code + "）。"),
            "statusMessage");
      // Starts again from offset 0, because a word leaving the list shifts the later pages. load
      // clears error_ but leaves the status message standing.
      s.load(s.currentQuery_, false);
      return;
    }
    // Only ever raised here; the next list reply sets it afresh.
    if (reply.readonly.value_or(false)) s.set(s.anyReadonly_, true, "anyReadonly");
    s.set(s.error_,
          std::optional<std::string>(reply.error ? *reply.error
                                                 : "恢复词条失败（错误码 " +
                                                       std::to_string(r.response->status) + "）"),
          "error");
  });
}

}  // namespace zavo::settings::dicts
