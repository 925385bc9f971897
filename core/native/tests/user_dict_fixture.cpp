// Built as C++17 beside librime's dictionary headers.
#include "core/native/tests/user_dict_fixture.h"

#include <rime/dict/db.h>
#include <rime/dict/user_db.h>

#include <memory>

namespace zavo::input::native::test {

// Packs through librime's own type, so tests can compare a fetched record with value(-1) as a
// whole string.
std::string value(int commits, double dee, int tick) {
  rime::UserDbValue v;
  v.commits = commits;
  v.dee = dee;
  v.tick = tick;
  return v.Pack();
}

// The tick is dropped; a record that does not unpack gives nullopt.
std::optional<Unpacked> unpack(const std::string& value) {
  rime::UserDbValue v;
  if (!v.Unpack(value)) return std::nullopt;
  return Unpacked{v.commits, v.dee};
}

bool write_dict(const std::string& name, const Records& records, const std::string& tick) {
  auto* component = rime::Db::Require("userdb");
  if (!component) return false;
  std::unique_ptr<rime::Db> db(component->Create(name));
  if (!db->Open()) return false;
  bool ok = true;
  // Update stands before ok, so a failed record does not keep the later ones from being written.
  for (const auto& [k, v] : records) ok = db->Update(k, v) && ok;
  ok = db->MetaUpdate("/tick", tick) && ok;
  return db->Close() && ok;
}

std::string fetch(const std::string& name, const std::string& key) {
  auto* component = rime::Db::Require("userdb");
  if (!component) return "<closed>";
  std::unique_ptr<rime::Db> db(component->Create(name));
  // Read-only, and "<closed>" on failure, so a test can tell a database still held elsewhere from
  // a missing key.
  if (!db->OpenReadOnly()) return "<closed>";
  std::string out;
  if (!db->Fetch(key, &out)) out = "<missing>";
  db->Close();
  return out;
}

}  // namespace zavo::input::native::test
