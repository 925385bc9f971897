/*
 * Holds the state behind a list of deleted words and announces changes to it by property name.
 * Calls that need the input method start an exchange and return at once; the getters give the
 * earlier values until the reply has been applied, and changed tells which one to read again.
 */
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/control/user_dict_control_client.h"
#include "settings/ui/reply_records.h"

namespace zavo::settings::dicts {

using settings::DeletedWordEntry;

// The words deleted while typing, asked of the running input method over its control socket.
// Main thread only; exchanges run on worker threads and a newer list request drops the reply
// of an older one.
class DeletedWordsStore : public QObject {
  Q_OBJECT
 public:
  using Sender = std::function<UserDictControlIPC::SendResult(const UserDictControlIPC::Request&)>;

  explicit DeletedWordsStore(std::filesystem::path userDataDir, Sender sender = {});
  ~DeletedWordsStore() override;

  const std::vector<DeletedWordEntry>& entries() const { return entries_; }
  int64_t total() const { return total_; }
  int64_t allTotal() const { return allTotal_; }
  bool isReadonly() const { return isReadonly_; }
  bool anyReadonly() const { return anyReadonly_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& busyID() const { return busyID_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& statusMessage() const { return statusMessage_; }
  const std::filesystem::path& userDataDir() const { return userDataDir_; }

  void load(const std::string& query, bool append);
  void queryChanged(const std::string& query);
  void restore(const DeletedWordEntry& entry);

 signals:
  void changed(const QString& property);

 private:
  // Stores first and signals second, so a directly connected slot already reads the new value. It
  // signals even when the value is the same.
  template <typename T>
  void set(T& member, T value, const char* name) {
    member = std::move(value);
    emit changed(QString::fromLatin1(name));
  }
  void run(UserDictControlIPC::Request request,
           std::function<void(DeletedWordsStore&, const UserDictControlIPC::SendResult&)> apply);

  std::vector<DeletedWordEntry> entries_;
  // total_ bounds the paging in load: appending stops once entries_ is that long.
  int64_t total_ = 0, allTotal_ = 0;
  bool isReadonly_ = false, anyReadonly_ = false, loading_ = false;
  std::optional<std::string> busyID_, error_, statusMessage_;
  std::filesystem::path userDataDir_;
  int32_t pageSize_ = 100;
  std::string currentQuery_;
  // Number of the latest list request or query change; a list reply carrying an older one is
  // dropped.
  uint64_t requestID_ = 0;
  Sender sender_;
  // Worker threads hold this weakly; it ends with the store.
  std::shared_ptr<DeletedWordsStore*> self_;
};

}  // namespace zavo::settings::dicts
