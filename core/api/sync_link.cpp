#include "core/api/sync_link.h"

#include <memory>
#include <mutex>

#include "core/api/core.h"
#include "core/api/rime_core.h"
#include "core/pipeline/addons/cold_store.h"
#include "core/services/dicts/store.h"
#include "core/sync/core_link.h"

namespace zavo::input {

void register_sync_link() {
  static std::once_flag once;
  std::call_once(once, [] {
    sync::set_core_link_provider([](ZavoCore* core) -> std::optional<sync::CoreLink> {
      if (!core || !core->rime) return std::nullopt;
      sync::CoreLink link;
      link.user_dir = core->user_data_dir;
      link.main_dict = dicts::main_dict();
      // the dictionary may change while a sync handle lives
      link.current_main_dict = [] { return dicts::main_dict(); };
      link.start_user_sync = [core](std::shared_ptr<const std::atomic<std::int32_t>>* status) {
        // Sync reports its own outcome; the core's sync events stay for the caller's syncs.
        auto holder = std::make_shared<UserSyncResult>();
        holder->notify = false;
        const ZavoStatus st = rime_core_sync_user_data(core->rime.get(), holder);
        if (st == ZAVO_STATUS_OK && status)
          *status = std::shared_ptr<const std::atomic<std::int32_t>>(holder, &holder->result);
        return static_cast<int>(st);
      };
      link.is_maintaining = [core] { return zavo_core_is_maintaining(core); };
      // A merge replaces the cold word file under the store's lock, and the store reloads.
      link.update_cold_words = [dir = core->user_data_dir](const std::function<bool()>& step) {
        addons::update_cold_word_file(dir, step);
      };
      return link;
    });
  });
}

}  // namespace zavo::input
