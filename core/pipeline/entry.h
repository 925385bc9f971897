#pragma once

#include <cstdint>
#include <string>

#include "core/logic/cand.h"
#include "core/pipeline/item.h"

namespace zavo::pipeline {

// One line of the merged menu the session shows.
struct Entry {
    logic::Cand cand;
    int32_t source_index = -1;  // librime menu position, -1 when it stands for no menu candidate
    uint8_t origin = kOriginMenu;
    std::string genuine_text;
    std::string extra_text;  // filled by the session for formula entries
    std::string extra_note;
};

}  // namespace zavo::pipeline
