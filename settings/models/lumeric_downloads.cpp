/*
 * Installs a model as two files, weights and vocabulary, by downloading them into a staging
 * folder, checking size and hash there, and renaming them into the model directory. Progress
 * survives on disk: partial files stay in staging, and a ".complete" marker beside a file tells
 * the next run to skip its download. A list of models is checked as a whole, then installed one
 * after another with a combined progress value. Each install renews its staging folder's date,
 * which the cleanup uses to find abandoned folders.
 */
#include "settings/models/lumeric_downloads.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>

namespace zavo::settings::models {
namespace fs = std::filesystem;

namespace {

std::string hexSha256(const std::string& text) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    // High half first: the byte 0xa7 becomes "a7", and 32 bytes make 64 characters.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void touch(const fs::path& p) {
  // Content modification date of the folder: its last use.
  struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
    throw fs::filesystem_error("cannot date the staging folder", p, std::error_code(errno, std::generic_category()));
}

fs::path marker(const fs::path& file) { return fs::path(file.string() + ".complete"); }

bool ready(const fs::path& file, int64_t size, const std::string& sha256, const CancelToken& cancel) {
  std::error_code ec;
  // A missing file is simply not ready. Below, a Failure from the check means the same, while any
  // other exception goes on to the caller.
  if (!fs::exists(file, ec)) return false;
  try {
    ModelLibrary::verify(file, size, sha256, cancel);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

// "Replace" an existing item, else move: either way one rename.
void putInPlace(const fs::path& staged, const fs::path& final) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing and is
  // replaced.
  if (fs::exists(fs::symlink_status(final, ec))) {
    fs::rename(staged, final);
    return;
  }
  // If something appears at the target after the check above, this fails and leaves it untouched.
  if (!renameNoReplace(staged, final, ec)) throw fs::filesystem_error("cannot move into place", final, ec);
}

}  // namespace

fs::path LumericDownloads::staging(const LumericModel& m) const {
  // The hash covers repo, revision and file, so a new revision gets its own folder and does not
  // resume from another revision's bytes.
  return directory / ".downloads" / (m.id + "-" + hexSha256(m.repo + "/" + m.revision + "/" + m.file));
}

void LumericDownloads::fetch(const LumericModel& m, const std::string& remote, const std::string& sha256,
                             const fs::path& to, int64_t size, const ByteProgress& progress,
                             const CancelToken& cancel) const {
  std::error_code ec;
  // Size alone does not prove a finished download; the marker, written last, has to be there too.
  if (fs::exists(marker(to), ec) && ModelLibrary::Files::fileSize(to) == size) {
    progress(size);
    return;
  }
  // Removed before any byte changes, so that an interrupted run cannot leave a marker beside an
  // unfinished file.
  fs::remove(marker(to), ec);
  // A leftover longer than the file cannot be the start of it.
  if (ModelLibrary::Files::fileSize(to).value_or(0) > size) fs::remove(to, ec);
  auto urls = transport_->orderedModelURLs(m.repo, m.revision, remote, sha256);
  if (urls.empty()) throw Failure(Failure::Kind::catalog);
  for (size_t i = 0; i < urls.size(); ++i) {
    if (cancel.cancelled()) throw Cancelled();
    try {
      if (transport_->ranged(urls[i], to, size, progress, cancel, true, timeout) ==
          ModelTransport::Ranged::rangesUnsupported) {
        // The whole download starts at byte zero, so whatever the ranged try left is dropped.
        fs::remove(to, ec);
        downloadUnsegmented(*transport_, urls[i], to, size, progress, cancel);
      } else if (ModelLibrary::Files::fileSize(to) != size) {
        // Thrown inside the try, so a wrong size moves on to the next URL and reaches the caller
        // just from the last one.
        throw Failure(Failure::Kind::integrity);
      }
      writeAtomically(marker(to), "");
      return;
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      // A cancelled transfer may surface as another error; without this check the loop would treat
      // it as a bad source.
      if (cancel.cancelled()) throw Cancelled();
      if (i + 1 == urls.size()) throw;
    }
  }
}

void LumericDownloads::install(const LumericModel& m, const std::function<void(double)>& progress,
                               const CancelToken& cancel) const {
  if (!m.canDownload()) throw Failure(Failure::Kind::catalog);
  const fs::path stage = staging(m);
  fs::create_directories(stage);
  touch(stage);
  // Renews the folder's date on every way out, so a long download counts as used when it ends.
  // Errors are swallowed because a destructor must not throw during unwinding, and after success
  // the folder is normally gone.
  struct Redate {
    fs::path p;
    ~Redate() {
      try {
        touch(p);
      } catch (...) {
      }
    }
  } redate{stage};
  const fs::path stagedWeights = stage / "weights", stagedVocab = stage / "vocabulary";
  const fs::path finalVocab = directory / m.vocab, finalWeights = directory / m.file;
  try {
    const bool vocabReady = ready(finalVocab, m.vocab_size, m.vocab_sha256, cancel);
    // With 900 bytes of weights and 100 of vocabulary, the weights fill 0 to 0.9 and the
    // vocabulary the rest. Adding as doubles avoids integer overflow.
    const double total = static_cast<double>(m.size) + static_cast<double>(m.vocab_size);
    fetch(m, m.file, m.sha256, stagedWeights, m.size,
          [&](int64_t b) { progress(static_cast<double>(b) / total); }, cancel);
    if (vocabReady) {
      ModelLibrary::verify(stagedWeights, m.size, m.sha256, cancel);
      // The last chance to cancel after a long hash, before the installed files change.
      if (cancel.cancelled()) throw Cancelled();
      putInPlace(stagedWeights, finalWeights);
    } else {
      fetch(m, m.vocab_remote, m.vocab_sha256, stagedVocab, m.vocab_size,
            [&](int64_t b) { progress((static_cast<double>(m.size) + static_cast<double>(b)) / total); }, cancel);
      // Both files are checked before either is moved, so a bad one leaves the installed files
      // untouched.
      ModelLibrary::verify(stagedWeights, m.size, m.sha256, cancel);
      ModelLibrary::verify(stagedVocab, m.vocab_size, m.vocab_sha256, cancel);
      if (cancel.cancelled()) throw Cancelled();
      std::error_code ec;
      // The vocabulary goes first: a stop between the two moves of a new install leaves a
      // vocabulary without weights, not weights without their vocabulary.
      if (!renameNoReplace(stagedVocab, finalVocab, ec)) {
        std::error_code ignore;
        if (!fs::exists(fs::symlink_status(finalVocab, ignore)))
          throw fs::filesystem_error("cannot move the vocabulary into place", finalVocab, ec);
        // Something already has this name. A file that passes the check stays; anything else is
        // replaced by the staged one.
        if (!ready(finalVocab, m.vocab_size, m.vocab_sha256, cancel)) fs::rename(stagedVocab, finalVocab);
      }
      putInPlace(stagedWeights, finalWeights);
    }
  } catch (const Failure& f) {
    // Bad bytes must go, or the marker would make the next run skip the download and fail again.
    // Other failures keep the folder for resuming.
    if (f.kind() == Failure::Kind::integrity) {
      std::error_code ec;
      fs::remove_all(stage, ec);
    }
    throw;
  }
  std::error_code ec;
  fs::remove_all(stage, ec);
}

void LumericDownloads::install(const std::vector<LumericModel>& models, const std::function<void(double)>& progress,
                               const CancelToken& cancel) const {
  if (models.empty()) return;
  // Every record is sound before the first byte moves, and the sum cannot wrap.
  int64_t grand = 0;
  for (const auto& m : models) {
    if (!m.canDownload()) throw Failure(Failure::Kind::catalog);
    int64_t own = 0;
    if (__builtin_add_overflow(m.size, m.vocab_size, &own) || __builtin_add_overflow(grand, own, &grand))
      throw Failure(Failure::Kind::catalog);
  }
  int64_t done = 0;
  for (const auto& m : models) {
    if (cancel.cancelled()) throw Cancelled();
    // Cannot overflow, since the loop above added the same numbers with a check.
    const int64_t own = m.size + m.vocab_size;
    install(m,
            [&](double p) {
              // For models of 300 and 100 bytes, the second at half way gives (300 + 50) / 400 =
              // 0.875.
              progress((static_cast<double>(done) + p * static_cast<double>(own)) / static_cast<double>(grand));
            },
            cancel);
    done += own;
  }
}

bool LumericDownloads::hasPartial(const LumericModel& m) const {
  const fs::path stage = staging(m);
  // A missing file counts as 0 bytes; a fully staged file that is not yet installed counts as
  // partial too.
  return ModelLibrary::Files::fileSize(stage / "weights").value_or(0) >= 1 ||
         ModelLibrary::Files::fileSize(stage / "vocabulary").value_or(0) >= 1;
}

void LumericDownloads::cleanup() const {
  // 259200 seconds are three days, taken from the file clock so that they compare directly with
  // the folder dates.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(259200);
  std::error_code ec;
  fs::directory_iterator it(directory / ".downloads", ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code e;
    auto when = fs::last_write_time(entry.path(), e);
    // An entry whose date cannot be read is left alone.
    if (e) continue;
    if (when < cutoff) fs::remove_all(entry.path(), e);
  }
}

}  // namespace zavo::settings::models
