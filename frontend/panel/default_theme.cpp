#include "frontend/panel/default_theme.h"

#include <fcntl.h>
#include <unistd.h>

namespace zavo::frontend::DefaultTheme {

void markIfNewUser(const std::filesystem::path& support) {
  std::error_code ec;
  if (std::filesystem::exists(support / "appearance.json", ec) ||
      std::filesystem::exists(support / "installation.yaml", ec))
    return;
  int fd = open((support / ".default-theme-pending").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

}  // namespace zavo::frontend::DefaultTheme
