#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/control/user_dict_control_client.h"

namespace zavo::settings {

class AppToast;

struct SyncPeer {
  std::string id, name, platform;
  bool userdb = true, cold = true, recent = true, mapping = true;
  bool host = false;
  bool config = true;
  double lastMs = 0;
  bool lastOk = false;
  std::string lastError, addr;
  bool operator==(const SyncPeer&) const = default;
  static SyncPeer read(const nlohmann::json& record);
};

struct SyncNearby {
  std::string id, name, platform;
  bool operator==(const SyncNearby&) const = default;
  static SyncNearby read(const nlohmann::json& record);
};

struct SyncPrompt {
  // `warning`: set when a paired device already goes by this name.
  std::string peer, name, code, warning;
  bool host = false;
  bool operator==(const SyncPrompt&) const = default;
  static SyncPrompt read(const nlohmann::json& record);
};

// The sync page's controller. It never drives the core's sync service: it sends "sync."
// actions to the running input method over the control socket and mirrors the state every
// successful answer carries. Main thread only; each exchange runs on a worker of its own and
// its answer is applied on the main loop.
class SyncStore : public QObject {
  Q_OBJECT
 public:
  using Request = UserDictControlIPC::Request;
  using Result = UserDictControlIPC::SendResult;
  // One blocking exchange; the control client in the program, a script in tests.
  using Transport =
      std::function<Result(const Request&, const std::filesystem::path& userDataDir, int timeout)>;

  static constexpr int kTimeoutSeconds = 5;
  static constexpr int kFastPollMs = 200;
  static constexpr int kIdlePollMs = 1000;

  explicit SyncStore(std::filesystem::path userDataDir, Transport transport = {},
                     AppToast* toasts = nullptr);
  ~SyncStore() override;

  // ---- published state; every assignment emits changed()
  bool available() const { return available_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::string& myName() const { return myName_; }
  const std::vector<SyncPeer>& peers() const { return peers_; }
  const std::vector<SyncNearby>& nearby() const { return nearby_; }
  const std::set<std::string>& busy() const { return busy_; }
  const std::map<std::string, std::string>& progress() const { return progress_; }
  bool pairing() const { return pairing_; }
  bool searching() const { return searching_; }
  bool nearbyOn() const { return nearbyOn_; }
  const std::optional<SyncPrompt>& prompt() const { return prompt_; }
  // The page sets these two before the answer to its switch or search button arrives.
  void setNearbyOn(bool on);
  void setSearching(bool on);

  const std::filesystem::path& userDataDir() const { return userDataDir_; }
  int64_t lastSeq() const { return lastSeq_; }
  bool inFlight() const { return inFlight_; }
  bool hasTimer() const { return timerGeneration_ != 0; }

  // ---- operations
  void appear();
  // The page's hide handler.
  void stopPolling();
  // Returns at once; the answer arrives later through apply().
  void send(const Request& request);
  void confirm(bool accept);
  void syncNow(const SyncPeer& peer);
  void setPeer(const SyncPeer& peer, const std::map<std::string, nlohmann::json>& changes);
  bool isNear(const SyncPeer& peer) const;
  std::string progressText(const std::string& peerID) const;

  // The steps of every answer; public so the page's tests can feed states directly.
  void apply(const Result& result);
  void parse(const nlohmann::json& state);

  static Request request(const std::string& action);

 signals:
  void changed();

 private:
  void schedule(int delayMs);
  void tick();
  void showNotices(const nlohmann::json& state);
  template <typename T>
  void set(T& member, T value) {
    member = std::move(value);
    emit changed();
  }

  bool available_ = true;
  std::optional<std::string> error_;
  std::string myName_;
  std::vector<SyncPeer> peers_;
  std::vector<SyncNearby> nearby_;
  std::set<std::string> busy_;
  std::map<std::string, std::string> progress_;
  bool pairing_ = false, searching_ = false, nearbyOn_ = false;
  std::optional<SyncPrompt> prompt_;
  std::filesystem::path userDataDir_;
  uint64_t timerGeneration_ = 0;  // 0: no timer; a newer number cancels older firings
  uint64_t timerCounter_ = 0;
  int64_t lastSeq_ = -1;
  bool inFlight_ = false;
  Transport transport_;
  AppToast* toasts_;
  std::shared_ptr<SyncStore*> self_;  // weak handle for the timer
  // Where workers hand their answers: the main loop while the store lives, none after. A worker
  // may outlast the store (and the program's loop) by up to the time-out.
  struct Mailbox;
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace zavo::settings
