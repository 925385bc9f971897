// An in-process registry with the replies and ordering of the daemon's, for tests.
#include <algorithm>

#include "platform/dnssd/dnssd.h"

namespace zavo::platform::dnssd {

namespace {
// Shared by one Ref and the replies queued for it. Each queued reply holds a copy of the pointer
// and tests `alive` when it runs, so a reply already waiting when the Ref is destroyed does
// nothing. The flag has no lock because setting and testing both belong on that one queue.
struct Target {
  SerialQueue* queue;
  bool alive = true;  // queue only
};
}  // namespace

// State shared by the registry and its services, guarded by `mutex`. Replies are posted to queues
// with copies of what they need, so none of them refers to an entry that may be erased before it
// runs.
struct LoopbackRegistry::Impl {
  struct Entry {
    std::string name, type;
    uint16_t port;
    TxtRecord txt;
    const void* owner;  // the Ref that registered it; null for announce()
  };
  struct Browser {
    std::string type;
    std::shared_ptr<Target> target;
    BrowseReply reply;
  };
  struct Pending {
    std::string name, type;
    std::shared_ptr<Target> target;
    ResolveReply reply;
  };

  std::mutex mutex;
  std::vector<Entry> entries;
  std::vector<std::shared_ptr<Browser>> browsers;
  // Resolutions started while `hold` was set. One leaves when it is answered by
  // hold_resolutions(false) or when its Ref is destroyed.
  std::vector<std::shared_ptr<Pending>> held;
  std::map<std::string, int> resolves;
  bool hold = false;

  // With `mutex` held.
  void tell(const Entry& e, bool added) {
    // Goes to the browsers of every service, including the one that registered the entry, each on
    // its own queue.
    for (auto& b : browsers) {
      if (b->type != e.type) continue;
      auto t = b->target;
      auto r = b->reply;
      // Copied here because callers may erase `e` right after tell() returns.
      std::string name = e.name, type = e.type;
      t->queue->async([=] {
        if (t->alive) r(kNoError, added, 1, name, type, "local.");
      });
    }
  }

  // Also needs `mutex` held, since it reads `entries`. Without a matching entry the reply gets
  // kNotRunning and an empty Resolved. The scan does not stop at the first match, so if announce()
  // added the same name and type twice, the later port and TXT record win.
  void answer(const std::shared_ptr<Pending>& p) {
    Resolved out;
    Error error = kNotRunning;
    for (const auto& e : entries)
      if (e.name == p->name && e.type == p->type) {
        out = Resolved{"localhost", "127.0.0.1", e.port, e.txt};
        error = kNoError;
      }
    auto t = p->target;
    auto r = p->reply;
    t->queue->async([=] {
      if (t->alive) r(error, out);
    });
  }
};

namespace {

// Ends one operation. `end` removes its bookkeeping under the registry's mutex, so it must not
// lock that mutex again; afterwards `alive` is cleared to silence replies already queued.
class LoopbackRef : public Ref {
 public:
  LoopbackRef(std::shared_ptr<LoopbackRegistry::Impl> impl, std::shared_ptr<Target> target,
              std::function<void(LoopbackRegistry::Impl&, const void*)> end)
      : impl_(std::move(impl)), target_(std::move(target)), end_(std::move(end)) {}
  ~LoopbackRef() override {
    {
      std::lock_guard lock(impl_->mutex);
      end_(*impl_, this);
    }
    target_->alive = false;
  }

 private:
  std::shared_ptr<LoopbackRegistry::Impl> impl_;
  std::shared_ptr<Target> target_;
  std::function<void(LoopbackRegistry::Impl&, const void*)> end_;
};

class LoopbackService : public Service {
 public:
  LoopbackService(std::shared_ptr<LoopbackRegistry::Impl> impl, SerialQueue* queue)
      : impl_(std::move(impl)), queue_(queue) {}

  bool available() override { return true; }

  Error register_service(const std::string& name, const std::string& type, uint16_t port,
                         const TxtRecord& txt, RegisterReply reply,
                         std::unique_ptr<Ref>* out) override {
    auto target = std::make_shared<Target>(Target{queue_});
    // The Ref is made before the entry because its address serves as the entry's owner. Moving the
    // unique_ptr into `out` does not change that address.
    auto ref = std::make_unique<LoopbackRef>(impl_, target, [](LoopbackRegistry::Impl& impl, const void* self) {
      auto it = std::find_if(impl.entries.begin(), impl.entries.end(),
                             [&](const auto& e) { return e.owner == self; });
      // withdraw() may have removed the entry already; the browsers were told then, so there is
      // nothing more to report.
      if (it == impl.entries.end()) return;
      impl.tell(*it, false);
      impl.entries.erase(it);
    });
    std::lock_guard lock(impl_->mutex);
    // Looks for a free name among entries of the same type, announced ones included. With "x" and
    // "x #2" taken, the loop tries "x", "x #2" and then settles on "x #3". The lock is kept until
    // the entry is added, so two registrations cannot pick the same name.
    std::string current = name;
    for (int n = 2; std::any_of(impl_->entries.begin(), impl_->entries.end(),
                                [&](const auto& e) { return e.name == current && e.type == type; });
         ++n)
      current = name + " #" + std::to_string(n);
    impl_->entries.push_back({current, type, port, txt, ref.get()});
    // Posted before the registration's own reply, so a browser on the same queue hears of the
    // service first.
    impl_->tell(impl_->entries.back(), true);
    queue_->async([target, reply, current] {
      // The registration reply is optional, unlike those of browse and resolve, which are called
      // without a test.
      if (target->alive && reply) reply(kNoError, current);
    });
    *out = std::move(ref);
    return kNoError;
  }

  Error browse(const std::string& type, BrowseReply reply, std::unique_ptr<Ref>* out) override {
    auto target = std::make_shared<Target>(Target{queue_});
    auto browser = std::make_shared<LoopbackRegistry::Impl::Browser>(
        LoopbackRegistry::Impl::Browser{type, target, std::move(reply)});
    // One lock covers both joining `browsers` and listing the present entries. A service
    // registered at the same time is therefore reported exactly once, either by this listing or by
    // tell().
    std::lock_guard lock(impl_->mutex);
    impl_->browsers.push_back(browser);
    for (const auto& e : impl_->entries)
      if (e.type == type) {
        auto r = browser->reply;
        std::string name = e.name;
        queue_->async([=] {
          if (target->alive) r(kNoError, true, 1, name, type, "local.");
        });
      }
    // Only an address to compare with. `browsers` owns the object until this Ref removes it, so no
    // other browser can have the same address meanwhile.
    const void* key = browser.get();
    *out = std::make_unique<LoopbackRef>(impl_, target, [key](LoopbackRegistry::Impl& impl, const void*) {
      std::erase_if(impl.browsers, [&](const auto& b) { return b.get() == key; });
    });
    return kNoError;
  }

  // Interface and domain are ignored: entries are told apart by name and type alone.
  Error resolve(uint32_t, const std::string& name, const std::string& type, const std::string&,
                ResolveReply reply, std::unique_ptr<Ref>* out) override {
    auto target = std::make_shared<Target>(Target{queue_});
    auto pending = std::make_shared<LoopbackRegistry::Impl::Pending>(
        LoopbackRegistry::Impl::Pending{name, type, target, std::move(reply)});
    std::lock_guard lock(impl_->mutex);
    // Counted when started, so held and failing resolutions count too.
    ++impl_->resolves[name];
    if (impl_->hold) impl_->held.push_back(pending);
    else impl_->answer(pending);
    const void* key = pending.get();
    *out = std::make_unique<LoopbackRef>(impl_, target, [key](LoopbackRegistry::Impl& impl, const void*) {
      std::erase_if(impl.held, [&](const auto& p) { return p.get() == key; });
    });
    return kNoError;
  }

 private:
  std::shared_ptr<LoopbackRegistry::Impl> impl_;
  SerialQueue* queue_;
};

}  // namespace

LoopbackRegistry::LoopbackRegistry() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type, as unique_ptr needs in order to delete it.
LoopbackRegistry::~LoopbackRegistry() = default;

// The registry must itself be owned by a shared_ptr, or shared_from_this() throws. The aliasing
// pointer below points at Impl but keeps the whole registry alive.
std::shared_ptr<Service> LoopbackRegistry::make_service(SerialQueue* queue) {
  // The services share the registry's state, which lives as long as any of them.
  std::shared_ptr<Impl> shared(shared_from_this(), impl_.get());
  return std::make_shared<LoopbackService>(shared, queue);
}

void LoopbackRegistry::announce(const std::string& name, const std::string& type, uint16_t port,
                                const TxtRecord& txt) {
  std::lock_guard lock(impl_->mutex);
  // A null owner keeps the entry out of registered(). The name is taken as given, with no search
  // for an alternative.
  impl_->entries.push_back({name, type, port, txt, nullptr});
  impl_->tell(impl_->entries.back(), true);
}

void LoopbackRegistry::withdraw(const std::string& name, const std::string& type) {
  std::lock_guard lock(impl_->mutex);
  auto it = std::find_if(impl_->entries.begin(), impl_->entries.end(),
                         [&](const auto& e) { return e.name == name && e.type == type; });
  if (it == impl_->entries.end()) return;
  // Must come before the erase, which invalidates `it`.
  impl_->tell(*it, false);
  impl_->entries.erase(it);
}

int LoopbackRegistry::resolve_count(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  // Asking for a name not resolved so far stores and returns 0.
  return impl_->resolves[name];
}

std::vector<std::pair<std::string, TxtRecord>> LoopbackRegistry::registered(const std::string& type) {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::pair<std::string, TxtRecord>> out;
  for (const auto& e : impl_->entries)
    if (e.type == type && e.owner) out.emplace_back(e.name, e.txt);
  return out;
}

void LoopbackRegistry::hold_resolutions(bool hold) {
  std::lock_guard lock(impl_->mutex);
  impl_->hold = hold;
  // Turning the hold on affects only later resolutions. Turning it off answers the waiting ones in
  // the order they started, from the entries present now rather than those at the time of the
  // call.
  if (hold) return;
  for (auto& p : impl_->held) impl_->answer(p);
  impl_->held.clear();
}

}  // namespace zavo::platform::dnssd
