// Writes "lua/lunar.db": the lunar reading of every date 1900-2100 as a librime reverse-lookup
// database, built with librime's own builder so the core opens it like any reverse dictionary.
//   zavo_lunar_db <output file> [--dump YYYYMMDD...]
#include <rime/dict/reverse_lookup_dictionary.h>
#include <rime/dict/vocabulary.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "data/lunar/calendar.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output> [--dump YYYYMMDD...]\n", argv[0]);
        return 2;
    }
    using namespace zavo::lunar;
    const auto recs = records(jdn_of(1900, 1, 1), jdn_of(2100, 12, 31));
    if (argc > 2 && std::strcmp(argv[2], "--dump") == 0) {
        for (int i = 3; i < argc; ++i) {
            auto it = recs.find(argv[i]);
            std::printf("%s %s\n", argv[i], it == recs.end() ? "-" : it->second.c_str());
        }
        return 0;
    }
    // The builder maps each code of the syllabary to the texts under it and stores text -> codes:
    // here the record is the code and the date the text.
    rime::Syllabary syllabary;
    for (const auto& [date, rec] : recs) syllabary.insert(rec);
    std::map<std::string, int> ids;
    int id = 0;
    for (const auto& s : syllabary) ids[s] = id++;
    rime::Vocabulary vocabulary;
    for (const auto& [date, rec] : recs) {
        auto entry = std::make_shared<rime::ShortDictEntry>();
        entry->text = date;
        vocabulary[ids[rec]].entries.push_back(entry);
    }
    const std::filesystem::path out(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(out.parent_path(), ec);
    const std::filesystem::path tmp = out.string() + ".tmp";
    std::filesystem::remove(tmp, ec);
    {
        rime::ReverseDb db(rime::path(tmp.string()));
        if (!db.Build(nullptr, syllabary, vocabulary, rime::ReverseLookupTable(), 0) ||
            !db.Save()) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "cannot move %s: %s\n", tmp.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
