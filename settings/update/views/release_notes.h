#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "update/github_release_info.h"

namespace zavo::settings {

// Release notes as the code host publishes them (a small Markdown subset with some HTML) turned
// into display blocks, and the text inside a block into styled inline text. Pure and thread-safe.
namespace ReleaseNotes {

struct Block {
  enum class Kind { heading, paragraph, list, quote, code, table, image, rule };
  Kind kind = Kind::paragraph;
  int level = 0;                                // heading
  std::string text{};                           // heading, paragraph, code
  bool ordered = false;                         // list
  std::vector<std::string> items{};             // list
  std::vector<Block> blocks{};                  // quote
  std::vector<std::string> header{};            // table
  std::vector<std::vector<std::string>> rows{};  // table
  std::string url{}, alt{};                     // image
  std::optional<double> width{};                // image; a percentage when `percent`
  bool percent = false;

  static Block heading(int level, std::string text);
  static Block paragraph(std::string text);
  static Block list(bool ordered, std::vector<std::string> items);
  static Block quote(std::vector<Block> blocks);
  static Block code(std::string text);
  static Block table(std::vector<std::string> header, std::vector<std::vector<std::string>> rows);
  static Block image(std::string url, std::string alt, std::optional<double> width, bool percent);
  static Block rule();
  bool operator==(const Block&) const = default;
};

// Styled inline text: the plain text, the same as Qt rich text, and the link targets in order.
struct InlineText {
  std::string plain;
  std::string html;
  std::vector<std::string> links;
};

std::string trimmedForApp(const std::string& body);
std::string normalizedHTML(const std::string& body);
std::vector<Block> parseLines(const std::vector<std::string>& lines);
InlineText inlineText(const std::string& text);
bool isAllowedImage(const std::string& url);
// The whole pipeline the update sheet runs on a release body.
std::vector<Block> blocks(const std::string& body);

// Supporting steps, open for tests.
std::optional<std::pair<int, std::string>> heading(const std::string& trimmed);
bool isRule(const std::string& trimmed);
bool isTableSeparator(const std::string& line);
std::vector<std::string> cells(const std::string& line);
std::optional<std::pair<bool, std::string>> listItem(const std::string& trimmed);
bool isHTMLLine(const std::string& trimmed);
std::vector<Block> imageBlocks(const std::string& htmlLine);
std::optional<std::vector<Block>> standaloneImage(const std::string& trimmed);
std::string strippingInlineHTML(const std::string& text);
struct ImageAttributes {
  std::string url, alt;
  std::optional<double> width;
  bool percent = false;
};
ImageAttributes imageAttributes(const std::string& tag);
std::string decodeEntities(const std::string& text);

// The hosts images may come from (fixed at build time); tests may add loopback ones, which are
// then allowed over plain http too.
const std::set<std::string>& imageHosts();
void addImageHostForTesting(const std::string& host);

// The sample release the sheet shows in preview mode.
update::GitHubReleaseInfo previewRelease(const update::SemanticVersion& current);
extern const char* const kPreviewBody;

}  // namespace ReleaseNotes
}  // namespace zavo::settings
