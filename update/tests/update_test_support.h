#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/http/testing/loopback_server.h"
#include "update/update_clock.h"
#include "update/update_endpoints.h"

namespace zavo::update::testing {

// A clock that moves only when the test says so. Sleepers wake when advance() passes their
// deadline or their token fires.
class ManualClock final : public UpdateClock {
 public:
  double now() const override;
  WallTime wall() const override;
  bool sleep(double seconds, const CancelPtr& cancel) override;
  void advance(double seconds);
  void set_wall(WallTime t);
  // Blocks until at least `n` sleepers wait.
  void wait_for_sleepers(size_t n);

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  double now_ = 0;
  WallTime wall_base_ = WallTime(std::chrono::seconds(1'700'000'000));
  std::multiset<std::pair<double, uint64_t>> deadlines_;
  uint64_t next_id_ = 1;
};

// A clock whose sleeps return at once, moving its time forward and recording each duration.
class InstantClock final : public UpdateClock {
 public:
  double now() const override;
  WallTime wall() const override;
  bool sleep(double seconds, const CancelPtr& cancel) override;
  std::vector<double> sleeps() const;

 private:
  mutable std::mutex mutex_;
  double now_ = 0;
  std::vector<double> sleeps_;
};

// One loopback server per host of the endpoint table, installed as the table.
struct EndpointServers {
  EndpointServers();
  ~EndpointServers();
  zavo::testing::LoopbackServer web, api, download, mirror, hub, hubMirror;
  UpdateEndpoints table;
};

// A fresh folder under the test temp dir, removed at destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace zavo::update::testing
