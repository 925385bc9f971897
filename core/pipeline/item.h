#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/logic/cand.h"

namespace zavo::pipeline {

// Where an item came from.
enum Origin : uint8_t {
    kOriginMenu = 0,        // a librime menu candidate
    kOriginWrapped = 1,     // a menu candidate whose genuine candidate has another text
    kOriginTranslator = 2,  // made by a pipeline translator
    kOriginReranker = 3,    // made by the reranker (ledger entries only)
};

// A candidate on its way through the pipeline. Moved, never shared.
struct Item : logic::Cand {
    uint8_t origin = kOriginMenu;
    std::string genuine_text;  // text of the genuine candidate behind a wrapped one
};

// What filters compare: the genuine text when the item wraps another candidate.
inline std::string_view subject_text(const Item& item) {
    return item.genuine_text.empty() ? std::string_view(item.text)
                                     : std::string_view(item.genuine_text);
}

// The input as every tool sees it; the views live for the duration of one call.
struct InputView {
    std::string_view input;  // raw, spaces included
    std::string_view code;   // the input without ASCII spaces
    uint32_t generation = 0;  // configuration generation of the pipeline
};

// One key, as librime sees it: an X11 keysym and librime's modifier mask.
struct KeyEvent {
    int32_t keycode = 0;
    int32_t modifiers = 0;
};

constexpr int32_t kModShift = 1;
constexpr int32_t kModControl = 4;
constexpr int32_t kModAlt = 8;
constexpr int32_t kModSuper = 1 << 26;
constexpr int32_t kModRelease = 1 << 30;

}  // namespace zavo::pipeline
