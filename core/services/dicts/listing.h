// The dictionary page's views of the store: the listing with the build state, one dictionary's
// record, updates of a dictionary and paging through its entries.
#pragma once

#include <cstdint>
#include <string>

namespace zavo::input::dicts {

int list(const std::string& user_dir, std::string* out);
std::string dict_json(const std::string& user_dir, const std::string& id, bool enabled);
int update(const std::string& user_dir, const std::string& shared_dir, const std::string& id,
           const std::string& patch, std::string* out);
int entries(const std::string& user_dir, const std::string& scope, const std::string& filter,
            const std::string& query, int32_t offset, int32_t limit, std::string* out);

}  // namespace zavo::input::dicts
