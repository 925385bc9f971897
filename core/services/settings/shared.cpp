/*
 * Exchanges settings with another device as a flat JSON object. Export and import both take the
 * current values from read_json and let through only the keys of shared_field_keys. Import reduces
 * what it received to real differences and hands them to write_json, which does the validation,
 * locking and writing.
 */
#include <algorithm>

#include "core/services/json/flat_json.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/text.h"
#include "core/services/settings/writer.h"

namespace zavo::input::settings {

namespace {

// Both sides of the comparison in import_shared pass through here, so equal values give equal text
// however the peer spelled them, such as 3 and 3.0.
std::string encode(const json::Value& v) {
  switch (v.kind) {
    case 1: return v.boolean ? "true" : "false";
    case 2: return json::number(v.number);
    case 3: return json::quote(v.text);
    default: return "null";
  }
}

bool contains(const std::vector<std::string>& keys, const std::string& k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}

}  // namespace

std::vector<std::string> shared_field_keys(const Profile& profile) {
  std::vector<std::string> keys;
  for (const auto& f : kFields) {
    if (in_profile(f, profile) && !device_specific(f.key)) keys.emplace_back(f.key);
  }
  return keys;
}

// Every failure gives "{}", so the result alone does not tell a missing folder from nothing to
// share.
std::string export_shared(const std::string& user_dir, const Profile& profile) {
  if (!is_directory(user_dir)) return "{}";
  std::string text;
  json::Object values;
  if (read_json(user_dir, &text, profile) != 0 ||
      !json::parse_flat_object(text, &values, nullptr)) {
    return "{}";
  }
  std::vector<std::string> keys = shared_field_keys(profile);
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : values) {
    if (!contains(keys, k)) continue;
    if (!first) out.push_back(',');
    first = false;
    out += json::quote(k) + ":" + encode(v);
  }
  out.push_back('}');
  return out;
}

// Returns 0 also when nothing differed or when some fields were refused; changed_keys names the
// ones actually written.
int import_shared(const std::string& user_dir, const std::string& text, const Profile& profile,
                  std::vector<std::string>* changed_keys) {
  if (changed_keys) changed_keys->clear();
  if (!is_directory(user_dir)) return 4;
  json::Object received;
  if (!json::parse_flat_object(text, &received, nullptr)) return 1;
  std::vector<std::string> keys = shared_field_keys(profile);
  std::string current_text;
  json::Object current;
  // If the current values cannot be read, current stays empty and every accepted member counts as
  // a change.
  if (read_json(user_dir, &current_text, profile) == 0) {
    json::parse_flat_object(current_text, &current, nullptr);
  }
  std::vector<std::pair<std::string, std::string>> changes;
  for (const auto& member : received) {
    const std::string& k = member.first;
    const json::Value& v = member.second;
    // A null, or a container a peer should never send, would reset the field: drop it.
    if (!contains(keys, k) || v.kind == 0 || v.kind == 4) continue;
    std::string enc = encode(v);
    auto cur = std::find_if(current.begin(), current.end(),
                            [&](const auto& p) { return p.first == k; });
    if (cur != current.end() && encode(cur->second) == enc) continue;
    changes.emplace_back(k, enc);
  }
  // Without a difference there is no need to take the write lock or replace the file.
  if (changes.empty()) return 0;
  std::string batch = "{";
  for (size_t i = 0; i < changes.size(); ++i) {
    if (i) batch.push_back(',');
    batch += json::quote(changes[i].first) + ":" + changes[i].second;
  }
  batch.push_back('}');
  std::string err;
  int status = write_json(user_dir, batch, &err, profile);
  if (status == 0) {
    if (changed_keys) {
      for (const auto& c : changes) changed_keys->push_back(c.first);
    }
    return 0;
  }
  // Only a refusal depends on the values, so only then can smaller writes succeed; a busy lock or
  // failed replacement is passed on.
  if (status != 6) return status;
  // write_json takes a batch whole or not at all, so one bad value would hold back the rest. If a
  // is valid and b is out of range, the batch returns 6, a is then written alone and b is skipped.
  // Each call reads the file again and so builds on the ones before it.
  for (const auto& [k, enc] : changes) {
    std::string one = "{" + json::quote(k) + ":" + enc + "}";
    if (write_json(user_dir, one, &err, profile) == 0 && changed_keys) changed_keys->push_back(k);
  }
  return 0;
}

}  // namespace zavo::input::settings
