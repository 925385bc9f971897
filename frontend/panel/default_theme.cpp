/*
 * Turns a check for two existing files into a marker on disk, to which nothing is written.
 */
#include "frontend/panel/default_theme.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/sys/replace_file.h"

namespace zavo::frontend::DefaultTheme {

void markIfNewUser(const std::filesystem::path& support) {
  std::error_code ec;
  // With `ec`, a check that fails counts as a missing file instead of throwing.
  if (std::filesystem::exists(support / "appearance.json", ec) ||
      std::filesystem::exists(support / "installation.yaml", ec))
    return;
  const int fd = zavo::sys::open_user_file((support / ".default-theme-pending").string(), O_WRONLY | O_CREAT,
                                           0600, /*follow=*/false);
  if (fd >= 0) close(fd);
}

}  // namespace zavo::frontend::DefaultTheme
