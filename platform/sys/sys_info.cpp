/*
 * Turns the process's CPU affinity and the kernel's topology files into the numbers that callers
 * ask for by name. The allowed CPU list is fixed at construction, while the topology files under
 * the root are read again on every query, so nothing is cached. Each file-based answer is narrowed
 * to the allowed list, and a missing or unparsable value travels up as nullopt instead of a guess.
 */
#include "platform/sys/sys_info.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace zavo::sys {
namespace {

std::vector<int> affinity_cpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks for the calling thread's own mask. If the call fails, the list stays empty and
    // the fallback below numbers the online CPUs from 0; a sysconf result of -1 then adds nothing.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set)) cpus.push_back(i);
        }
    }
    if (cpus.empty()) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < n && i < CPU_SETSIZE; ++i) cpus.push_back(static_cast<int>(i));
    }
    return cpus;
}

// An empty file yields an empty string; nullopt means that it could not be opened.
std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// from_chars skips no whitespace itself, hence the loop. Parsing stops at the first non-digit, so
// "3\n" reads as 3.
std::optional<int64_t> read_number(const std::string& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    const char* p = text->data();
    const char* end = p + text->size();
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || ptr == p) return std::nullopt;
    return v;
}

}  // namespace

std::vector<int> parse_cpu_list(std::string_view text) {
    std::vector<int> cpus;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        std::string_view piece = text.substr(pos, comma == std::string_view::npos ? text.npos
                                                                                  : comma - pos);
        // Moves on before any `continue` below, so a skipped piece cannot stall the loop.
        pos = comma == std::string_view::npos ? text.size() : comma + 1;
        while (!piece.empty() && (piece.back() == '\n' || piece.back() == ' ')) piece.remove_suffix(1);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        if (piece.empty()) continue;
        int lo = 0, hi = 0;
        size_t dash = piece.find('-');
        // The whole piece must be consumed: "3x" is refused, not read as 3.
        auto num = [](std::string_view s, int& out) {
            auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
            return ec == std::errc() && ptr == s.data() + s.size() && out >= 0;
        };
        // A lone "8" becomes the range 8-8. "3-1" is dropped as reversed, and "-1" because nothing
        // precedes its dash.
        if (dash == std::string_view::npos) {
            if (!num(piece, lo)) continue;
            hi = lo;
        } else if (!num(piece.substr(0, dash), lo) || !num(piece.substr(dash + 1), hi) || hi < lo) {
            continue;
        }
        // A corrupt list must not make us allocate without bound.
        hi = std::min(hi, lo + 65535);
        for (int c = lo; c <= hi; ++c) cpus.push_back(c);
    }
    return cpus;
}

SysInfo::SysInfo() : root_("/"), allowed_(affinity_cpus()) {}

SysInfo::SysInfo(std::string root, std::vector<int> allowed_cpus)
    : root_(std::move(root)), allowed_(std::move(allowed_cpus)) {
    // Paths are built by plain concatenation, so the root must end in a slash; an empty root
    // becomes "/".
    if (root_.empty() || root_.back() != '/') root_ += '/';
}

uint32_t SysInfo::hardware_threads() const { return static_cast<uint32_t>(allowed_.size()); }

std::optional<int64_t> SysInfo::read_int(std::string_view name) const {
    if (name == "hw.logicalcpu" || name == "hw.ncpu") {
        // An empty list means unknown, so no value is given instead of 0.
        if (allowed_.empty()) return std::nullopt;
        return static_cast<int64_t>(allowed_.size());
    }
    if (name == "hw.physicalcpu") return physical_cores();
    if (name == "hw.perflevel0.logicalcpu") return performance_cpus();
    return std::nullopt;
}

// Distinct (package, core) pairs among the allowed CPUs: SMT siblings share one core.
std::optional<int64_t> SysInfo::physical_cores() const {
    std::set<std::pair<int64_t, int64_t>> cores;
    for (int cpu : allowed_) {
        std::string dir = root_ + "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        auto package = read_number(dir + "physical_package_id");
        auto core = read_number(dir + "core_id");
        // One unreadable CPU voids the whole answer, since skipping it could undercount the cores.
        if (!package || !core) return std::nullopt;
        // Core ids may repeat across packages, hence the pair. Four CPUs reading (0,0), (0,0),
        // (0,1), (0,1) give 2.
        cores.emplace(*package, *core);
    }
    if (cores.empty()) return std::nullopt;
    return static_cast<int64_t>(cores.size());
}

// Hybrid processors list their performance CPUs under the "cpu_core" PMU; others have no such
// level, which the caller treats like a failed read.
std::optional<int64_t> SysInfo::performance_cpus() const {
    auto text = read_text(root_ + "sys/devices/cpu_core/cpus");
    if (!text) return std::nullopt;
    int64_t count = 0;
    for (int cpu : parse_cpu_list(*text)) {
        // With "0-7" listed and CPUs 0, 1 and 8 allowed, the count is 2.
        if (std::find(allowed_.begin(), allowed_.end(), cpu) != allowed_.end()) ++count;
    }
    if (count == 0) return std::nullopt;
    return count;
}

}  // namespace zavo::sys
