#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::sys {

// Answers the integer hardware queries the core asks by name ("hw.logicalcpu", "hw.physicalcpu",
// "hw.perflevel0.logicalcpu") from the Linux CPU topology files. Only CPUs the process may run on
// count, so a container or a taskset limit shrinks every answer.
class SysInfo {
public:
    // The running machine: root "/" and the process's affinity mask.
    SysInfo();
    // A copied topology tree under `root` (tests) with an explicit set of allowed CPU numbers.
    SysInfo(std::string root, std::vector<int> allowed_cpus);

    // Logical CPUs the process may use; 0 when the platform cannot tell.
    uint32_t hardware_threads() const;
    // The named value, or nothing when the name is unknown or this machine has no such value
    // (for example "hw.perflevel0.logicalcpu" on a CPU without performance and efficiency cores).
    std::optional<int64_t> read_int(std::string_view name) const;

private:
    std::optional<int64_t> physical_cores() const;
    std::optional<int64_t> performance_cpus() const;

    std::string root_;
    std::vector<int> allowed_;
};

// CPU numbers in a kernel list such as "0-3,8,10-11"; malformed pieces are skipped.
std::vector<int> parse_cpu_list(std::string_view text);

}  // namespace zavo::sys
