#pragma once

// The release notes check and the update preview rendering.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/selfcheck/self_check.h"
#include "settings/update/views/release_notes.h"
#include "settings/update/views/settings_update_flow.h"
#include "update/github_release_info.h"

namespace zavo::settings::selfcheck {

// Release notes as the sheet reads them: whole, or cut for the program (no download section).
std::vector<ReleaseNotes::Block> parseReleaseNotes(const std::string& text);
std::vector<ReleaseNotes::Block> parseReleaseNotesForApp(const std::string& text);

// The preview notes, quotes, tables, links, pictures and code through the parser, then the
// update preview of a store in a scratch folder of `work`.
void checkReleaseNotes(const std::filesystem::path& work);
// How pictures and inline HTML of release notes end up.
void checkReleaseNotesImages();

// An update flow that checks nothing on the network and posts through the program's poster;
// `download` stands for the package download (none: it fails).
std::unique_ptr<SettingsUpdateFlow> makeSelfCheckUpdateFlow(
    const std::filesystem::path& userDataDir,
    std::function<std::filesystem::path(const update::GitHubReleaseInfo&)> download = {});

// The update sheet with the preview release as a PNG 1240 pixels wide (620 points at scale 2);
// an output name ending in "-full.png" keeps the download section. 0 when the file was written.
int renderUpdatePreview(const std::filesystem::path& output);

}  // namespace zavo::settings::selfcheck
