// The model library ("lumeric/library.json") and the chosen combination ("zavo_lumeric.yaml"):
// one model alone or two fused.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zavo::input::lumeric {

struct Paths {
  std::string user_dir;
  std::string library_file;  // read before the user's own library when not empty
  std::string models_dir;    // searched for files outside the library folder
};

struct Model {
  std::string id, title, note, file, vocab;
  std::string role = "generalist";
  std::string repo, revision, sha256, vocab_remote, vocab_sha256;
  double size = 0;
  double vocab_size = 0;
  std::vector<std::string> requirements;  // "requires" (a C++ keyword)
};

struct Preset {
  std::string id, name, title, a, b;
  double weight_a = 0.5;
};

struct Resolved {
  std::string model_path;
  std::string vocab_path;
  bool available = false;
  bool owned = true;
};

// The library's own small reader: what it accepts decides what can be listed and chosen.
struct Cursor {
  std::string_view text;
  size_t pos = 0;
  void ws();
  bool str(std::string* out);
  bool num(double* out);
  bool skip();
};

using Selection = std::map<std::string, std::string>;

std::string lib_dir(const Paths& p);
std::string path_of(const Paths& p, const std::string& name);
bool plain_name(std::string_view s);
bool read_file(const std::string& path, std::string* out);
void load_library(const Paths& p, std::vector<Model>* models, std::vector<Preset>* presets,
                  std::string* error);

Resolved resolve(const Paths& p, const Model& m);
int library_json(const Paths& p, std::string* out);
std::string picker_title(const std::string& title, const std::string& note);

Selection read_selection(const std::string& user_dir);
std::vector<char> active_slots(const Selection& sel);
void record_expect(Selection& sel, char slot, const Model& m);
// 0 written, 5 not written (the old file stays).
int write_selection(const std::string& user_dir, const Selection& sel);
std::string selection_text(const Selection& sel);

bool selection_ready(const std::string& user_dir, const Selection& sel);
bool load_ready(const std::string& user_dir);
bool load_ready(const std::string& user_dir,
                const std::unordered_map<std::string, std::string>& values);

int read_json(const Paths& p, std::string* out);
int write_json(const Paths& p, const std::string& json, std::string* error);
int remove_json(const Paths& p, const std::string& id, std::string* error);
bool references(const std::string& user_dir, const std::string& path);

// "%.4f" of the value rounded half away from zero at four decimals, whatever the locale.
std::string fixed4(double v);

}  // namespace zavo::input::lumeric
