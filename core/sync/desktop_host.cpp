#include "core/sync/desktop_host.h"

#include <mutex>
#include <thread>
#include <vector>

#include "core/logic/overrides.h"
#include "core/services/json/flat_json.h"
#include "core/services/settings/catalogue.h"
#include "core/services/settings/writer.h"
#include "core/sync/habits.h"
#include "core/sync/mapping_sync.h"
#include "core/sync/sync_log.h"
#include "core/sync/userdb_snapshot.h"

namespace zavo::input::sync {

namespace {

std::mutex& provider_mutex() {
    static std::mutex m;
    return m;
}

CoreLinkProvider& provider() {
    static CoreLinkProvider p;
    return p;
}

std::string left_out_text(const SnapshotCut& cut) {
    const std::string n = std::to_string(cut.left_out);
    if (cut.own_left_out == 0) return "本机词典超出能发送的大小，" + n + " 个从其他设备同步来的词条没有发送";
    return "本机词典超出能发送的大小，" + n + " 个词条没有发送，其中 " + std::to_string(cut.own_left_out) +
           " 个是本机自己的词";
}

class DesktopHost : public Host {
public:
    DesktopHost(CoreLink link, DesktopHostTiming timing) : link_(std::move(link)), timing_(timing) {}

    bool export_userdb(std::string* out, std::string* error) override {
        note_own_uses(link_.user_dir, main_dict(), link_.snapshot_limit);
        if (!rime_sync(error)) return false;
        SnapshotCut cut;
        int r = read_own_snapshot(link_.user_dir, main_dict(), out, link_.snapshot_limit, &cut);
        if (r == 0) {
            if (cut.left_out > 0) {
                sync_log("dictionary export past the read limit: %zu entries left out, %zu of them "
                         "this device's own",
                         cut.left_out, cut.own_left_out);
                *error = left_out_text(cut);
            }
            return true;
        }
        if (r == 4) {
            out->clear();
            return true;
        }
        *error = "读不到本机词典快照";
        return false;
    }

    bool import_userdb(const std::string& peer_id, const std::string& snapshot,
                       std::string* error) override {
        return import_userdb(peer_id, snapshot, error, {});
    }
    bool import_userdb(const std::string& peer_id, const std::string& snapshot, std::string* error,
                       const std::function<bool()>& forgotten) override {
        left_out_ = 0;
        const auto gone = [&] {
            if (!forgotten || !forgotten()) return false;
            // Staged after the forget removed the device's folder, it would be merged by the
            // next sync of librime's, for whichever device.
            remove_peer_snapshot(link_.user_dir, peer_id);
            *error = kForgotten;
            return true;
        };
        if (gone()) return false;
        // The stage notes the use of this device's own words too, with the keys the peer brings.
        // A forget or a stop during a long staging ends it within moments.
        const auto stop = [&] { return (forgotten && forgotten()) || cancelled(); };
        const int staged = stage_peer_snapshot(link_.user_dir, peer_id, main_dict(), snapshot, error,
                                               link_.snapshot_limit, &left_out_, stop);
        if (staged == 9 && !gone()) *error = kStopped;
        if (staged != 0 && staged != 7 && staged != 8) return false;
        // A snapshot staged in part, or with the record of what peers taught begun anew, is
        // merged all the same, and the session says so: the first is not all the peer sent,
        // the second is, with a remark.
        const std::string said = staged != 0 ? *error : std::string();
        if (gone()) return false;
        const bool synced = rime_sync(error);
        // Forgotten while librime merged: its merge cannot be taken back, its staged snapshot can.
        if (gone() || !synced) return false;
        *error = said;
        return staged != 7;
    }

    std::size_t import_left_out() const override { return left_out_; }

    std::string export_config() override {
        return settings::export_shared(link_.user_dir, settings::kDesktop);
    }

    bool import_config(const std::string& payload, std::string* applied, std::string* error) override {
        std::vector<std::string> changed;
        if (settings::import_shared(link_.user_dir, payload, settings::kDesktop, &changed) != 0) {
            *error = "写不进设置";
            return false;
        }
        std::string s = "[";
        for (std::size_t i = 0; i < changed.size(); ++i) {
            if (i) s += ',';
            s += json::quote(changed[i]);
        }
        *applied = s + "]";
        if (!changed.empty()) zavo::logic::RuntimeOverrides::notify_changed();
        return true;
    }

    bool export_cold(std::string* out, std::string* error) override {
        return export_cold_state(link_.user_dir, out, error, 0);
    }

    bool import_cold(const std::string& peer_id, const std::string& payload,
                     std::string* error) override {
        bool result = false, ran = false;
        auto step = [&] {
            ran = true;
            bool changed = false;
            result = merge_cold_state(link_.user_dir, payload, &changed, error, 0, peer_id);
            return result && changed;
        };
        if (link_.update_cold_words) link_.update_cold_words(step);
        else step();
        // The store could not take its file lock: nothing was merged, and the failure needs a text.
        if (!ran && error) *error = "写不进小黑屋词表";
        return result;
    }

    bool export_mapping(std::string* out, std::string* error) override {
        return sync::export_mapping(link_.user_dir, out, error);
    }
    bool import_mapping(const std::string& peer_id, const std::string& payload,
                        std::string* error) override {
        return merge_mapping(link_.user_dir, payload, error, peer_id);
    }
    bool export_recent(std::string* out, std::string* error) override {
        return export_recent_words(link_.user_dir, out, error);
    }
    bool import_recent(const std::string& payload, std::string* error) override {
        bool changed = false;
        return merge_recent_words(link_.user_dir, payload, &changed, error);
    }

private:
    // The dictionary can be switched while the handle lives: ask the link at each call when
    // it can tell.
    std::string main_dict() const {
        std::string name = link_.current_main_dict ? link_.current_main_dict() : link_.main_dict;
        return name.empty() ? "rime_ice" : name;
    }

    // Runs librime's user-data sync and waits, within one deadline, until librime is done.
    bool rime_sync(std::string* error) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + timing_.deadline;
        std::shared_ptr<const std::atomic<std::int32_t>> status;
        if (!link_.start_user_sync || !link_.is_maintaining) {
            *error = "Rime 同步失败";
            return false;
        }
        for (;;) {
            int r = link_.start_user_sync(&status);
            if (r == 0) break;
            if (r != 3) {
                *error = "Rime 同步失败";
                return false;
            }
            if (Clock::now() >= deadline) {
                *error = "输入法一直在部署";
                return false;
            }
            if (cancelled()) {
                *error = kStopped;
                return false;
            }
            std::this_thread::sleep_for(timing_.busy_poll);
        }
        while (link_.is_maintaining()) {
            if (Clock::now() >= deadline) {
                *error = "Rime 同步超时";
                return false;
            }
            if (cancelled()) {
                *error = kStopped;
                return false;
            }
            std::this_thread::sleep_for(timing_.wait_poll);
        }
        if (status && status->load(std::memory_order_acquire) == 0) return true;
        *error = "Rime 未能完成用户词库同步，请检查日志";
        return false;
    }

    bool cancelled() const { return timing_.cancelled && timing_.cancelled(); }

    static constexpr char kStopped[] = "同步已停止";
    static constexpr char kForgotten[] = "已解除与这台设备的配对，同步已停止";
    CoreLink link_;
    DesktopHostTiming timing_;
    std::size_t left_out_ = 0;
};

}  // namespace

void set_core_link_provider(CoreLinkProvider p) {
    std::lock_guard lock(provider_mutex());
    provider() = std::move(p);
}

std::optional<CoreLink> core_link(ZavoCore* core) {
    CoreLinkProvider p;
    {
        std::lock_guard lock(provider_mutex());
        p = provider();
    }
    if (!p || !core) return std::nullopt;
    return p(core);
}

std::unique_ptr<Host> make_desktop_host(CoreLink link, DesktopHostTiming timing) {
    return std::make_unique<DesktopHost>(std::move(link), timing);
}

}  // namespace zavo::input::sync
