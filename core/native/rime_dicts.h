// librime's dictionaries and reverse dictionaries, opened once and kept. Its own translation unit:
// librime's dictionary headers only build as C++17.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zavo::input::native {

std::string rime_user_dir();
std::string rime_shared_dir();

// A reverse dictionary name from configuration must stay inside librime's data folders.
bool reverse_name_stays_inside(const std::string& name);

// Whether librime loads the dictionary of the schema's translator; false with its name in
// *failed when it does not. A schema without one passes. The caller holds the librime mutex.
bool schema_dictionary_loads(const std::string& schema_id, std::string* failed);

class RimeDicts {
 public:
  RimeDicts();
  ~RimeDicts();
  RimeDicts(const RimeDicts&) = delete;
  RimeDicts& operator=(const RimeDicts&) = delete;

  // The codes the reverse dictionary holds for text.
  std::optional<std::string> reverse_lookup(const std::string& name, const std::string& text);
  // Word texts under a code prefix of the schema's dictionary.
  std::vector<std::string> lookup_texts(const std::string& schema_id, const std::string& code,
                                        int32_t limit);
  // Phrases whose code is exactly the two syllables, accepted by `accept`, once each.
  std::vector<std::pair<std::string, std::optional<double>>> exact_phrase(
      const std::string& schema_id, const std::string& first, const std::string& second,
      int32_t limit, const std::function<bool(const std::string&)>& accept);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zavo::input::native
