/*
 * Wraps librime's workspace update so that dangling links and missing schemas do not spoil a
 * deploy. Links at the top of the user folder whose target cannot be reached are moved into a
 * holding folder, librime's own task runs, and the links are moved back. A failed run then counts
 * as good if schemas were missing and the others listed were built. register_workspace_update puts
 * this task under librime's name for it.
 */
#include "core/native/workspace_update.h"

#include <fcntl.h>
#include <rime/config.h>
#include <rime/deployer.h>
#include <rime/lever/deployment_tasks.h>
#include <rime/registry.h>
#include <rime/resource.h>
#include <rime/service.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/logic/temp_files.h"

namespace zavo::input::native {

namespace fs = std::filesystem;

namespace {

// The name librime looks its own task up by; another name would leave that one in use.
constexpr char kTaskName[] = "workspace_update";

// The folder's times, put back after the links come back: librime takes a change of the user
// folder itself for a changed source.
struct FolderTimes {
  // Stays false when stat fails, and put_back_times then does nothing.
  bool known = false;
  struct timespec times[2];
};

FolderTimes times_of(const std::string& dir) {
  FolderTimes t;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return t;
  t.known = true;
  // Access time first, modification time second, the order utimensat expects.
  t.times[0] = st.st_atim;
  t.times[1] = st.st_mtim;
  return t;
}

void put_back_times(const std::string& dir, const FolderTimes& t) {
  if (t.known) ::utimensat(AT_FDCWD, dir.c_str(), t.times, 0);
}

// Moves every link at the folder's top whose target cannot be reached now into kHeldLinks.
int hold_links_to_nothing(const std::string& user_dir) {
  // Names are gathered first and moved afterwards, so the renames do not change the folder while
  // it is being listed.
  std::vector<std::string> held;
  std::error_code ec;
  for (fs::directory_iterator it(user_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // lstat looks at the link itself, the stat below at its target: only a link whose target fails
    // is held, and plain files and working links stay.
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (::stat(it->path().c_str(), &st) != 0) held.push_back(it->path().filename().string());
  }
  if (held.empty()) return 0;
  const fs::path hold = fs::path(user_dir) / kHeldLinks;
  fs::create_directories(hold, ec);
  int n = 0;
  for (const auto& name : held)
    if (::renameat2(AT_FDCWD, (fs::path(user_dir) / name).c_str(), AT_FDCWD, (hold / name).c_str(),
                    RENAME_NOREPLACE) == 0)
      ++n;
  zavo::logic::sync_dir_of((hold / ".").string());
  zavo::logic::sync_dir_of((fs::path(user_dir) / ".").string());
  return n;
}

// The listed schemas whose source is nowhere (a link to nothing, a file removed), each said.
std::vector<std::string> missing_listed_schemas(std::vector<std::string>* present) {
  std::vector<std::string> missing;
  rime::the<rime::Config> config(rime::Config::Require("config")->Create("default"));
  if (!config) return missing;
  auto list = config->GetList("schema_list");
  if (!list) return missing;
  rime::the<rime::ResourceResolver> resolver(rime::Service::instance().CreateResourceResolver(
      {"schema_source_file", "", ".schema.yaml"}));
  for (auto it = list->begin(); it != list->end(); ++it) {
    auto item = rime::As<rime::ConfigMap>(*it);
    auto id = item ? item->GetValue("schema") : nullptr;
    if (!id) continue;
    const std::string schema = id->str();
    const rime::path source = resolver->ResolvePath(schema);
    std::error_code ec;
    if (source.empty() || !fs::exists(source, ec)) missing.push_back(schema);
    else present->push_back(schema);
  }
  return missing;
}

// Stands in for librime's task and hands the real work to inner_.
class KeptWorkspaceUpdate : public rime::DeploymentTask {
 public:
  explicit KeptWorkspaceUpdate(rime::TaskInitializer arg) : inner_(arg) {}
  bool Run(rime::Deployer* deployer) override {
    const std::string user = deployer->user_data_dir.string();
    // Taken before any link moves, since each move in or out changes the folder's modification
    // time.
    const FolderTimes before = times_of(user);
    hold_links_to_nothing(user);
    bool ok = inner_.Run(deployer);
    // Times are put back only if a link came back; otherwise the folder keeps those it has after
    // the run.
    if (restore_held_links(user) > 0) put_back_times(user, before);
    std::vector<std::string> present;
    const auto missing = missing_listed_schemas(&present);
    for (const auto& id : missing)
      std::fprintf(stderr,
                   "zavo: schema %s is listed but %s.schema.yaml is missing; left out of this deploy\n",
                   id.c_str(), id.c_str());
    if (!ok && !missing.empty()) {
      // The missing ones are all that failed when every other listed schema was built.
      ok = true;
      // With a, b and c listed and c missing, a failed run becomes a success if the staging folder
      // holds regular files a.schema.yaml and b.schema.yaml. If b's is absent, the failure stands.
      for (const auto& id : present) {
        struct stat st;
        const fs::path built = deployer->staging_dir / (id + ".schema.yaml");
        ok = ok && ::stat(built.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      }
    }
    return ok;
  }

 private:
  rime::WorkspaceUpdate inner_;
};

class KeptWorkspaceUpdateComponent : public rime::DeploymentTask::Component {
 public:
  rime::DeploymentTask* Create(rime::TaskInitializer arg) override { return new KeptWorkspaceUpdate(arg); }
};

}  // namespace

// Empties the whole holding folder, so links left by an interrupted run come back too. If that
// folder does not exist the listing fails and the result is 0.
int restore_held_links(const std::string& user_dir) {
  if (user_dir.empty()) return 0;
  const fs::path hold = fs::path(user_dir) / kHeldLinks;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(hold, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  int n = 0;
  for (const auto& name : names) {
    // A file the user made there meanwhile is theirs: the link waits beside.
    if (::renameat2(AT_FDCWD, (hold / name).c_str(), AT_FDCWD, (fs::path(user_dir) / name).c_str(),
                    RENAME_NOREPLACE) == 0)
      ++n;
  }
  if (n > 0) zavo::logic::sync_dir_of((fs::path(user_dir) / ".").string());
  return n;
}

void register_workspace_update() {
  auto& registry = rime::Registry::instance();
  // May be called repeatedly: it registers only when the name is empty or held by another
  // component, such as librime's own.
  if (!dynamic_cast<KeptWorkspaceUpdateComponent*>(registry.Find(kTaskName)))
    registry.Register(kTaskName, new KeptWorkspaceUpdateComponent);
}

}  // namespace zavo::input::native
