// The parts of Zavo.app an installed settings program relies on, each looked for where it is
// installed: a missing one names itself, whatever else is missing too.
#include "settings/selfcheck/install_check.h"

#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include "platform/bundle/bundle.h"
#include "settings/selfcheck/self_check.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;

namespace {

// Finds what an installed bundle lacks by testing a fixed list of paths and by following two kinds
// of references: the tables the main dictionary imports and the libraries the bundle's ELF files
// need. The library search reads each file's dynamic section itself, without running anything, and
// looks in the file's own search folders and then the system's. Findings are gathered in one list
// and not thrown one by one, so a single run names them all. Only the outermost check throws, to
// skip outside a bundle or to fail with the joined list.
bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The execute permission is tested for the user running the check, so a program present but not
// executable is reported like a missing one.
bool isProgram(const fs::path& p) { return isFile(p) && access(p.c_str(), X_OK) == 0; }

// The dictionaries a dictionary's header imports ("import_tables:" and its "  - name" lines).
std::vector<std::string> importedTables(const fs::path& dict) {
  std::vector<std::string> out;
  std::ifstream in(dict, std::ios::binary);
  bool inList = false;
  for (std::string line; std::getline(in, line) && line != "...";) {
    if (line.rfind("import_tables:", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    const size_t dash = line.find_first_not_of(' ');
    // The list ends at the first line that is not an indented dash entry, including an empty line
    // or a key at the left margin. Reading goes on after it, up to the "..." that closes the
    // header, so the dictionary's entries are never scanned.
    if (dash == std::string::npos || dash == 0 || line[dash] != '-') {
      inList = false;
      continue;
    }
    std::string name = line.substr(dash + 1);
    name.erase(0, name.find_first_not_of(" \t"));
    // Also drops the carriage return of a CRLF file. "  - tables/base" followed by \r gives
    // tables/base, which the caller looks for as tables/base.dict.yaml under the shared folder.
    name.erase(name.find_last_not_of(" \t\r") + 1);
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

// A shipped model: models/<id>-<revision>/ with both of its files.
bool hasModel(const fs::path& models) {
  // One folder holding both files is enough; two folders with one file each do not count. A models
  // folder that cannot be opened gives false.
  std::error_code ec;
  for (fs::directory_iterator it(models, ec), end; !ec && it != end; it.increment(ec))
    if (isFile(it->path() / "zavo.gguf") && isFile(it->path() / "zavo.vocab.txt")) return true;
  return false;
}

// The libraries an ELF file names (DT_NEEDED) and the folders it searches (DT_RUNPATH or
// DT_RPATH, "$ORIGIN" its own folder); nothing for a file that is no 64-bit ELF.
struct Needs {
  std::vector<std::string> libraries;
  std::vector<fs::path> folders;
};
// Goes from the program headers to the dynamic section and from there to its string table. Any
// read that fails on the way returns empty needs, so pictures, scripts and text files in the
// bundle pass through without a finding.
Needs elfNeeds(const fs::path& file) {
  Needs out;
  std::ifstream in(file, std::ios::binary);
  Elf64_Ehdr eh{};
  // The entry size must equal the structure's, because the whole program header table is read
  // below as one array.
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr))
    return out;
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  in.seekg(static_cast<std::streamoff>(eh.e_phoff));
  if (!in.read(reinterpret_cast<char*>(ph.data()), static_cast<std::streamsize>(ph.size() * sizeof(Elf64_Phdr))))
    return out;
  // Turns an address in the loaded image into a position in the file. With a segment at address
  // 0x3000 stored at offset 0x2000, address 0x3010 becomes 0x2010. Only the part backed by file
  // bytes counts, hence p_filesz.
  auto offsetOf = [&](uint64_t address) -> std::optional<uint64_t> {
    for (const auto& p : ph)
      if (p.p_type == PT_LOAD && address >= p.p_vaddr && address < p.p_vaddr + p.p_filesz)
        return address - p.p_vaddr + p.p_offset;
    return std::nullopt;
  };
  std::vector<Elf64_Dyn> dyn;
  for (const auto& p : ph) {
    // The size comes from the file, so a dynamic section claiming more than 1 MiB is passed over
    // before memory is allocated for it.
    if (p.p_type != PT_DYNAMIC || p.p_filesz > (1u << 20)) continue;
    dyn.resize(p.p_filesz / sizeof(Elf64_Dyn));
    in.seekg(static_cast<std::streamoff>(p.p_offset));
    if (!in.read(reinterpret_cast<char*>(dyn.data()), static_cast<std::streamsize>(dyn.size() * sizeof(Elf64_Dyn))))
      return out;
  }
  std::optional<uint64_t> strtab;
  // DT_STRTAB holds an address and needs converting, while the names and folder lists below are
  // offsets into that table. It is found in a pass of its own because entries may come in any
  // order.
  for (const auto& d : dyn)
    if (d.d_tag == DT_STRTAB) strtab = offsetOf(d.d_un.d_ptr);
  if (!strtab) return out;
  auto text = [&](uint64_t at) {
    std::string s;
    // A read that ran into the end of the file leaves the stream failed, and the next read would
    // then return nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(*strtab + at));
    std::getline(in, s, '\0');
    return s;
  };
  for (const auto& d : dyn) {
    if (d.d_tag == DT_NEEDED) out.libraries.push_back(text(d.d_un.d_val));
    if (d.d_tag != DT_RUNPATH && d.d_tag != DT_RPATH) continue;
    std::string list = text(d.d_un.d_val);
    // Splits at colons. For "a:b" the parts end at 1 and 3, and `at` becomes 4, past the size of
    // 3, which stops the loop. Empty parts are dropped.
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(':', at), list.size());
      std::string folder = list.substr(at, end - at);
      at = end + 1;
      for (const std::string origin : {"${ORIGIN}", "$ORIGIN"})
        if (folder.rfind(origin, 0) == 0) folder = file.parent_path().string() + folder.substr(origin.size());
      // Normalizing turns Contents/MacOS/../Frameworks into Contents/Frameworks, so that folders
      // can be compared by their text and the same library reached from two programs is listed
      // once.
      if (!folder.empty()) out.folders.push_back(fs::path(folder).lexically_normal());
    }
  }
  return out;
}

// The folders the loader searches besides a file's own.
const std::vector<fs::path>& systemLibraryFolders() {
  // Built once, on the first call, and then shared by every library looked up. Without
  // /etc/ld.so.conf.d the five fixed folders remain.
  static const std::vector<fs::path> folders = [] {
    std::vector<fs::path> out = {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/usr/local/lib"};
    std::error_code ec;
    for (fs::directory_iterator it("/etc/ld.so.conf.d", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path());
      // Only lines that start with a slash are folders; comments and other directives are passed
      // over.
      for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '/') out.emplace_back(line);
    }
    return out;
  }();
  return folders;
}

// Each library a program or library of the bundle needs that the loader would not find, by
// the path in the bundle where it belongs (by its name when it belongs to the system).
std::vector<fs::path> missingLibraries(const fs::path& contents) {
  // A set, because many files may need the same absent library; it also gives the findings a
  // stable order.
  std::set<fs::path> missing;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(contents, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st;
    if (!it->is_regular_file(st)) continue;
    const Needs needs = elfNeeds(it->path());
    for (const std::string& library : needs.libraries) {
      bool found = false;
      std::optional<fs::path> inBundle;
      for (const auto* list : {&needs.folders, &systemLibraryFolders()})
        for (const fs::path& folder : *list) {
          found = found || isFile(folder / library);
          const std::string f = folder.string();
          // Remembers the first search folder inside the bundle, since that is where an absent
          // library is expected. With no such folder the bare name is reported.
          if (!inBundle && f.compare(0, contents.string().size(), contents.string()) == 0)
            inBundle = folder / library;
        }
      if (!found) missing.insert(inBundle.value_or(fs::path(library)));
    }
  }
  return {missing.begin(), missing.end()};
}

}  // namespace

std::vector<std::string> missingInstalledParts(const fs::path& app) {
  std::vector<std::string> missing;
  auto need = [&](bool there, const std::string& what, const fs::path& where) {
    if (!there) missing.push_back(what + " " + where.string());
  };
  const fs::path contents = app / "Contents";
  const fs::path shared = contents / "SharedSupport";
  need(isFile(contents / "Info.plist"), "软件包说明", contents / "Info.plist");
  need(isProgram(contents / "MacOS/Zavo"), "输入法程序", contents / "MacOS/Zavo");
  // The core is left out of this loop because the next test names it under its own label;
  // otherwise one absent file would be reported twice.
  for (const fs::path& library : missingLibraries(contents))
    if (library != contents / "Frameworks/libzavo_input_core.so") need(false, "库", library);
  need(isFile(contents / "Frameworks/libzavo_input_core.so"), "输入法核心",
       contents / "Frameworks/libzavo_input_core.so");
  need(isFile(shared / "default.yaml"), "输入法配置", shared / "default.yaml");
  need(isFile(shared / "rime_ice.schema.yaml"), "输入方案", shared / "rime_ice.schema.yaml");
  need(isFile(shared / "lua/lunar.db"), "农历数据", shared / "lua/lunar.db");
  const fs::path dict = shared / "rime_ice.dict.yaml";
  need(isFile(dict), "词典", dict);
  // An absent dictionary imports nothing here, so only the dictionary itself is reported and not
  // its tables.
  for (const std::string& table : importedTables(dict))
    need(isFile(shared / (table + ".dict.yaml")), "词典", shared / (table + ".dict.yaml"));
  need(hasModel(shared / "models"), "模型", shared / "models");
  need(isFile(shared / "zavo.xml"), "输入法组件", shared / "zavo.xml");
  const fs::path helpers = contents / "Helpers";
  need(isProgram(helpers / "zavo-input-source"), "安装程序", helpers / "zavo-input-source");
  const fs::path launcher = helpers / "ZavoSettingsLauncher.app/Contents/MacOS/ZavoSettingsLauncher";
  need(isProgram(launcher), "设置启动器", launcher);
  for (const char* helper : {"ZavoSettings.app", "ZavoSettingsLauncher.app"})
    need(isFile(helpers / helper / "Contents/Info.plist"), "软件包说明", helpers / helper / "Contents/Info.plist");
  const fs::path resources = helpers / "ZavoSettings.app/Contents/Resources";
  for (const char* file : {"zh-Hans.lproj/Localizable.strings", "dicts.json", "models.json",
                           "lumeric.json", "AppIcon.svg", "accessibility.html"})
    need(isFile(resources / file), "设置的数据文件", resources / file);
  return missing;
}

// Throws SkippedCheck outside a bundle, CheckFailure with every finding in one message when parts
// are missing, and returns quietly otherwise.
void checkInstalledParts() {
  // The settings program of an installed Zavo sits in Zavo.app/Contents/Helpers.
  const fs::path helpers = platform::Bundle::main().path().parent_path();
  // From /opt/Zavo.app/Contents/Helpers, two steps up give /opt/Zavo.app. All three names are
  // tested below, so a program run from some other folder is skipped and not reported as a broken
  // install.
  const fs::path app = helpers.parent_path().parent_path();
  if (helpers.filename() != "Helpers" || helpers.parent_path().filename() != "Contents" ||
      app.extension() != ".app")
    throw SkippedCheck("这个程序不在 Zavo.app 里，没有安装的文件可查");
  const std::vector<std::string> missing = missingInstalledParts(app);
  if (missing.empty()) return;
  std::string text = "安装不完整：缺少";
  for (size_t i = 0; i < missing.size(); ++i) text += (i ? "；" : "") + missing[i];
  throw CheckFailure("ZavoSettings", text);
}

}  // namespace zavo::settings::selfcheck
