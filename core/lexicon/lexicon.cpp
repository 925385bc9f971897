#include "core/lexicon/lexicon.h"

#include <sys/stat.h>

namespace zavo {

namespace {

bool is_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Dictionary packs are not installable yet, so the user directory adds nothing for now.
std::vector<std::string> lexicon_sources(const std::string& lexicon_dir,
                                         const std::string& user_dir) {
    (void)user_dir;
    std::vector<std::string> out;
    if (lexicon_dir.empty()) return out;
    const std::string base = lexicon_dir.back() == '/' ? lexicon_dir : lexicon_dir + "/";
    for (const char* name : {"8105.dict.yaml", "base.dict.yaml", "ext.dict.yaml"}) {
        std::string path = base + name;
        if (is_file(path)) out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> lexicon_source_files(const std::string& lexicon_dir,
                                              const std::string& user_dir) {
    return lexicon_sources(lexicon_dir, user_dir);
}

}  // namespace zavo
