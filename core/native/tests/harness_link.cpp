// The core's test helpers (temporary folders, a core on the fixture schemas), shared with the
// interface tests.
#include "core/api/tests/harness.cpp"
