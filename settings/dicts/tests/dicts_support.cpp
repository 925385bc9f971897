#include "settings/dicts/tests/dicts_support.h"

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/runtime/loop.h"

namespace zavo::settings::dicts::test {

// Created once on first use and deliberately not deleted, so the pointer given to set_main_loop
// stays valid until the process ends.
platform::TestLoop& loop() {
  static platform::TestLoop* l = [] {
    auto* created = new platform::TestLoop;
    platform::set_main_loop(created);
    return created;
  }();
  return *l;
}

// Time is counted in 2 ms sleeps, not by a clock: 100 ms means 50 rounds, plus whatever the
// callbacks take. Qt events are processed only if an application object exists.
bool pump(const std::function<bool()>& done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    loop().run_ready();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Picks up work that was posted during the last sleep.
  loop().run_ready();
  return done();
}

FakeCore::FakeCore() = default;

void FakeCore::on(const std::string& name, Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[name] = std::move(answer);
}

void FakeCore::answer(const std::string& name, ZavoStatus status, const char* reply) {
  std::string text = reply ? reply : "";
  // Remembers null separately, because an empty string is a valid reply and must still be handed
  // out as an allocated copy.
  bool has = reply != nullptr;
  on(name, [status, text, has](const Call&) {
    // Every call gets a fresh copy, since the receiver frees each reply.
    return std::make_pair(status, has ? strdup(text.c_str()) : static_cast<char*>(nullptr));
  });
}

std::vector<FakeCore::Call> FakeCore::calls(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Call> out;
  for (const auto& c : calls_)
    if (c.name == name) out.push_back(c);
  return out;
}

void FakeCore::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

ZavoStatus FakeCore::dispatch(Call call, char** out) {
  *out = nullptr;
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    auto it = answers_.find(call.name);
    // A name without an answer gives status 8 and a null reply, but the call has already been
    // recorded.
    if (it == answers_.end()) return 8;
    // The answer is copied and run outside the lock, so it may block or call on() without a
    // deadlock.
    answer = it->second;
  }
  auto [status, reply] = answer(call);
  if (reply) {
    // Answers hand over a malloc'd copy (answer() strdups); the store must free it once.
    *out = const_cast<char*>(reply);
    ++handedOut;
  }
  return status;
}

// The functions capture this object by pointer, so it must outlive every use of the table.
std::shared_ptr<const DictCoreCalls> FakeCore::table() {
  auto t = std::make_shared<DictCoreCalls>();
  // A null argument is recorded as "(null)", which lets tests tell it from an empty string.
  auto s = [](const char* p) { return std::string(p ? p : "(null)"); };
  t->list = [this, s](const char* u, char** out) { return dispatch({"list", {s(u)}}, out); };
  t->preview = [this, s](const char* u, const char* sh, const char* p, char** out) {
    return dispatch({"preview", {s(u), s(sh), s(p)}}, out);
  };
  t->commit = [this, s](const char* u, const char* sh, const char* tok, const char* o, char** out) {
    return dispatch({"commit", {s(u), s(sh), s(tok), s(o)}}, out);
  };
  t->update = [this, s](const char* u, const char* sh, const char* id, const char* p, char** out) {
    return dispatch({"update", {s(u), s(sh), s(id), s(p)}}, out);
  };
  t->entries = [this, s](const char* u, const char* scope, const char* f, const char* q,
                         int32_t off, int32_t lim, char** out) {
    return dispatch({"entries", {s(u), s(scope), s(f), s(q), std::to_string(off), std::to_string(lim)}},
                    out);
  };
  t->setReading = [this, s](const char* u, const char* sh, const char* id, const char* w,
                            const char* o, const char* n, char** out) {
    return dispatch({"setReading", {s(u), s(sh), s(id), s(w), s(o), s(n)}}, out);
  };
  t->packStatus = [this, s](const char* u, const char* sh, char** out) {
    return dispatch({"packStatus", {s(u), s(sh)}}, out);
  };
  t->packInstall = [this, s](const char* u, const char* sh, const char* d, char** out) {
    return dispatch({"packInstall", {s(u), s(sh), s(d)}}, out);
  };
  // Counts each call, even one with null, whereas handedOut counts only non-null replies.
  t->free = [this](char* p) {
    ++freed;
    std::free(p);
  };
  return t;
}

std::string dictJSON(const std::string& id, int64_t importedAt, const std::string& extra) {
  // The numbers agree with each other: 5 from the file and 4 inferred make 9 with a reading, and 1
  // without makes 10.
  std::string counts =
      R"({"total":10,"with_reading":9,"from_file":5,"inferred":4,"low_confidence":2,"no_reading":1,"bad_file_reading":0,"ai_limited":0,"dup_main":0,"certain":7})";
  // The extra text goes in directly after the counts object, so it must begin with a comma when
  // not empty.
  return R"({"id":")" + id + R"(","name":"N-)" + id +
         R"(","format":"txt","source":"a.txt","mode":"supplement","pending":"skip","enabled":true,"imported_at":)" +
         std::to_string(importedAt) + R"(,"counts":)" + counts + extra + "}";
}

std::string buildJSON(const std::string& state, const std::string& last, const std::string& message,
                      int64_t active, const std::string& userEntries, const std::string& composeError) {
  std::string out = R"({"state":")" + state + R"(","last":")" + last + R"(","message":")" + message +
                    R"(","time":0,"active_entries":)" + std::to_string(active) +
                    R"(,"next_entries":0,"compose_error":")" + composeError + "\"";
  // The key is left out when no value is given, and the value is inserted unquoted, so it must
  // itself be valid JSON.
  if (!userEntries.empty()) out += ",\"active_user_entries\":" + userEntries;
  return out + "}";
}

std::string listJSON(const std::vector<std::pair<std::string, int64_t>>& dicts,
                     const std::string& build) {
  std::string out = "{\"dicts\":[";
  for (size_t i = 0; i < dicts.size(); ++i) {
    if (i) out += ",";
    out += dictJSON(dicts[i].first, dicts[i].second);
  }
  return out + "],\"build\":" + (build.empty() ? buildJSON("ok") : build) + "}";
}

}  // namespace zavo::settings::dicts::test
