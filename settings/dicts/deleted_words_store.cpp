#include "settings/dicts/deleted_words_store.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/runtime/loop.h"

namespace zavo::settings::dicts {
namespace fs = std::filesystem;
using UserDictControlIPC::Request;
using UserDictControlIPC::SendResult;
using nlohmann::json;

namespace {

constexpr int kTimeout = 10;

bool readEntry(const json& o, DeletedWordEntry* e) {
  if (!o.is_object()) return false;
  auto str = [&](const char* key, std::string* out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  auto it = o.find("readonly");
  if (it == o.end() || !it->is_boolean()) return false;
  e->readonly = it->get<bool>();
  return str("dict", &e->dict) && str("code", &e->code) && str("raw_code", &e->raw_code) &&
         str("text", &e->text);
}

struct ListReply {
  std::vector<DeletedWordEntry> entries;
  int64_t total = 0, allTotal = 0;
  bool readonly = false, anyReadonly = false;
};

std::optional<ListReply> decodeList(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  ListReply r;
  auto integer = [&](const char* key, int64_t* out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return false;
    *out = it->get<int64_t>();
    return true;
  };
  auto boolean = [&](const char* key, bool* out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_boolean()) return false;
    *out = it->get<bool>();
    return true;
  };
  int64_t offset = 0, limit = 0;
  auto entries = v.find("entries");
  if (entries == v.end() || !entries->is_array()) return std::nullopt;
  for (const auto& item : *entries) {
    DeletedWordEntry e;
    if (!readEntry(item, &e)) return std::nullopt;
    r.entries.push_back(std::move(e));
  }
  if (!integer("total", &r.total) || !integer("all_total", &r.allTotal) ||
      !integer("offset", &offset) || !integer("limit", &limit) ||
      !boolean("readonly", &r.readonly) || !boolean("any_readonly", &r.anyReadonly))
    return std::nullopt;
  return r;
}

std::optional<std::string> optionalString(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool optionalBool(const json& v, const char* key) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

DeletedWordsStore::DeletedWordsStore(fs::path userDataDir, Sender sender)
    : userDataDir_(std::move(userDataDir)),
      sender_(std::move(sender)),
      self_(std::make_shared<DeletedWordsStore*>(this)) {
  if (!sender_) {
    fs::path dir = userDataDir_;
    sender_ = [dir](const Request& r) { return UserDictControlIPC::send(r, dir, kTimeout); };
  }
}

DeletedWordsStore::~DeletedWordsStore() { *self_ = nullptr; }

void DeletedWordsStore::run(Request request,
                            std::function<void(DeletedWordsStore&, const SendResult&)> apply) {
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
    if (s.requestID_ != token) return;  // a newer request owns the list
    s.set(s.loading_, false, "loading");
    if (!r.ok()) {
      s.set(s.error_, std::optional<std::string>(r.error->description()), "error");
      return;
    }
    if (r.response->status != 0) {
      json body = json::parse(r.response->json, nullptr, false);
      auto text = optionalString(body, "error");
      s.set(s.error_,
            std::optional<std::string>(text ? *text
                                            : "读取已删除词条失败（错误码 " +
                                                  std::to_string(r.response->status) + "）"),
            "error");
      return;
    }
    auto list = decodeList(r.response->json);
    if (!list) {
      s.set(s.error_, std::optional<std::string>("读取已删除词条失败：返回数据格式异常"), "error");
      return;
    }
    s.set(s.error_, std::optional<std::string>(), "error");
    s.set(s.total_, list->total, "total");
    s.set(s.allTotal_, list->allTotal, "allTotal");
    s.set(s.isReadonly_, list->readonly, "isReadonly");
    s.set(s.anyReadonly_, list->readonly || list->anyReadonly, "anyReadonly");
    std::vector<DeletedWordEntry> entries = append ? s.entries_ : std::vector<DeletedWordEntry>();
    entries.insert(entries.end(), list->entries.begin(), list->entries.end());
    s.set(s.entries_, std::move(entries), "entries");
  });
}

void DeletedWordsStore::queryChanged(const std::string& query) {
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
  request.raw_code = entry.raw_code.empty() ? entry.code : entry.raw_code;
  request.text = entry.text;
  run(request, [entry](DeletedWordsStore& s, const SendResult& r) {
    s.set(s.busyID_, std::optional<std::string>(), "busyID");
    if (!r.ok()) {
      s.set(s.error_, std::optional<std::string>(r.error->description()), "error");
      return;
    }
    json body = json::parse(r.response->json, nullptr, false);
    bool decodes = body.is_object() && body.contains("restored") && body["restored"].is_boolean();
    for (const char* key : {"already_restored", "readonly"})
      if (decodes && body.contains(key) && !body[key].is_boolean()) decodes = false;
    if (decodes && body.contains("error") && !body["error"].is_string()) decodes = false;
    if (!decodes) body = json::object();
    if (r.response->status == 0 && optionalBool(body, "restored")) {
      s.set(s.statusMessage_,
            std::optional<std::string>(optionalBool(body, "already_restored")
                                           ? "“" + entry.text + "”已处于恢复状态。"
                                           : "已恢复“" + entry.text + "”（" + entry.code + "）。"),
            "statusMessage");
      s.load(s.currentQuery_, false);
      return;
    }
    if (optionalBool(body, "readonly")) s.set(s.anyReadonly_, true, "anyReadonly");
    auto text = optionalString(body, "error");
    s.set(s.error_,
          std::optional<std::string>(text ? *text
                                          : "恢复词条失败（错误码 " +
                                                std::to_string(r.response->status) + "）"),
          "error");
  });
}

}  // namespace zavo::settings::dicts
