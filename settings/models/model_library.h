#pragma once

// The reranking-model library under the user data folder: the one-line "selection" the core
// reads, one folder per catalog model, the legacy model, and the size and SHA-256 checks
// every installation shares. No state of its own; any thread.
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavo::settings::models {

// Cancellation shared between a task and whoever may stop it.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct Cancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

// The library's errors; what() is the message the user sees.
class Failure : public std::exception {
 public:
  enum class Kind { response, catalog, grammarMetadata, grammarFile, integrity, missing, inUse };
  explicit Failure(Kind kind, int status = 0);
  Kind kind() const { return kind_; }
  int status() const { return status_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  int status_;
  std::string message_;
};

struct CatalogModel {
  std::string id, title, repo, revision, file, sha256;
  int64_t size = 0;
  std::string vocab_sha256;
  int64_t vocab_size = 0;

  std::string folderName() const { return id + "-" + revision; }
  bool isValid() const;
  static bool isHex(const std::string& text, size_t count);
  bool operator==(const CatalogModel&) const = default;
};

class ModelLibrary {
 public:
  struct Selection {
    enum class Kind { managed, legacy, disabled } kind = Kind::legacy;
    std::string name;
    static Selection managed(std::string n) { return {Kind::managed, std::move(n)}; }
    static Selection legacy() { return {Kind::legacy, {}}; }
    static Selection disabled() { return {Kind::disabled, {}}; }
    bool operator==(const Selection&) const = default;
  };
  struct Files {
    std::filesystem::path weights, vocab;
    static std::optional<int64_t> fileSize(const std::filesystem::path& path);
  };
  // Whether the core's joint-inference choice uses the file (true on any failure).
  using References = std::function<bool(const std::filesystem::path& file)>;

  ModelLibrary(std::filesystem::path userDataDir, std::optional<std::filesystem::path> rimeDir,
               References references = {});

  std::filesystem::path userDataDir;
  std::optional<std::filesystem::path> rimeDir;

  std::filesystem::path libraryDir() const { return userDataDir / ".zavo-models"; }
  std::filesystem::path folder(const CatalogModel& m) const { return libraryDir() / m.folderName(); }
  Files files(const CatalogModel& m) const;

  Selection selection() const;
  void select(const Selection& s) const;
  std::optional<Files> selectedFiles() const;
  bool containsFiles(const CatalogModel& m) const;
  bool hasCached(const CatalogModel& m) const;
  // Whether the folder's files are in use: selected, or named by the joint-inference choice.
  bool inUse(const CatalogModel& m) const;
  void remove(const CatalogModel& m) const;
  std::optional<CatalogModel> identifyLegacy(const std::vector<CatalogModel>& catalog,
                                             const CancelToken& cancel = {}) const;

  // The grammar model and the patch that switches it off, in the user data folder.
  std::filesystem::path grammarFile() const { return userDataDir / "wanxiang-lts-zh-hans.gram"; }
  std::filesystem::path grammarPatch() const { return userDataDir / "zavo_grammar.yaml"; }
  static const char* grammarPatchText();
  bool grammarEnabled() const;
  void setGrammarEnabled(bool on) const;
  void removeGrammar() const;
  void importGrammar(const std::filesystem::path& chosen) const;

  // Size first, then SHA-256 in 1 MiB chunks; throws integrity, Cancelled or a file error.
  static void verify(const std::filesystem::path& file, int64_t size, const std::string& sha256,
                     const CancelToken& cancel = {});
  static std::string sha256Hex(const std::filesystem::path& file, const CancelToken& cancel = {});

  // The catalog at `path` ("models.json" among the program's resources); throws catalog.
  static std::vector<CatalogModel> loadCatalog(const std::filesystem::path& path);
  static std::vector<CatalogModel> parseCatalog(const std::string& text);
  static std::optional<CatalogModel> recommended(const std::vector<CatalogModel>& catalog);

 private:
  References references_;
};

// The settings program's "models.json": Resources of its bundle, or the source tree's copy.
std::filesystem::path catalogResourcePath();
// The joint-inference library ("lumeric.json") the program passes to the core, found the same way.
std::filesystem::path lumericResourcePath();
// Writes `bytes` through a temporary file in the same folder renamed over `path`.
void writeAtomically(const std::filesystem::path& path, const std::string& bytes);
// rename(2) that fails with EEXIST instead of replacing an existing target.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec);

}  // namespace zavo::settings::models
