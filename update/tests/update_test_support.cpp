/*
 * Implements the clocks, loopback endpoints and file helpers shared by the update tests.
 * ManualClock keeps its sleepers' deadlines in a set under one mutex, and a single condition
 * variable serves both the sleepers and a test waiting for them to arrive. InstantClock never
 * blocks and just records what was asked of it. EndpointServers swaps the process-wide endpoint
 * table for its lifetime, so two of them should not overlap.
 */
#include "update/tests/update_test_support.h"

#include <fstream>
#include <random>
#include <sstream>

#include "update/network_routes.h"

namespace zavo::update::testing {

double ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

WallTime ManualClock::wall() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_base_ + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(now_));
}

// Stores the base with the elapsed time taken off, so wall() returns t right away: at now_ 599 the
// base is t minus 599 s, and wall() adds the 599 back.
void ManualClock::set_wall(WallTime t) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_base_ = t - std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(now_));
}

bool ManualClock::sleep(double seconds, const CancelPtr& cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The id keeps sleepers with equal deadlines apart, so each removes its own entry.
  const auto key = std::make_pair(now_ + seconds, next_id_++);
  deadlines_.insert(key);
  cv_.notify_all();
  uint64_t wake = 0;
  if (cancel) {
    // The callback takes mutex_, so holding it across add_wake would deadlock if the token called
    // back at once.
    lock.unlock();
    wake = cancel->add_wake([this] {
      std::lock_guard<std::mutex> l(mutex_);
      cv_.notify_all();
    });
    lock.lock();
  }
  // The condition is tested before blocking, so an advance or a cancel that came while the lock
  // was released is not missed.
  cv_.wait(lock, [&] { return now_ >= key.first || (cancel && cancel->cancelled()); });
  // advance() may have erased the entry already; erasing a missing key does nothing.
  deadlines_.erase(key);
  cv_.notify_all();
  lock.unlock();
  if (cancel) cancel->remove_wake(wake);
  // Cancellation wins even when the deadline has passed too.
  return !(cancel && cancel->cancelled());
}

void ManualClock::advance(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += seconds;
  // Sleepers that are due no longer count as waiting.
  while (!deadlines_.empty() && deadlines_.begin()->first <= now_) deadlines_.erase(deadlines_.begin());
  cv_.notify_all();
}

// Has no timeout: it blocks for good if fewer than n sleepers ever arrive.
void ManualClock::wait_for_sleepers(size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return deadlines_.size() >= n; });
}

double InstantClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

// Takes no lock itself, since now() locks the same non-recursive mutex.
WallTime InstantClock::wall() const {
  return WallTime(std::chrono::seconds(1'700'000'000)) +
         std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(now()));
}

bool InstantClock::sleep(double seconds, const CancelPtr& cancel) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Time moves and the duration is recorded even if the token has already fired.
  now_ += seconds;
  sleeps_.push_back(seconds);
  return !(cancel && cancel->cancelled());
}

std::vector<double> InstantClock::sleeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

EndpointServers::EndpointServers() {
  table.owner = "tovakri";
  table.repository = "zavo";
  table.codeHostWeb = web.url("");
  table.codeHostAPI = api.url("");
  table.download = download.url("");
  table.mirror = mirror.url("");
  table.hub = hub.url("");
  table.hubMirror = hubMirror.url("");
  set_update_endpoints(table);
  NetworkRoutes::shared().setResourceRoute(ResourceRoutePreference::auto_);
  NetworkRoutes::shared().setModelRoute(ModelRoutePreference::auto_);
  // Statuses from an earlier test would change the shared instance's order, so all go back to
  // unknown.
  std::map<RouteEndpoint, RouteProbeStatus> unknown;
  for (auto e : kRouteEndpoints) unknown[e] = RouteProbeStatus{};
  NetworkRoutes::shared().setStatusesForTesting(unknown);
}

EndpointServers::~EndpointServers() { set_update_endpoints(built_in_update_endpoints()); }

TempDir::TempDir() {
  std::random_device rd;
  path = std::filesystem::temp_directory_path() /
         ("zavo-update-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  // With an error code, a failed removal cannot throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A missing file reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace zavo::update::testing
