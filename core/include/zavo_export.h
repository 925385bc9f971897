#pragma once

// Marks the entry points that leave libzavo_input_core; everything else is hidden.
#if defined(__GNUC__)
#define ZAVO_API __attribute__((visibility("default")))
#else
#define ZAVO_API
#endif
