/*
 * Stands in for a device's data in tests: exports return strings the test has set, and imports
 * store what they receive in matching fields for the test to read. Almost every operation passes
 * through one of two private helpers, which first compare its name with the one chosen to fail.
 * One mutex guards the fields, so a session may run on another thread while the test looks on.
 */
#pragma once

#include <mutex>
#include <string>

#include "core/sync/host.h"

namespace zavo::input::sync::testing {

// In-memory data host: exports what a test put there, records what it was given to import,
// and fails any single operation on request.
class FakeHost : public Host {
public:
    // Not recursive: out_ takes it itself, while in_ expects its caller to hold it. A test that
    // reads fields during a running session must lock it too.
    std::mutex mu;
    std::string userdb, config = "{}", cold, mapping, recent;
    std::string got_userdb, got_config, got_cold, got_mapping, got_recent, got_peer;
    std::string applied = "[\"a\"]";
    // Empty by default, which matches no operation. A misspelled name likewise fails nothing.
    std::string fail_op;  // name of an operation to fail, e.g. "export_cold"

    using Host::import_userdb;
    bool export_userdb(std::string* out, std::string* e) override { return out_(userdb, out, e, "export_userdb"); }
    bool import_userdb(const std::string& peer, const std::string& s, std::string* e) override {
        std::lock_guard l(mu);
        // Recorded before the failure check, so a refused import still shows which peer it came
        // from. The imports that name a peer share this field, and the last one wins.
        got_peer = peer;
        return in_(s, &got_userdb, e, "import_userdb");
    }
    // Has no way to report an error, so fail_op doesn't apply here.
    std::string export_config() override {
        std::lock_guard l(mu);
        return config;
    }
    bool import_config(const std::string& p, std::string* a, std::string* e) override {
        std::lock_guard l(mu);
        // On failure the list of applied settings is left as the caller had it.
        if (!in_(p, &got_config, e, "import_config")) return false;
        *a = applied;
        return true;
    }
    bool export_cold(std::string* out, std::string* e) override { return out_(cold, out, e, "export_cold"); }
    bool import_cold(const std::string& peer, const std::string& p, std::string* e) override {
        std::lock_guard l(mu);
        got_peer = peer;
        return in_(p, &got_cold, e, "import_cold");
    }
    bool export_mapping(std::string* out, std::string* e) override { return out_(mapping, out, e, "export_mapping"); }
    bool import_mapping(const std::string& peer, const std::string& p, std::string* e) override {
        std::lock_guard l(mu);
        got_peer = peer;
        return in_(p, &got_mapping, e, "import_mapping");
    }
    bool export_recent(std::string* out, std::string* e) override { return out_(recent, out, e, "export_recent"); }
    bool import_recent(const std::string& p, std::string* e) override {
        std::lock_guard l(mu);
        return in_(p, &got_recent, e, "import_recent");
    }

private:
    bool out_(const std::string& v, std::string* out, std::string* e, const char* op) {
        std::lock_guard l(mu);
        if (fail_op == op) {
            *e = "坏了";
            return false;
        }
        *out = v;
        return true;
    }
    bool in_(const std::string& v, std::string* got, std::string* e, const char* op) {
        if (fail_op == op) {
            *e = "坏了";
            return false;
        }
        *got = v;
        return true;
    }
};

}  // namespace zavo::input::sync::testing
