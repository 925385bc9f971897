#pragma once

// Small pieces the add-ons share.

#include <string>
#include <string_view>

#include "core/logic/config_reader.h"
#include "core/pipeline/item.h"
#include "core/pipeline/tool_host.h"

namespace zavo::addons {

// A tool that reads its settings below a name space given in the schema ("name@space").
class NameSpaced {
public:
    virtual ~NameSpaced() = default;
    const std::string& name_space() const { return name_space_; }

protected:
    NameSpaced(std::string_view given, std::string_view fallback)
        : name_space_(given.empty() ? fallback : given) {}
    std::string name_space_;
};

inline const logic::ConfigReader& config_of(pipeline::ToolHost& host) {
    return host.session().config();
}

// The second character of a recognizer pattern such as "^R[0-9]+", else the fallback.
inline char pattern_prefix(const logic::ConfigReader& cfg, const std::string& key, char fallback) {
    const auto p = cfg.get_string(key);
    return p && p->size() >= 2 ? (*p)[1] : fallback;
}

// An item made by a translator: covers the whole input, stands for no menu candidate.
inline pipeline::Item generated(std::string text, size_t input_size, double quality = 0,
                                std::string comment = {}, std::string type = {}) {
    pipeline::Item item;
    item.text = std::move(text);
    item.comment = std::move(comment);
    item.type = std::move(type);
    item.start = 0;
    item.end = input_size;
    item.quality = quality;
    item.index = -1;
    item.origin = pipeline::kOriginTranslator;
    return item;
}

inline std::string without_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ') out.push_back(c);
    return out;
}

}  // namespace zavo::addons
