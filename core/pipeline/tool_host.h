#pragma once

#include <string_view>

#include "core/logic/session_host.h"

namespace zavo::pipeline {

struct Item;

// Session services a tool may use. Implemented by the native session; outlives the pipeline,
// so a tool may keep the pointer it receives in configure.
class ToolHost {
public:
    virtual ~ToolHost() = default;
    // Configuration reader, options, input, user folder and dictionary lookups.
    virtual logic::SessionHost& session() = 0;
    virtual void commit_text(std::string_view text) = 0;
    virtual void set_input(std::string_view input) = 0;
    virtual void clear_composition() = 0;
    // The merged menu is rebuilt at the next opportunity.
    virtual void refresh() = 0;
    // A copy of the highlighted menu entry, kept by the host until the next call; null when
    // nothing is highlighted.
    virtual const Item* highlighted() const = 0;
    virtual bool first_segment_has_tag(std::string_view tag) const = 0;
    virtual void send_key(int keycode, int modifiers) = 0;
};

}  // namespace zavo::pipeline
