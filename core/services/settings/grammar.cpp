#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/services/settings/text.h"
#include "core/services/settings/writer.h"

namespace zavo::input::settings {

bool has_grammar(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  return ::stat(join_path(dir, kGrammarFile).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size > 0;
}

bool sync_grammar_patch(const std::string& user_dir, const std::string& shared_dir) {
  if (user_dir.empty()) return false;
  std::string path = join_path(user_dir, kGrammarPatchFile);
  bool exists = path_exists(path);
  if (has_grammar(user_dir) || has_grammar(shared_dir)) {
    if (!exists) return false;
    std::string content;
    if (!read_file(path, &content)) return false;
    std::string first = content.substr(0, content.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first != kGrammarAutoMarker) return false;
    return ::unlink(path.c_str()) == 0;
  }
  if (exists) return false;
  // Written through a temporary file: a half-written patch would switch the grammar off
  // without the marker that lets us remove it later.
  std::string text = std::string(kGrammarAutoMarker) +
                     "\npatch:\n"
                     "  grammar/language: \"\"\n"
                     "  translator/contextual_suggestions: false\n"
                     "  model_badge_filter/badge: \"\"\n";
  return write_atomic(path, text);
}

}  // namespace zavo::input::settings
