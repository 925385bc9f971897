// A walk over a GGUF file's header that checks every type value against the kinds the format
// defines, before ggml's reader stores them into its enumerations (which is undefined for an
// unknown value). Nothing but the header is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zavo {

// The header of the GGUF data in `f` (at most `size` bytes from the current position) is well
// formed and names only known value and tensor types. On false, `error` says why.
bool gguf_header_types_known(std::FILE* f, uint64_t size, std::string* error);

// The same for a file; false as well when it is not a regular file.
bool gguf_file_types_known(const std::string& path, std::string* error);

}  // namespace zavo
