#include <fcntl.h>
#include <gio/gio.h>
#include <ibus.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/sys/replace_file.h"
#include "platform/tis/tis.h"

extern char** environ;

namespace zavo::platform {
namespace {

namespace fs = std::filesystem;

fs::path data_home() {
  if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v) return v;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".local/share";
}
fs::path config_home() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v) return v;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".config";
}

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The program of an <exec> line registerBundle wrote: its first word, unescaped and unquoted.
std::string exec_program(std::string text) {
  for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::strlen(entity), c);
  }
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') quoted = !quoted;
    else if (!quoted && c == '\\' && i + 1 < text.size()) out += text[++i];
    else if (!quoted && c == ' ') break;
    else out += c;
  }
  return out;
}

// Writes through a temporary renamed over the target, so a reader never sees half a file.
bool replace_file(const fs::path& target, const std::string& text) {
  // What a registration killed before its rename left beside the file goes first.
  zavo::sys::remove_dead_temps_of(target.string());
  return zavo::sys::replace_file(target.string(), text, {.mode = 0600, .make_folders = true});
}

// Runs a program by its argument vector (paths may hold blanks) and waits; -1 when it
// cannot be started.
int run(const std::vector<std::string>& argv, char** env = environ) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a program in a session of its own that outlives this one; output is discarded.
bool start_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

// A systemd user instance keeps its private socket in the runtime folder.
bool user_manager_runs() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return fs::is_socket(fs::path(runtime) / "systemd/private", ec);
}

GSettings* settings_if_installed(const char* schema_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (!schema) return nullptr;
  g_settings_schema_unref(schema);
  return g_settings_new(schema_id);
}

class IBusInputSources : public InputSources {
 public:
  IBusInputSources() {
    ibus_init();
    bus_ = ibus_bus_new();
  }
  ~IBusInputSources() override {
    if (bus_) g_object_unref(bus_);
  }

  int32_t registerBundle(const fs::path& bundle) override {
    std::ifstream in(bundle / "Contents/SharedSupport/zavo.xml");
    if (!in) return -1;
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    auto start = xml.find("<exec>");
    auto end = xml.find("</exec>");
    if (start == std::string::npos || end == std::string::npos || end < start) return -1;
    start += 6;
    // IBus splits the command line like a shell: quote the path, which may hold blanks
    xml.replace(start, end - start,
                xml_escape(shell_quote((bundle / "Contents/MacOS/Zavo").string())) + " --ibus");
    const fs::path folder = data_home() / "ibus/component";
    if (!replace_file(folder / "zavo.xml", xml)) return -1;

    // IBus reads a user's folder only when IBUS_COMPONENT_PATH names it.
    std::string path;
    const char* current = std::getenv("IBUS_COMPONENT_PATH");
    bool session_has_it = false;
    if (current && *current) {
      path = current;
      std::stringstream parts(path);
      std::string part;
      while (std::getline(parts, part, ':')) session_has_it |= (fs::path(part) == folder);
      if (!session_has_it) path = folder.string() + ":" + path;
    } else {
      path = folder.string() + ":/usr/share/ibus/component";
    }
    replace_file(config_home() / "environment.d/90-zavo-ibus.conf",
                 "IBUS_COMPONENT_PATH=" + path + "\n");
    setenv("IBUS_COMPONENT_PATH", path.c_str(), 1);
    const std::string assignment = "IBUS_COMPONENT_PATH=" + path;
    if (!session_has_it) {
      run({"dbus-update-activation-environment", assignment});
      // only a running user manager takes it; asking for one where none runs fails loudly
      if (user_manager_runs()) run({"systemctl", "--user", "set-environment", assignment});
    }
    run({"ibus", "write-cache"});
    if (connected()) {
      // A running daemon is never restarted: under XIM its clients, a window manager among
      // them, can block for ever when it goes away. Zavo registers its engine with it when
      // started; the daemon reads the component folder itself from the next login.
      if (!session_has_it) {
        std::fprintf(stderr,
                     "zavo-input-source: ibus-daemon keeps running; it finds Zavo on its own "
                     "from the next login\n");
      }
      return start_detached({(bundle / "Contents/MacOS/Zavo").string()}) ? 0 : -1;
    }
    // no daemon yet: start one, which reads the folder named above
    return run({"ibus-daemon", "--daemonize", "--xim", "--cache=refresh"}) == 0 ? 0 : -1;
  }

  std::optional<fs::path> registeredBundle() override {
    // Ours, in the user's data folder: a FIFO or a device there must not hang the installer.
    const auto read = zavo::sys::read_at_most(
        zavo::sys::open_user_file((data_home() / "ibus/component/zavo.xml").string(), O_RDONLY),
        std::size_t(1) << 20);
    if (!read) return std::nullopt;
    const std::string& xml = *read;
    auto start = xml.find("<exec>");
    auto end = xml.find("</exec>");
    if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
    const fs::path program = exec_program(xml.substr(start + 6, end - start - 6));
    if (program.filename() != "Zavo" || program.parent_path().filename() != "MacOS")
      return std::nullopt;
    return program.parent_path().parent_path().parent_path();
  }

  int32_t unregisterBundle(const fs::path&) override {
    // What registerBundle wrote: the component and the environment.d entry naming its folder.
    std::error_code ec;
    bool ok = true;
    for (const fs::path& file : {data_home() / "ibus/component/zavo.xml",
                                 config_home() / "environment.d/90-zavo-ibus.conf"}) {
      zavo::sys::remove_dead_temps_of(file.string());
      fs::remove(file, ec);
      ok = ok && !ec;
    }
    run({"ibus", "write-cache"});
    return ok ? 0 : -1;
  }

  bool hasSource(const std::string& id) override {
    if (!connected()) return false;
    // The daemon lists only engines from the component files it read at its start; one that
    // Zavo registered while running is not listed, yet it can be selected.
    return listsSource(id) || registeredByUs(id);
  }

  bool listsSource(const std::string& id) override {
    if (!connected()) return false;
    bool found = false;
    GList* engines = ibus_bus_list_engines(bus_);
    for (GList* e = engines; e; e = e->next) {
      auto* desc = IBUS_ENGINE_DESC(e->data);
      if (id == ibus_engine_desc_get_name(desc)) found = true;
      g_object_unref(desc);
    }
    g_list_free(engines);
    return found;
  }

  // The daemon forgets an engine registered by a program once that program is gone; Zavo
  // holds its component's name on the daemon's bus while it serves.
  bool servesSource(const std::string& id) override {
    if (listsSource(id)) return true;
    const auto component = registeredComponent(id);
    return component && !component->empty() &&
           ibus_bus_name_has_owner(bus_, component->c_str());
  }

  std::vector<std::string> enabledSources() override {
    std::vector<std::string> out;
    GSettings* settings = settings_if_installed("org.freedesktop.ibus.general");
    if (!settings) return out;
    gchar** names = g_settings_get_strv(settings, "preload-engines");
    for (gchar** n = names; n && *n; ++n) out.emplace_back(*n);
    g_strfreev(names);
    g_object_unref(settings);
    return out;
  }

  int32_t enable(const std::string& id) override {
    if (!hasSource(id)) return -50;
    GSettings* settings = settings_if_installed("org.freedesktop.ibus.general");
    if (!settings) return -1;
    auto names = enabledSources();
    bool ok = true;
    if (std::find(names.begin(), names.end(), id) == names.end()) {
      names.push_back(id);
      std::vector<const gchar*> strv;
      for (const auto& n : names) strv.push_back(n.c_str());
      strv.push_back(nullptr);
      ok = g_settings_set_strv(settings, "preload-engines", strv.data());
    }
    g_object_unref(settings);
    addGnomeSource(id);
    g_settings_sync();
    return ok ? 0 : -1;
  }

  int32_t disable(const std::string& id) override {
    GSettings* settings = settings_if_installed("org.freedesktop.ibus.general");
    if (!settings) return -1;
    auto names = enabledSources();
    bool ok = true;
    if (std::erase(names, id) > 0) {
      std::vector<const gchar*> strv;
      for (const auto& n : names) strv.push_back(n.c_str());
      strv.push_back(nullptr);
      ok = g_settings_set_strv(settings, "preload-engines", strv.data());
    }
    // the order of the engines used names it too
    gchar** order = g_settings_get_strv(settings, "engines-order");
    std::vector<const gchar*> kept;
    for (gchar** n = order; n && *n; ++n)
      if (id != *n) kept.push_back(*n);
    if (order && kept.size() != g_strv_length(order)) {
      kept.push_back(nullptr);
      ok = g_settings_set_strv(settings, "engines-order", kept.data()) && ok;
    }
    g_strfreev(order);
    g_object_unref(settings);
    removeGnomeSource(id);
    g_settings_sync();
    // the daemon keeps an engine that is gone as the global one: the first left takes its place
    if (!names.empty() && currentSource() == id && connected())
      ibus_bus_set_global_engine(bus_, names.front().c_str());
    return ok ? 0 : -1;
  }

  int32_t select(const std::string& id) override {
    // a Zavo started moments ago may not have registered its engine yet
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (connected() && ibus_bus_set_global_engine(bus_, id.c_str())) return 0;
      runFor(0.25);
    }
    return -1;
  }

  std::optional<std::string> currentSource() override {
    if (!connected()) return std::nullopt;
    IBusEngineDesc* desc = ibus_bus_get_global_engine(bus_);
    if (!desc) return std::nullopt;
    std::optional<std::string> name;
    if (const gchar* n = ibus_engine_desc_get_name(desc)) name = n;
    g_object_unref(desc);
    return name;
  }

  void runFor(double seconds) override {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(20000);
    }
  }

 private:
  bool connected() {
    if (!bus_) return false;
    // a restarted daemon is found again through its address file, on the main context
    for (int i = 0; i < 50 && !ibus_bus_is_connected(bus_); ++i) runFor(0.02);
    return ibus_bus_is_connected(bus_);
  }

  // The component's name when the component file this program writes names the engine.
  static std::optional<std::string> registeredComponent(const std::string& id) {
    // In the user's data folder: a FIFO or a device there is set aside, never waited on.
    const std::string xml =
        zavo::sys::read_at_most(zavo::sys::open_user_file((data_home() / "ibus/component/zavo.xml").string(), O_RDONLY),
                                1 << 20)
            .value_or(std::string());
    const auto engines = xml.find("<engines>");
    if (id.empty() || engines == std::string::npos ||
        xml.find("<name>" + xml_escape(id) + "</name>", engines) == std::string::npos)
      return std::nullopt;
    const auto start = xml.find("<name>");
    const auto end = xml.find("</name>", start);
    if (start >= engines || end == std::string::npos || end > engines) return std::string();
    return xml.substr(start + 6, end - start - 6);
  }
  static bool registeredByUs(const std::string& id) { return registeredComponent(id).has_value(); }

  // GNOME keeps its own list of input sources; add the engine where that schema exists.
  static void addGnomeSource(const std::string& id) { editGnomeSources(id, true); }
  static void removeGnomeSource(const std::string& id) { editGnomeSources(id, false); }
  static void editGnomeSources(const std::string& id, bool add) {
    GSettings* settings = settings_if_installed("org.gnome.desktop.input-sources");
    if (!settings) return;
    GVariant* current = g_settings_get_value(settings, "sources");
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    bool present = false;
    GVariantIter iter;
    const gchar* type;
    const gchar* name;
    g_variant_iter_init(&iter, current);
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &name)) {
      const bool ours = g_strcmp0(type, "ibus") == 0 && id == name;
      present = present || ours;
      if (!ours || add) g_variant_builder_add(&builder, "(ss)", type, name);
    }
    if (!present && add) g_variant_builder_add(&builder, "(ss)", "ibus", id.c_str());
    GVariant* next = g_variant_builder_end(&builder);
    if (present != add) g_settings_set_value(settings, "sources", next);
    else g_variant_unref(g_variant_ref_sink(next));
    g_variant_unref(current);
    g_object_unref(settings);
  }

  IBusBus* bus_ = nullptr;
};

class PreloadEnginesWatch final : public EnabledSourcesWatch {
 public:
  PreloadEnginesWatch(GSettings* settings, std::function<void()> changed)
      : settings_(settings), changed_(std::move(changed)) {
    handler_ = g_signal_connect(settings_, "changed::preload-engines",
                                G_CALLBACK(&PreloadEnginesWatch::onChanged), this);
    // GSettings reports changes only for keys that were read once.
    g_variant_unref(g_settings_get_value(settings_, "preload-engines"));
  }
  ~PreloadEnginesWatch() override {
    g_signal_handler_disconnect(settings_, handler_);
    g_object_unref(settings_);
  }

 private:
  static void onChanged(GSettings*, const gchar*, gpointer self) {
    static_cast<PreloadEnginesWatch*>(self)->changed_();
  }
  GSettings* settings_;
  std::function<void()> changed_;
  gulong handler_ = 0;
};

}  // namespace

std::unique_ptr<EnabledSourcesWatch> watch_enabled_sources(std::function<void()> changed) {
  GSettings* settings = settings_if_installed("org.freedesktop.ibus.general");
  if (!settings) return nullptr;
  return std::make_unique<PreloadEnginesWatch>(settings, std::move(changed));
}

std::unique_ptr<InputSources> make_ibus_input_sources() {
  return std::make_unique<IBusInputSources>();
}

}  // namespace zavo::platform
