#pragma once
// A line of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), 0 when absent.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

inline std::int64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::string(key).size();
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0) return std::atoll(line.c_str() + n);
    }
    return 0;
}
