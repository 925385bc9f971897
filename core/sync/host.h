#pragma once

// Where the user data a sync session moves lives. The session never touches files: every
// export and import goes through a Host. An export that returns true has put the payload in
// `out` (empty: nothing to send); when it is not all the device holds, `error` says what was left
// out, and the session, sent all the same, does not end as a success. An import that returns
// true has merged all it was given; `error` may still hold a remark for the user. A false result
// comes with a message for the user.

#include <cstddef>
#include <functional>
#include <string>

namespace zavo::input::sync {

class Host {
public:
    virtual ~Host() = default;
    virtual bool export_userdb(std::string* out, std::string* error) = 0;
    virtual bool import_userdb(const std::string& peer_id, const std::string& snapshot,
                               std::string* error) = 0;
    // The same, asking `forgotten` between its steps: once the peer is forgotten nothing more
    // of its snapshot is merged, and what was staged of it goes.
    virtual bool import_userdb(const std::string& peer_id, const std::string& snapshot, std::string* error,
                               const std::function<bool()>& forgotten) {
        (void)forgotten;
        return import_userdb(peer_id, snapshot, error);
    }
    // How many entries the last dictionary import left unmerged (its error tells it too).
    virtual std::size_t import_left_out() const { return 0; }
    virtual std::string export_config() = 0;
    // `applied` receives a JSON array of the keys written.
    virtual bool import_config(const std::string& payload, std::string* applied, std::string* error) = 0;
    virtual bool export_cold(std::string* out, std::string* error) = 0;
    // The merges of cold-word rules and mappings know which peer sent them: what it has not
    // seen cannot have been removed by it.
    virtual bool import_cold(const std::string& peer_id, const std::string& payload,
                             std::string* error) = 0;
    virtual bool export_mapping(std::string* out, std::string* error) = 0;
    virtual bool import_mapping(const std::string& peer_id, const std::string& payload,
                                std::string* error) = 0;
    virtual bool export_recent(std::string* out, std::string* error) = 0;
    virtual bool import_recent(const std::string& payload, std::string* error) = 0;
};

}  // namespace zavo::input::sync
