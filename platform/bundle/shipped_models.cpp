/*
 * Installs a bundled model into the user's library in an order that keeps half-done work out of
 * sight. After the first-start checks it filters the shipped folders by name and content, copies
 * the chosen one through a staging folder and renames it into place. The selection is written
 * last, because its presence makes later calls return at once.
 */
#include "platform/bundle/shipped_models.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <vector>

#include "platform/sys/replace_file.h"

namespace zavo::platform {
namespace fs = std::filesystem;
namespace {

// A missing file, an empty file and a failed query all count as no content.
bool has_content(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// Callers get the same "" as when there was nothing to do; only the error text tells the two
// apart.
std::string fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return {};
}

}  // namespace

std::string seed_shipped_model(const fs::path& shared_support, const fs::path& user_data_dir,
                               std::string* error) {
  std::error_code ec;
  const fs::path library = user_data_dir / ".zavo-models";
  const fs::path selection = library / "selection";
  // a selection of any kind, or the user's own model, means this is not a first start
  if (fs::exists(fs::symlink_status(selection, ec)) || has_content(user_data_dir / "zavo.gguf")) return {};
  const fs::path shipped = shared_support / "models";
  std::vector<std::string> names;
  static const std::regex managed("^[A-Za-z0-9_-]+-[0-9a-f]{40}$");
  for (fs::directory_iterator it(shipped, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::regex_match(name, managed) && has_content(it->path() / "zavo.gguf") &&
        has_content(it->path() / "zavo.vocab.txt"))
      names.push_back(name);
  }
  if (names.empty()) return {};
  // Directory order is unspecified, so sorting makes the choice repeatable.
  std::sort(names.begin(), names.end());
  const std::string name = names.front();
  const fs::path target = library / name;

  fs::create_directories(library, ec);
  if (ec) return fail(error, "cannot create " + library.string() + ": " + ec.message());
  if (!fs::exists(fs::symlink_status(target, ec))) {
    // copied beside the library's folders first, so that a folder of that name is always whole
    const fs::path staging = library / (".seed-" + std::to_string(::getpid()));
    // Leftovers under the same process id would make copy_file fail, as it does not overwrite.
    fs::remove_all(staging, ec);
    fs::create_directory(staging, ec);
    bool ok = !ec;
    for (const char* file : {"zavo.gguf", "zavo.vocab.txt"})
      ok = ok && fs::copy_file(shipped / name / file, staging / file, ec) && !ec;
    if (ok) fs::rename(staging, target, ec);
    if (!ok || ec) {
      // Saved first, because remove_all overwrites ec.
      const std::string why = ec.message();
      fs::remove_all(staging, ec);
      return fail(error, "cannot copy the shipped model into " + library.string() + ": " + why);
    }
  }
  // Written whole: a reader sees no selection or this one.
  int why = 0;
  if (!zavo::sys::replace_file(selection.string(), name + "\n", {.mode = 0644}, &why))
    return fail(error, "cannot write " + selection.string() + ": " + std::strerror(why));
  return name;
}

}  // namespace zavo::platform
