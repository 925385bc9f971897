#pragma once

#include <string>

namespace zavo::logic {

// Creates the file readable and writable by its owner only when it does not exist yet; the logs
// that hold typed and host text go through it before their first append.
void create_private(const std::string& path);

// A text as one TSV field: tabs, line feeds and carriage returns become spaces.
std::string tsv_field(const std::string& text);

}  // namespace zavo::logic
