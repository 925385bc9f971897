#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace zavo::update {

// The updater's own failures, each with the message the user sees.
struct AppUpdaterError : std::runtime_error {
  enum class Kind {
    httpStatus,         // an unusable HTTP status (release list, manifest, installer)
    integrityMismatch,  // the archive's SHA-256 differs from the published digest
    invalidPackage,     // empty, or not the announced size
    missingDigest,      // the release names no usable digest: never downloaded
  };
  static AppUpdaterError httpStatus(int64_t status) { return {Kind::httpStatus, status}; }
  static AppUpdaterError integrityMismatch() { return {Kind::integrityMismatch, 0}; }
  static AppUpdaterError invalidPackage() { return {Kind::invalidPackage, 0}; }
  static AppUpdaterError missingDigest() { return {Kind::missingDigest, 0}; }

  std::string errorDescription() const { return what(); }

  Kind kind;
  int64_t status;

 private:
  AppUpdaterError(Kind k, int64_t s);
};

// The message shown for any failure of the update machinery (the updater's own, transport
// errors, anything else).
std::string localized_description(const std::exception_ptr& error);

}  // namespace zavo::update
