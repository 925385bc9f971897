#include "core/services/dicts/compose.h"

namespace zavo::input::dicts {

// The merge of imported lists lives here once the import store is built; until then nothing is
// composed, the previous candidate stays, and callers that ignore the result go on.
int compose(const std::string&, const std::string&, std::string*) { return 8; }

}  // namespace zavo::input::dicts
