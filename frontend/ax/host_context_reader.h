#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend/core/core_handle.h"

namespace zavo::frontend {

// What the controller uses of the host context reader. The reader proper (text before the
// caret through accessibility or the client's surrounding text) joins with the caret work;
// this one reads nothing, reports no secure field and hands the generation on.
class HostContextReader {
 public:
  HostContextReader(std::shared_ptr<SessionHandle> session, int64_t pid, uint64_t generation,
                    std::function<void()> privacyChanged)
      : generation_(generation) {}

  void setReadText(bool read) {}
  std::optional<int64_t> currentBase() const { return std::nullopt; }
  void appendCommit(const std::string& text, std::optional<int64_t> base) {}
  bool fieldIsSecure() const { return false; }
  void invalidate() {}
  // False: no estimate, the caller reports a host edit instead.
  bool deleteForward() { return false; }
  bool deleteBackward() { return false; }
  // Ends reading; the generation the next reader continues from.
  uint64_t stop() { return generation_; }

 private:
  uint64_t generation_;
};

}  // namespace zavo::frontend
