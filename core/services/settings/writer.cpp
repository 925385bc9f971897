/*
 * Validates a batch of changes and merges it into the settings file under a lock. write_json
 * checks each value against the catalogue first, then takes SettingsWriteLock and only then reads
 * the files, so the merge starts from what the last writer left. Checks that need the stored
 * values, such as duplicate shortcuts, follow the merge, and the file is replaced only if no error
 * was found. The lock has two layers: a mutex for this process, then a folder lock or claim file
 * against other programs.
 */
#include "core/services/settings/writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>

#include "core/logic/folder_lock.h"
#include "platform/sys/replace_file.h"
#include "core/logic/temp_files.h"
#include "core/services/json/flat_json.h"
#include "core/services/settings/keys.h"
#include "core/services/settings/patch.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/text.h"

namespace zavo::input::settings {

namespace {

constexpr char kSettingsClaimFile[] = "zavo_settings.yaml.claim";
// A claim made in another pid namespace cannot be judged by its pid: taken for a gone writer's
// after this long (a save takes milliseconds).
constexpr std::chrono::minutes kForeignClaimAge{2};

}  // namespace

// Not recursive: a thread that holds a SettingsWriteLock must not call write_json, which takes
// this mutex again.
std::timed_mutex& write_mutex() {
  static std::timed_mutex m;
  return m;
}

SettingsWriteLock::SettingsWriteLock(const std::string& user_dir, std::chrono::milliseconds limit)
    : guard_(write_mutex(), std::defer_lock) {
  // One bound for the whole wait: saves of this process queued behind a stopped one answer
  // within it too.
  const auto until = std::chrono::steady_clock::now() + limit;
  // What remains of the one deadline, never below zero, so a step reached late gets no negative
  // wait.
  const auto left = [until] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      until - std::chrono::steady_clock::now()));
  };
  // Nothing has been opened or claimed yet, so the destructor has nothing to undo.
  if (!guard_.try_lock_until(until)) {
    busy_ = true;
    return;
  }
  // O_CLOEXEC keeps the descriptor out of programs started from this one, where a copy could keep
  // the lock alive after it is closed here.
  fd_ = ::open(user_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Leaves both held() and busy() false, which lets write_json carry on.
  if (fd_ < 0) return;  // the write itself then reports what is wrong with the directory
  if (const int rc = zavo::sys::lock_within(fd_, LOCK_EX, left()); rc != 0) {
    if (!zavo::logic::lock_unsupported(rc)) {
      busy_ = true;
      return;
    }
    // Not held by another program: there is no lock to have. Said once, as such; one writer at
    // a time still, by a claim file, so that a save stopped midway never overwrites a later one.
    zavo::logic::note_unlockable(user_dir + "/.", rc);
    claim_ = user_dir + "/" + kSettingsClaimFile;
    const int claimed = zavo::sys::claim_within(claim_, left(), kForeignClaimAge);
    // Cleared on any failure so that the destructor does not drop a claim this object never
    // obtained.
    if (claimed != 0) claim_.clear();
    if (claimed == EWOULDBLOCK) {
      busy_ = true;
      return;
    }
  }
  held_ = true;
  // Writers killed between creating and renaming their temporary file leave it behind.
  zavo::logic::remove_stale_temp_files(user_dir);
}

// The mutex is released last, when guard_ is destroyed after this body, so the next thread of this
// process finds the folder already free.
SettingsWriteLock::~SettingsWriteLock() {
  if (!claim_.empty()) zavo::sys::drop_claim(claim_);
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

namespace {

// Whole bounds appear without a fraction in messages: 5.0 reads "5".
std::string bound_text(double v) {
  if (v == std::trunc(v)) return std::to_string(static_cast<long long>(v));
  return json::number(v);
}

std::string error_object(const std::map<std::string, std::string>& errors) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, msg] : errors) {
    if (!first) out.push_back(',');
    first = false;
    out += json::quote(k) + ":" + json::quote(msg);
  }
  out.push_back('}');
  return out;
}

// The shortcut in force once the batch is merged: override, then built schema, then default. The
// caller must have put its updates into current first.
std::string effective_spec(const Field& f, const ValueMap& current, const ValueMap& built) {
  if (auto it = current.find(f.key); it != current.end() && it->second.is_str) return it->second.str;
  if (auto it = built.find(f.key); it != built.end() && it->second.is_str) return it->second.str;
  return f.default_key ? f.default_key : "";
}

}  // namespace

int write_json(const std::string& user_dir, const std::string& changes, std::string* error,
               const Profile& profile) {
  if (error) error->clear();
  if (!is_directory(user_dir)) return 4;
  json::Object pairs;
  if (!json::parse_flat_object(changes, &pairs, nullptr)) return 1;

  ValueMap updates;
  std::map<std::string, std::string> errors;
  for (const auto& [key, v] : pairs) {
    const Field* f = find_field(key);
    if (!f) {
      errors[key] = "未知设置：" + key;
      continue;
    }
    std::string label = f->label;
    // null asks for a reset: the default joins the updates and goes through the same merge and
    // duplicate check as a sent value.
    if (v.kind == 0) {
      updates[key] = default_val(*f, profile);
      continue;
    }
    switch (f->type) {
      case FieldType::Bool:
        if (v.kind == 1) updates[key].num = v.boolean ? 1 : 0;
        else errors[key] = label + " 须为开或关";
        break;
      case FieldType::Key: {
        KeyCheck c = check_key_value(*f, v);
        if (c.ok) {
          SettingVal s;
          s.is_str = true;
          s.str = c.value;
          updates[key] = s;
        } else {
          errors[key] = c.value;
        }
        break;
      }
      default:
        // Out-of-range input is refused with a message here, whereas convert in the reader clamps
        // what is already stored.
        if (v.kind != 2 || !std::isfinite(v.number)) {
          errors[key] = label + " 须为数字";
        } else if (f->type != FieldType::Float && v.number != std::trunc(v.number)) {
          errors[key] = label + " 须为整数";
        } else if (v.number < f->min || v.number > f->max) {
          errors[key] = label + " 须在 " + bound_text(f->min) + " 到 " + bound_text(f->max) + " 之间";
        } else {
          updates[key] = SettingVal{v.number, "", false};
        }
    }
  }

  // Held until return, so no other holder of the lock can write between the reads below and the
  // replacement of the file.
  SettingsWriteLock lock(user_dir, kSaveLockLimit);
  if (lock.busy()) {
    if (error) *error = zavo::sys::write_failure_words(EWOULDBLOCK);
    return 3;
  }
  if (!errors.empty()) {
    if (error) *error = error_object(errors);
    return 6;
  }
  Dir dir{user_dir, &profile};
  ValueMap current = read_fields(dir.settings(), "patch/");
  ValueMap built = read_fields(dir.built(), "");

  bool has_switch = updates.count(kFuzzySwitch) > 0;
  bool has_penalty = updates.count(kFuzzyPenalty) > 0;
  // The switch and the penalty are kept in step when only the switch is sent: turning it on
  // changes a penalty of 3 to 2, turning it off changes 2 to 3. Any other penalty, say 5, is left
  // alone.
  if (has_switch && !has_penalty) {
    double pen = 3;
    if (auto it = current.find(kFuzzyPenalty); it != current.end()) {
      pen = it->second.num;
    } else if (auto e = built.find(kFuzzyPenalty); e != built.end()) {
      pen = e->second.num;
    }
    bool sw = updates[kFuzzySwitch].num != 0;
    if (sw && pen == 3) updates[kFuzzyPenalty] = SettingVal{2, "", false};
    if (!sw && pen == 2) updates[kFuzzyPenalty] = SettingVal{3, "", false};
  } else if (has_penalty && !has_switch && !current.count(kFuzzySwitch)) {
    // Without a stored switch, read_fields would derive one from the new penalty at the next read.
    // Storing the present state keeps a penalty change from flipping the switch.
    current[kFuzzySwitch] =
        SettingVal{read_bool(user_dir, kFuzzySwitch, false, profile) ? 1.0 : 0.0, "", false};
  }
  for (const auto& [k, v] : updates) current[k] = v;

  // Unchanged shortcuts are entered first, so a clash is reported on the field being changed. Two
  // fields can swap shortcuts in one batch, since their old values are never entered.
  std::map<std::string, const Field*> taken;
  for (const auto& f : kFields) {
    if (f.type != FieldType::Key || updates.count(f.key)) continue;
    // emplace keeps the first entry, so a clash already present between two unchanged fields does
    // not block an unrelated save.
    taken.emplace(canonical_key(effective_spec(f, current, built)), &f);
  }
  for (const auto& f : kFields) {
    if (f.type != FieldType::Key || !updates.count(f.key)) continue;
    std::string canon = canonical_key(effective_spec(f, current, built));
    auto [it, inserted] = taken.emplace(canon, &f);
    if (!inserted) {
      errors[f.key] = std::string(f.label) + " 与“" + it->second->label + "”的快捷键相同";
    }
  }
  if (!errors.empty()) {
    if (error) *error = error_object(errors);
    return 6;
  }
  if (!write_overrides(dir, current)) {
    // errno is taken before any other call can overwrite it; EIO stands in when the failure left
    // none.
    const int why = errno ? errno : EIO;
    if (error) *error = zavo::sys::write_failure_words(why, dir.settings());
    return 5;
  }
  // Reached only once the new settings are in place.
  drop_legacy_hook(dir);
  return 0;
}

}  // namespace zavo::input::settings
