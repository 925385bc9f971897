/*
 * Maps catalog entries to folders on disk, keeps the current choice in a one-line text file, and
 * checks model files by size and digest. Catalog text passes through parseCatalog(), whose
 * isValid() test limits the id and revision that later form folder names. Queries look at the disk
 * at each call and cache nothing, so a change made by another process shows at the next call. The
 * selection, the grammar patch and the grammar model are replaced by rename, so a failed write
 * keeps the old file. Errors with a message for the user are Failure; file system and JSON errors
 * pass through as they are.
 */
#include "settings/models/model_library.h"

#include <QRegularExpression>
#include <QString>
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/bundle/bundle.h"
#include "platform/sys/json_depth.h"
#include "platform/sys/replace_file.h"
#include "settings/store/model_library.h"

namespace zavo::settings::models {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool fullMatch(const char* pattern, const std::string& text) {
  // A final line feed would satisfy Qt's "$"; the values here never hold one.
  if (text.find('\n') != std::string::npos) return false;
  // The patterns carry their own ^ and $, since hasMatch() alone would accept a match anywhere in
  // the text.
  return QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromStdString(text)).hasMatch();
}

// The shape of CatalogModel::folderName(): an id, a dash and a revision of 40 lowercase hex
// digits. No dot or slash is allowed, so a name read from the selection file stays a direct child
// of the library folder. The id may hold dashes itself; the fixed length of the revision settles
// where it ends.
constexpr const char* kManagedName = "^[A-Za-z0-9_-]+-[0-9a-f]{40}$";

// Removes the scratch files in folder whose names begin with prefix and that no writer holds:
// what writers killed before their rename left.
void sweepScratch(const fs::path& folder, const std::string& prefix) {
  // Cleanup is best effort: a folder that is missing or can't be read ends the loop through ec
  // instead of throwing.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // rfind() from position 0 can match only at the start, so this is a prefix test.
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    zavo::sys::remove_unheld_temp(it->path().string());
  }
}

// Takes decoded code points, because NEL (0x85), LS (0x2028) and PS (0x2029) are several bytes
// long in UTF-8.
bool isNewline(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

// Only Kind::response puts status into its text. The message is built here so that what() can
// return a pointer that lives as long as the exception.
Failure::Failure(Kind kind, int status) : kind_(kind), status_(status) {
  switch (kind) {
    case Kind::response:
      message_ = "模型服务器返回 HTTP " + std::to_string(status) + "。请稍后重试。";
      break;
    case Kind::catalog: message_ = "无法读取可下载模型的列表。"; break;
    case Kind::grammarMetadata: message_ = "无法获取语法模型的大小和校验信息。请稍后重试。"; break;
    case Kind::grammarFile: message_ = "请选择万象语法模型文件（.gram）。"; break;
    case Kind::integrity: message_ = "文件校验失败。请重新下载。"; break;
    case Kind::missing: message_ = "模型文件或词表缺失。"; break;
    case Kind::inUse: message_ = "请先停用或切换当前模型，再删除文件。"; break;
  }
}

// Uppercase digits are refused because verify() compares digests as plain strings with the
// lowercase output of sha256Hex().
bool CatalogModel::isHex(const std::string& text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The model-hub account is build data.
#ifndef ZAVO_MODEL_HUB_ACCOUNT
#define ZAVO_MODEL_HUB_ACCOUNT "zavo"
#endif

bool CatalogModel::isValid() const {
  // Built once, at the first call. The account goes into the pattern as it is, so a build that
  // sets the macro must use text without regex characters.
  static const std::string repoPattern = std::string("^") + ZAVO_MODEL_HUB_ACCOUNT + "/[A-Za-z0-9_-]+$";
  // id and revision become a folder name, hence the narrow character sets. The sizes are bounded
  // too, from 1 byte to 10,000,000,000 for the weights and 10,000,000 for the vocabulary. The
  // title is not tested.
  return fullMatch("^[A-Za-z0-9_-]+$", id) && fullMatch(repoPattern.c_str(), repo) &&
         fullMatch("^[A-Za-z0-9_.-]+\\.gguf$", file) && isHex(revision, 40) && isHex(sha256, 64) &&
         isHex(vocab_sha256, 64) && size >= 1 && size <= 10'000'000'000LL && vocab_size >= 1 &&
         vocab_size <= 10'000'000;
}

// Touches nothing on disk. references may be empty; inUse() then asks the selection alone.
ModelLibrary::ModelLibrary(fs::path userDataDir, std::optional<fs::path> rimeDir, References references)
    : userDataDir(std::move(userDataDir)), rimeDir(std::move(rimeDir)), references_(std::move(references)) {}

// Follows links, so a linked model counts with the size of the real file. A missing file, a
// dangling link or a folder gives nullopt, but an empty file gives 0, so callers that need content
// compare with 0 as well.
std::optional<int64_t> ModelLibrary::Files::fileSize(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto st = fs::status(real, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto size = fs::file_size(real, ec);
  if (ec) return std::nullopt;
  return static_cast<int64_t>(size);
}

// The names are the same in each folder, whatever the catalog's file field says.
ModelLibrary::Files ModelLibrary::files(const CatalogModel& m) const {
  return {folder(m) / "zavo.gguf", folder(m) / "zavo.vocab.txt"};
}

// With nothing to read, the answer is legacy, so a user data folder without a selection file uses
// its own zavo.gguf. Text that is neither "legacy" nor a managed name is read as disabled; that
// covers the word "disabled" and a damaged line alike.
ModelLibrary::Selection ModelLibrary::selection() const {
  // What stands there as no regular file is set aside and read as no selection.
  const auto bytes = zavo::sys::read_at_most(
      zavo::sys::open_user_file((libraryDir() / "selection").string(), O_RDONLY),
      settings::ModelLibrary::kMaxSelectionBytes);
  if (!bytes) return Selection::legacy();
  // Decoded so that isNewline() can see the Unicode separators. The line feed that select() writes
  // must go before the tests below: "legacy\n" would equal nothing, and fullMatch() refuses a line
  // feed.
  std::u32string text = QString::fromUtf8(*bytes).toStdU32String();
  size_t b = 0, e = text.size();
  while (b < e && isNewline(text[b])) ++b;
  while (e > b && isNewline(text[e - 1])) --e;
  std::string trimmed = QString::fromStdU32String(text.substr(b, e - b)).toStdString();
  if (trimmed == "legacy") return Selection::legacy();
  if (fullMatch(kManagedName, trimmed)) return Selection::managed(trimmed);
  return Selection::disabled();
}

// Both files must exist and hold at least one byte before the selection is touched, so a refused
// call leaves the old choice in place. Disabling needs no files.
void ModelLibrary::select(const Selection& s) const {
  auto present = [](const fs::path& p) { return Files::fileSize(p).value_or(0) > 0; };
  std::string text;
  switch (s.kind) {
    case Selection::Kind::legacy:
      if (!present(userDataDir / "zavo.gguf") || !present(userDataDir / "zavo.vocab.txt"))
        throw Failure(Failure::Kind::missing);
      text = "legacy";
      break;
    case Selection::Kind::disabled: text = "disabled"; break;
    case Selection::Kind::managed:
      // The name is matched before it is joined to a path. Without that test a name selection()
      // doesn't recognise could be written and then read back as disabled.
      if (!fullMatch(kManagedName, s.name) || !present(libraryDir() / s.name / "zavo.gguf") ||
          !present(libraryDir() / s.name / "zavo.vocab.txt"))
        throw Failure(Failure::Kind::missing);
      text = s.name;
      break;
  }
  // Must come before the write, whose temporary file is made in this folder.
  fs::create_directories(libraryDir());
  writeAtomically(libraryDir() / "selection", text + "\n");
}

// Gives the paths that follow from the choice without checking the disk, so the files may be gone.
std::optional<ModelLibrary::Files> ModelLibrary::selectedFiles() const {
  Selection s = selection();
  switch (s.kind) {
    case Selection::Kind::legacy: return Files{userDataDir / "zavo.gguf", userDataDir / "zavo.vocab.txt"};
    case Selection::Kind::managed:
      return Files{libraryDir() / s.name / "zavo.gguf", libraryDir() / s.name / "zavo.vocab.txt"};
    case Selection::Kind::disabled: break;
  }
  return std::nullopt;
}

// symlink_status() doesn't follow links, so a dangling link still counts as something in the
// folder's place, and so does an empty folder.
bool ModelLibrary::containsFiles(const CatalogModel& m) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder(m), ec));
}

// Compares sizes and reads no content; verify() is the call that checks digests. A missing file
// gives nullopt, which equals no size.
bool ModelLibrary::hasCached(const CatalogModel& m) const {
  Files f = files(m);
  return Files::fileSize(f.weights) == m.size && Files::fileSize(f.vocab) == m.vocab_size;
}

// Either source is enough. Selections compare by kind and name, so legacy and disabled never equal
// a catalog folder.
bool ModelLibrary::inUse(const CatalogModel& m) const {
  if (selection() == Selection::managed(m.folderName())) return true;
  if (!references_) return false;
  Files f = files(m);
  return references_(f.weights) || references_(f.vocab);
}

void ModelLibrary::remove(const CatalogModel& m) const {
  if (inUse(m)) throw Failure(Failure::Kind::inUse);
  std::error_code ec;
  // exists() follows links, so a dangling one looks absent here and needs the second test.
  // remove_all() on a link deletes the link, not the folder behind it.
  if (fs::exists(folder(m), ec)) {
    fs::remove_all(folder(m));
  } else if (fs::is_symlink(fs::symlink_status(folder(m), ec))) {
    fs::remove(folder(m));  // a dangling link
  }
}

std::optional<CatalogModel> ModelLibrary::identifyLegacy(const std::vector<CatalogModel>& catalog,
                                                         const CancelToken& cancel) const {
  auto weights = Files::fileSize(userDataDir / "zavo.gguf");
  auto vocab = Files::fileSize(userDataDir / "zavo.vocab.txt");
  if (!weights || !vocab) return std::nullopt;
  for (const auto& m : catalog) {
    // Both sizes must fit before verify() hashes anything, which spares reading gigabytes for
    // entries that can't match.
    if (m.size != *weights || m.vocab_size != *vocab) continue;
    try {
      verify(userDataDir / "zavo.gguf", m.size, m.sha256, cancel);
      verify(userDataDir / "zavo.vocab.txt", m.vocab_size, m.vocab_sha256, cancel);
      return m;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

std::string ModelLibrary::sha256Hex(const fs::path& file, const CancelToken& cancel) {
  // A model file of the library (a link to one too); a FIFO or a device there is never read.
  const int in = zavo::sys::open_regular(file.string(), O_RDONLY, 0, /*follow=*/true);
  if (in < 0) throw fs::filesystem_error("cannot open", file, std::error_code(errno, std::generic_category()));
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  // One buffer of 1 MiB keeps memory flat whatever the file's size, and cancellation is looked at
  // once per read.
  std::vector<unsigned char> buf(1 << 20);
  // The descriptor is a plain int, so each way out of this loop has to close it.
  while (true) {
    const ssize_t got = ::read(in, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(in);
      throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    }
    // The end of the file is tested before cancellation, so a cancel that arrives after the last
    // chunk no longer throws and the digest is returned.
    if (got == 0) break;
    if (cancel.cancelled()) {
      ::close(in);
      throw Cancelled();
    }
    crypto_hash_sha256_update(&st, buf.data(), static_cast<unsigned long long>(got));
  }
  ::close(in);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: byte 0x3f gives "3" and then "f", 64 characters for the 32 bytes.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void ModelLibrary::verify(const fs::path& file, int64_t size, const std::string& sha256,
                          const CancelToken& cancel) {
  // A missing file is reported as integrity too, since nullopt differs from any size.
  if (Files::fileSize(file) != size) throw Failure(Failure::Kind::integrity);
  if (sha256Hex(file, cancel) != sha256) throw Failure(Failure::Kind::integrity);
}

// grammarEnabled() looks at whether the patch file exists and not at its text, so an edit here
// doesn't alter the state it reports.
const char* ModelLibrary::grammarPatchText() {
  return "patch:\n"
         "  grammar/language: \"\"\n"
         "  translator/contextual_suggestions: false\n"
         "  model_badge_filter/badge: \"\"\n";
}

// The switch is inverted: a patch file on disk means off. A dangling link in its place counts as
// present.
bool ModelLibrary::grammarEnabled() const {
  std::error_code ec;
  return Files::fileSize(grammarFile()).value_or(0) >= 1 &&
         !fs::exists(fs::symlink_status(grammarPatch(), ec));
}

void ModelLibrary::setGrammarEnabled(bool on) const {
  // Both directions need the model, so switching off without one throws as well.
  if (Files::fileSize(grammarFile()).value_or(0) < 1) throw Failure(Failure::Kind::missing);
  if (!on) return writeAtomically(grammarPatch(), grammarPatchText());
  std::error_code ec;
  if (fs::exists(fs::symlink_status(grammarPatch(), ec))) fs::remove(grammarPatch());
}

// Only the model goes. The patch file is left as it is, so a model imported later is on or off as
// before.
void ModelLibrary::removeGrammar() const {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(grammarFile(), ec))) fs::remove_all(grammarFile());
}

void ModelLibrary::importGrammar(const fs::path& chosen) const {
  std::error_code ec;
  // Links are resolved first, so the extension and size tests see the real file: a link named
  // a.gram that leads to b.bin is refused.
  fs::path source = fs::canonical(chosen, ec);
  if (ec) throw Failure(Failure::Kind::grammarFile);
  std::string ext = source.extension().string();
  // The cast is needed because tolower() is undefined for the negative char values that non-ASCII
  // names can hold.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".gram") throw Failure(Failure::Kind::grammarFile);
  auto size = Files::fileSize(source);
  // Accepts 1,048,576 to 10,000,000,000 bytes, both ends included.
  if (!size || *size < 1'048'576 || *size > 10'000'000'000LL) throw Failure(Failure::Kind::grammarFile);
  fs::create_directories(libraryDir());
  // Copies of killed imports, each the model's size.
  sweepScratch(libraryDir(), ".import-");
  zavo::sys::remove_dead_temps_of(grammarFile().string());
  const int in = zavo::sys::open_regular(source.string(), O_RDONLY, 0, /*follow=*/true);
  if (in < 0) throw fs::filesystem_error("cannot read", source, std::error_code(errno, std::generic_category()));
  // Renamed over the old file, so a failed step keeps it. A link at the destination is
  // replaced itself, never followed.
  int error = 0;
  const bool ok = zavo::sys::replace_file_with(grammarFile().string(), [in](int fd) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // n is 0 at the end of the file and negative on an error, so success is reported only for a
      // source read to its end.
      if (n <= 0) return n == 0;
      if (!zavo::sys::write_all(fd, std::string_view(buffer.data(), size_t(n)))) return false;
    }
  }, {.mode = 0644}, &error);
  ::close(in);
  if (!ok) throw fs::filesystem_error("cannot write", grammarFile(), std::error_code(error, std::generic_category()));
}

// Missing keys and wrong types leave as JSON exceptions, unacceptable content as Failure::catalog.
// One bad entry rejects the whole list.
std::vector<CatalogModel> ModelLibrary::parseCatalog(const std::string& text) {
  json j = zavo::platform::parse_outside_json(text);  // a malformed file throws its own error
  auto str = [](const json& o, const char* k) { return o.at(k).get<std::string>(); };
  auto whole = [](const json& o, const char* k) {
    const json& v = o.at(k);
    // get<int64_t>() would turn 1.5 into 1 without an error, so the type is tested first.
    if (!v.is_number_integer()) throw json::type_error::create(302, std::string(k) + " is not an integer", &v);
    // The parser keeps such values as unsigned, and the conversion below would make 2^63 a
    // negative number.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      throw json::out_of_range::create(406, std::string(k) + " is out of range", &v);
    return v.get<int64_t>();
  };
  const json& schema = j.at("schema");
  if (!schema.is_number_integer()) throw json::type_error::create(302, "schema is not an integer", &schema);
  std::vector<CatalogModel> out;
  for (const json& e : j.at("models")) {
    if (!e.is_object()) throw json::type_error::create(302, "entry is not an object", &e);
    CatalogModel m;
    m.id = str(e, "id");
    m.title = str(e, "title");
    m.repo = str(e, "repo");
    m.revision = str(e, "revision");
    m.file = str(e, "file");
    m.sha256 = str(e, "sha256");
    m.size = whole(e, "size");
    m.vocab_sha256 = str(e, "vocab_sha256");
    m.vocab_size = whole(e, "vocab_size");
    out.push_back(std::move(m));
  }
  // The schema number is compared only after the entries are read, so a JSON error in an entry
  // comes ahead of a wrong schema. A null or empty "models" ends here too.
  if (schema.get<int64_t>() != 1 || out.empty()) throw Failure(Failure::Kind::catalog);
  std::set<std::string> ids;
  for (const auto& m : out) {
    if (!m.isValid()) throw Failure(Failure::Kind::catalog);
    ids.insert(m.id);
  }
  // The set drops repeats: ids a, b, a leave two for three entries. Other code looks models up by
  // id, so each must be unique.
  if (ids.size() != out.size()) throw Failure(Failure::Kind::catalog);
  return out;
}

std::vector<CatalogModel> ModelLibrary::loadCatalog(const fs::path& path) {
  std::error_code ec;
  // An empty path, a missing file and a folder give Failure::catalog; a file that exists but can't
  // be opened gives a file system error.
  if (path.empty() || !fs::is_regular_file(path, ec)) throw Failure(Failure::Kind::catalog);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::io_error));
  std::stringstream ss;
  ss << in.rdbuf();
  return parseCatalog(ss.str());
}

// A fixed id wins wherever it stands; without it the first entry is taken, so the order of the
// catalog matters.
std::optional<CatalogModel> ModelLibrary::recommended(const std::vector<CatalogModel>& catalog) {
  for (const auto& m : catalog)
    if (m.id == "VANTOR") return m;
  if (catalog.empty()) return std::nullopt;
  return catalog.front();
}

namespace {

fs::path resourcePath(const char* name) { return platform::Bundle::main().contents() / "Resources" / name; }

}  // namespace

fs::path catalogResourcePath() { return resourcePath("models.json"); }
fs::path lumericResourcePath() { return resourcePath("lumeric.json"); }

void writeAtomically(const fs::path& path, const std::string& bytes) {
  // For ".../selection" the prefix is ".selection.tmp-". It holds the target's name, so leftovers
  // of other targets in the folder are not matched.
  const std::string scratch = "." + path.filename().string() + ".tmp-";
  // What writers killed before their rename left (the older scratch names too).
  sweepScratch(path.parent_path(), scratch);
  zavo::sys::remove_dead_temps_of(path.string());
  // On the disk before the rename, and the folder after it: a power cut leaves the old file or
  // the new one, never an empty one.
  int error = 0;
  if (!zavo::sys::replace_file(path.string(), bytes, {.mode = 0644}, &error))
    throw fs::filesystem_error("cannot replace", path, std::error_code(error, std::generic_category()));
}

// The kernel tests and renames in one step, so two processes can't both take the same name, as
// they could with a separate exists() call. A file system that lacks the flag makes the call fail
// rather than replace.
bool renameNoReplace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    ec.clear();
    return true;
  }
  ec = std::error_code(errno, std::generic_category());
  return false;
}

}  // namespace zavo::settings::models
