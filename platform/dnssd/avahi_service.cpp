// Service discovery over the Avahi daemon. The client runs on Avahi's own poll thread; every
// reply is copied there and handed to the owner's serial queue, where a Ref's destructor also
// runs, so a reply never outlives its Ref.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <atomic>
#include <cstring>
#include <list>

#include "platform/dnssd/dnssd.h"

namespace zavo::platform::dnssd {

// The first pair wins when a key occurs twice. A missing key and a key with an empty value both
// give "".
std::string txt_value(const TxtRecord& txt, const std::string& key) {
  for (const auto& [k, v] : txt)
    if (k == key) return v;
  return "";
}

namespace {

struct Registration;

// Avahi's poll thread; lives until the service and every client made on it are gone.
struct Poll {
  AvahiThreadedPoll* poll = nullptr;
  ~Poll() {
    if (poll) avahi_threaded_poll_free(poll);  // stops the thread first
  }
};

// One connection to the daemon. It is freed (with every object it still owns) only after the
// last Ref made on it has freed its own object.
struct Client {
  // Keeps the poll thread alive while the destructor body runs, since members are destroyed only
  // after it.
  std::shared_ptr<Poll> owner;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // Set on the poll thread and read by connect() without the poll lock, hence atomic.
  std::atomic<bool> failed{false};
  std::list<Registration*> registrations;  // guarded by the poll lock

  ~Client() {
    // Null when the daemon could not be reached and the object is dropped half made.
    if (!client) return;
    avahi_threaded_poll_lock(poll);
    avahi_client_free(client);
    avahi_threaded_poll_unlock(poll);
  }
};

// What a reply closure needs: the queue, and whether its Ref still lives (queue only).
struct Target {
  // Not owned: the queue must outlive the service and every reply still waiting on it.
  SerialQueue* queue;
  bool alive = true;
};

// State of one published service. Avahi holds its raw address as callback data, so it stays on the
// heap at a fixed address until its group is freed. The poll lock guards the name and the group,
// because a collision can change the name on the poll thread.
struct Registration {
  std::shared_ptr<Target> target;
  Client* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::string name, type;
  uint16_t port = 0;
  AvahiStringList* txt = nullptr;
  RegisterReply reply;

  // The closure holds its own copies of the target, the callback and the name, so it stays valid
  // after the Registration is gone. It reads `alive` only when it runs on the queue, which drops
  // replies queued before the Ref was destroyed.
  void post(Error error, std::string current) {
    auto t = target;
    auto r = reply;
    t->queue->async([t, r, error, current] {
      if (t->alive && r) r(error, current);
    });
  }

  // With the poll lock held: adds the service to the empty group and commits it.
  void publish() {
    // The emptiness check makes repeated calls harmless: once a service has been added, a second
    // call does nothing until the group is reset.
    if (!group || !avahi_entry_group_is_empty(group)) return;
    for (;;) {
      int err = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     AvahiPublishFlags(0), name.c_str(),
                                                     type.c_str(), nullptr, nullptr, port, txt);
      // The name is already taken locally, so the loop tries the next one: "Zavo" becomes "Zavo
      // #2", then "Zavo #3". Any other error ends the loop and goes to the owner as a reply.
      if (err == AVAHI_ERR_COLLISION) {
        rename();
        continue;
      }
      if (err == 0) err = avahi_entry_group_commit(group);
      if (err != 0) post(err, name);
      return;
    }
  }

  void rename() {
    char* alt = avahi_alternative_service_name(name.c_str());
    // Falls back to a plain suffix if Avahi returns no alternative, so the name changes in either
    // case.
    name = alt ? alt : name + " 2";
    avahi_free(alt);
  }

  static void group_cb(AvahiEntryGroup* g, AvahiEntryGroupState state, void* data) {
    auto* self = static_cast<Registration*>(data);
    // Without this the group would still be null if a state handled below arrived before the
    // constructor call returned.
    if (!self->group) self->group = g;  // called from inside avahi_entry_group_new
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // Reports the name actually published, which may differ from the requested one after a
        // rename.
        self->post(kNoError, self->name);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        self->rename();
        // The reset empties the group, without which publish() would return at once and the new
        // name would never be announced.
        avahi_entry_group_reset(g);
        self->publish();
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->post(avahi_client_errno(avahi_entry_group_get_client(g)), self->name);
        break;
      default:
        break;
    }
  }
};

// Owner's handle for a registration; destroying it withdraws the service. It must be destroyed on
// the queue, because `alive` is a plain bool that the reply closures read there.
class RegistrationRef : public Ref {
 public:
  RegistrationRef(std::shared_ptr<Client> client, std::unique_ptr<Registration> reg)
      : client_(std::move(client)), reg_(std::move(reg)) {}
  ~RegistrationRef() override {
    // Under the lock no callback can be running. Leaving the list and freeing the group here means
    // that neither on_client nor group_cb can reach the Registration afterwards.
    avahi_threaded_poll_lock(client_->poll);
    client_->registrations.remove(reg_.get());
    if (reg_->group) avahi_entry_group_free(reg_->group);
    avahi_threaded_poll_unlock(client_->poll);
    // Freed after the group, since publish() passes this list to Avahi and can no longer run.
    avahi_string_list_free(reg_->txt);
    reg_->target->alive = false;
  }

 private:
  std::shared_ptr<Client> client_;
  std::unique_ptr<Registration> reg_;
};

struct Browse {
  std::shared_ptr<Target> target;
  BrowseReply reply;
  AvahiServiceBrowser* browser = nullptr;

  // Runs on the poll thread. The strings belong to Avahi and are valid only during the call, so
  // they are copied before the closure is queued.
  static void cb(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                 const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                 void* data) {
    auto* self = static_cast<Browse*>(data);
    Error error = kNoError;
    bool added = false;
    switch (event) {
      case AVAHI_BROWSER_NEW: added = true; break;
      case AVAHI_BROWSER_REMOVE: break;
      case AVAHI_BROWSER_FAILURE: error = AVAHI_ERR_FAILURE; break;
      // The remaining events only describe the progress of the browse and name no service, so they
      // produce no reply.
      default: return;
    }
    auto t = self->target;
    auto r = self->reply;
    std::string n = name ? name : "", ty = type ? type : "", d = domain ? domain : "";
    // Avahi's unspecified interface is negative; it becomes 0, which resolve() turns back into
    // unspecified.
    uint32_t iface = interface < 0 ? 0 : static_cast<uint32_t>(interface);
    t->queue->async([=] {
      if (t->alive && r) r(error, added, iface, n, ty, d);
    });
  }
};

struct Resolve {
  std::shared_ptr<Target> target;
  ResolveReply reply;
  AvahiServiceResolver* resolver = nullptr;

  static void cb(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                 const char*, const char*, const char*, const char* host_name,
                 const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                 AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<Resolve*>(data);
    Resolved out;
    // A failure is still delivered, with an empty Resolved beside the error.
    Error error = event == AVAHI_RESOLVER_FOUND ? kNoError : AVAHI_ERR_FAILURE;
    if (error == kNoError) {
      out.host_name = host_name ? host_name : "";
      out.port = port;
      if (address) {
        char text[AVAHI_ADDRESS_STR_MAX] = {0};
        avahi_address_snprint(text, sizeof text, address);
        out.address = text;
        // A link-local IPv6 address only means something with its interface.
        if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
            (address->data.ipv6.address[1] & 0xc0) == 0x80) {
          // An address such as fe80::1 seen on wlan0 becomes "fe80::1%wlan0". The mask keeps the
          // top two bits of the second byte, so fe80 to febf match and fec0 does not. If the
          // interface has no name, the address stays bare.
          char ifname[IF_NAMESIZE] = {0};
          if (interface > 0 && if_indextoname(static_cast<unsigned>(interface), ifname))
            out.address += std::string("%") + ifname;
        }
      }
      // Avahi keeps the list newest first: walk it into wire order.
      std::vector<std::pair<std::string, std::string>> pairs;
      for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        // An entry that cannot be split is skipped, and the rest of the record is kept.
        if (avahi_string_list_get_pair(l, &key, &value, &size) != 0) continue;
        // Built with an explicit size because a TXT value may contain zero bytes. A key without a
        // value gives "".
        pairs.emplace_back(key ? key : "", value ? std::string(value, size) : "");
        avahi_free(key);
        avahi_free(value);
      }
      out.txt.assign(pairs.rbegin(), pairs.rend());
    }
    auto t = self->target;
    auto r = self->reply;
    t->queue->async([t, r, error, out] {
      if (t->alive && r) r(error, out);
    });
  }
};

// Stops the browse when destroyed. Freeing the browser under the lock ends the callbacks that use
// b_, and clearing `alive` then silences replies already queued. client_ is still held throughout,
// so the connection cannot go first.
class BrowseRef : public Ref {
 public:
  BrowseRef(std::shared_ptr<Client> client, std::unique_ptr<Browse> b)
      : client_(std::move(client)), b_(std::move(b)) {}
  ~BrowseRef() override {
    avahi_threaded_poll_lock(client_->poll);
    if (b_->browser) avahi_service_browser_free(b_->browser);
    avahi_threaded_poll_unlock(client_->poll);
    b_->target->alive = false;
  }

 private:
  std::shared_ptr<Client> client_;
  std::unique_ptr<Browse> b_;
};

// Same teardown as BrowseRef. The resolver is not freed after its first answer, so replies can
// keep arriving until this handle is destroyed.
class ResolveRef : public Ref {
 public:
  ResolveRef(std::shared_ptr<Client> client, std::unique_ptr<Resolve> r)
      : client_(std::move(client)), r_(std::move(r)) {}
  ~ResolveRef() override {
    avahi_threaded_poll_lock(client_->poll);
    if (r_->resolver) avahi_service_resolver_free(r_->resolver);
    avahi_threaded_poll_unlock(client_->poll);
    r_->target->alive = false;
  }

 private:
  std::shared_ptr<Client> client_;
  std::unique_ptr<Resolve> r_;
};

class AvahiService : public Service {
 public:
  explicit AvahiService(SerialQueue* queue) : queue_(queue) {}

  // Not a passive check: it opens the connection if there is none, and a later call reuses it.
  bool available() override { return connect() != nullptr; }

  Error register_service(const std::string& name, const std::string& type, uint16_t port,
                         const TxtRecord& txt, RegisterReply reply,
                         std::unique_ptr<Ref>* out) override {
    if (!out) return kBadParam;
    // Destroys any Ref the caller still held there, so after an error the pointer is null.
    out->reset();
    auto client = connect();
    if (!client) return kNotRunning;
    auto reg = std::make_unique<Registration>();
    reg->target = std::make_shared<Target>(Target{queue_});
    reg->client = client.get();
    reg->name = name;
    reg->type = type;
    reg->port = port;
    reg->reply = std::move(reply);
    // Adding puts a pair at the front, so going backwards leaves the first pair of txt at the
    // head: for a, b the list gets b, then a in front of it.
    for (auto it = txt.rbegin(); it != txt.rend(); ++it)
      reg->txt = avahi_string_list_add_pair(reg->txt, it->first.c_str(), it->second.c_str());
    // Held from creating the group until it is listed and perhaps published, so on_client cannot
    // run in between and miss this registration.
    avahi_threaded_poll_lock(client->poll);
    AvahiEntryGroup* group = avahi_entry_group_new(client->client, &Registration::group_cb, reg.get());
    Error error = group ? kNoError : avahi_client_errno(client->client);
    if (group) {
      reg->group = group;
      client->registrations.push_back(reg.get());
      // Until the daemon has settled its host name, the group waits (see on_client).
      if (avahi_client_get_state(client->client) == AVAHI_CLIENT_S_RUNNING) reg->publish();
    }
    avahi_threaded_poll_unlock(client->poll);
    if (error != kNoError) {
      // Registration has no destructor that frees the list, and no RegistrationRef exists yet to
      // do it.
      avahi_string_list_free(reg->txt);
      return error;
    }
    *out = std::make_unique<RegistrationRef>(client, std::move(reg));
    return kNoError;
  }

  Error browse(const std::string& type, BrowseReply reply, std::unique_ptr<Ref>* out) override {
    if (!out) return kBadParam;
    out->reset();
    auto client = connect();
    if (!client) return kNotRunning;
    auto b = std::make_unique<Browse>();
    b->target = std::make_shared<Target>(Target{queue_});
    b->reply = std::move(reply);
    // Keeps the poll thread from running the callback before b->browser is set.
    avahi_threaded_poll_lock(client->poll);
    b->browser = avahi_service_browser_new(client->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                           type.c_str(), nullptr, AvahiLookupFlags(0), &Browse::cb,
                                           b.get());
    Error error = b->browser ? kNoError : avahi_client_errno(client->client);
    avahi_threaded_poll_unlock(client->poll);
    if (error != kNoError) return error;
    *out = std::make_unique<BrowseRef>(client, std::move(b));
    return kNoError;
  }

  Error resolve(uint32_t interface, const std::string& name, const std::string& type,
                const std::string& domain, ResolveReply reply, std::unique_ptr<Ref>* out) override {
    if (!out) return kBadParam;
    out->reset();
    auto client = connect();
    if (!client) return kNotRunning;
    auto r = std::make_unique<Resolve>();
    r->target = std::make_shared<Target>(Target{queue_});
    r->reply = std::move(reply);
    AvahiIfIndex iface = interface == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(interface);
    avahi_threaded_poll_lock(client->poll);
    r->resolver = avahi_service_resolver_new(client->client, iface, AVAHI_PROTO_UNSPEC, name.c_str(),
                                             type.c_str(), domain.empty() ? nullptr : domain.c_str(),
                                             AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &Resolve::cb,
                                             r.get());
    Error error = r->resolver ? kNoError : avahi_client_errno(client->client);
    avahi_threaded_poll_unlock(client->poll);
    if (error != kNoError) return error;
    *out = std::make_unique<ResolveRef>(client, std::move(r));
    return kNoError;
  }

 private:
  // Runs on the poll thread with the poll lock held, which is what makes walking the registrations
  // list valid.
  static void on_client(AvahiClient* c, AvahiClientState state, void* data) {
    auto* self = static_cast<Client*>(data);
    if (state == AVAHI_CLIENT_FAILURE) self->failed = true;
    // The daemon withdraws everything while it settles a new host name; publish again after.
    if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING)
      for (Registration* reg : self->registrations)
        if (reg->group) avahi_entry_group_reset(reg->group);
    // During avahi_client_new this can be called before the pointer is stored; nothing is
    // registered yet at that point, so skipping loses nothing.
    if (state == AVAHI_CLIENT_S_RUNNING && self->client == c)
      for (Registration* reg : self->registrations) reg->publish();
  }

  // The live connection, made on demand (the daemon may start after the program); null when
  // no daemon answers.
  std::shared_ptr<Client> connect() {
    // Held while the poll lock is taken further down, so code running on the poll thread must not
    // take mutex_, or the two threads could wait for each other.
    std::lock_guard lock(mutex_);
    if (client_ && !client_->failed) return client_;
    // Drops only this reference. Refs made on the failed connection keep it alive and are not
    // moved to the new one, so their owners must register, browse or resolve again.
    client_.reset();
    if (!poll_) {
      auto poll = std::make_shared<Poll>();
      poll->poll = avahi_threaded_poll_new();
      // poll_ is set only after a successful start, so a failed attempt is repeated in full by the
      // next call.
      if (!poll->poll || avahi_threaded_poll_start(poll->poll) < 0) return nullptr;
      poll_ = poll;
    }
    auto client = std::make_shared<Client>();
    client->owner = poll_;
    client->poll = poll_->poll;
    int err = 0;
    avahi_threaded_poll_lock(client->poll);
    // With no flags the call fails when the daemon is absent instead of waiting for it. client_
    // then stays null and the next request tries again, on the same poll thread.
    client->client = avahi_client_new(avahi_threaded_poll_get(client->poll), AvahiClientFlags(0),
                                      &on_client, client.get(), &err);
    avahi_threaded_poll_unlock(client->poll);
    if (!client->client) return nullptr;
    client_ = client;
    return client;
  }

  SerialQueue* queue_;
  std::mutex mutex_;
  std::shared_ptr<Poll> poll_;
  std::shared_ptr<Client> client_;
};

}  // namespace

// Makes no connection yet; the first request or available() does.
std::shared_ptr<Service> make_avahi_service(SerialQueue* queue) {
  return std::make_shared<AvahiService>(queue);
}

}  // namespace zavo::platform::dnssd
