// fake-release-server: the code host's web pages and API, the product's download and mirror
// hosts and the model hubs as loopback servers, offering one release, so that a settings program
// built with -DZAVO_UPDATE_TEST_ENDPOINTS=ON can find, download and verify it.
//
//   build/tests/tools/fake-release-server [--version 9.9.0] [--archive FILE] [--out FILE]
//                                         [--seconds N] [--slow-api] [--api-status N]
//   ZAVO_UPDATE_ENDPOINTS=FILE build/Zavo.app/Contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings
//
// Without --archive it serves a small tar.gz made on the spot. It stops on Ctrl-C, or after N
// seconds with --seconds.
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/http/testing/loopback_server.h"

namespace {

// A signal handler may do very little, so it sets this flag and the loop in main does the
// stopping, within about 100 ms.
volatile sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

// A file that cannot be opened gives an empty string, which sample_archive takes as a failed run
// of tar.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_hex(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xaf has 10 in c >> 4 and 15 in c & 15, hence
  // "af". The 32 bytes make 64 lower-case digits.
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// A small bundle-shaped archive: Zavo.app with a note, made with tar.
std::string sample_archive(const std::string& version) {
  // mkdtemp writes the chosen name over the X's, so the template must be a writable array and not
  // a string literal.
  char t[] = "/tmp/zavo-fake-release-XXXXXX";
  const std::filesystem::path dir = mkdtemp(t);
  std::filesystem::create_directories(dir / "Zavo.app" / "Contents");
  // The unnamed stream is closed at the end of this statement, so the file is complete before tar
  // reads it.
  std::ofstream(dir / "Zavo.app" / "Contents" / "VERSION") << version << "\n";
  std::ofstream(dir / "install.sh") << "#!/bin/sh\necho 'a sample archive of the fake release server'\n";
  const auto archive = dir / "out.tar.gz";
  // The archive lies in the folder being packed, but tar is given two names and so does not pack
  // its own output.
  const std::string cmd = "tar -C '" + dir.string() + "' -czf '" + archive.string() + "' Zavo.app install.sh";
  std::string bytes;
  if (std::system(cmd.c_str()) == 0) bytes = read_file(archive);
  std::filesystem::remove_all(dir);
  // Without a working tar the server still has bytes to offer. The digest is computed from these
  // same bytes, so such a download matches its checksum although it does not unpack.
  if (bytes.empty()) bytes = "not a real archive\n";
  return bytes;
}

// A 2x2 animated GIF of two frames, for the notes' picture.
const unsigned char kGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00,
    0x00, 0xff, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03,
    0x01, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x32, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x32, 0x00, 0x00,
    0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

}  // namespace

int main(int argc, char** argv) {
  std::string version = "9.9.0", archive_path, out_path, api_status;
  int seconds = 0;
  bool slow_api = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the value by moving i past it. An option at the end of the line gets an empty string:
    // --out then falls back to the default path and --seconds to 0, which means no limit.
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--version") version = next();
    else if (a == "--archive") archive_path = next();
    else if (a == "--out") out_path = next();
    else if (a == "--seconds") seconds = std::atoi(next().c_str());
    else if (a == "--slow-api") slow_api = true;
    else if (a == "--api-status") api_status = next();
    else {
      std::cerr << "usage: fake-release-server [--version V] [--archive FILE] [--out FILE] [--seconds N]"
                   " [--slow-api] [--api-status N]\n";
      return 2;
    }
  }
  // Done after the whole command line is read, since the sample carries the version inside. The
  // replies below share these bytes and this digest, so sizes and checksums agree between hosts.
  const std::string archive = archive_path.empty() ? sample_archive(version) : read_file(archive_path);
  const std::string digest = sha256_hex(archive);
  const std::string tag = "linux-v" + version;
  const std::string name = "zavo-linux-v" + version + ".tar.gz";

  zavo::testing::LoopbackServer web, api, download, mirror, hub, hub_mirror;
  const std::string page = web.url("/tovakri/zavo/releases/tag/" + tag);
  // The target ends in the tag, linux-v9.9.0 by default, so the newest version can be read from
  // the Location header without the API.
  web.serve("/tovakri/zavo/releases/latest", "", {.status = 302, .headers = {{"Location", page}}});
  web.serve("/tovakri/zavo/releases/tag/" + tag, "<html><body>Zavo " + version + "</body></html>",
            {.headers = {{"Content-Type", "text/html; charset=utf-8"}}});
  web.serve("/tovakri/zavo/releases", "<html><body>releases</body></html>");
  // At 16 KiB every 20 ms an 8 MiB archive is 512 chunks and takes some 10 seconds, long enough to
  // see progress.
  web.serve("/tovakri/zavo/releases/download/" + tag + "/" + name, archive, {.chunk_delay_ms = 20, .chunk_bytes = 16 * 1024});
  web.serve("/tovakri/zavo/releases/download/" + tag + "/" + name + ".sha256", digest + "  " + name + "\n");
  // The picture contains zero bytes, so its length is given; reading it as a C string would stop
  // at the first one.
  web.serve("/tovakri/zavo/assets/demo.gif", std::string(reinterpret_cast<const char*>(kGif), sizeof kGif),
            {.headers = {{"Content-Type", "image/gif"}}});

  const std::string notes = "## 新增\n\n- **更新检查**：从本机的假发布服务器读取。\n- 第二项，带 `代码` 和 [链接](" + page +
                            ")。\n\n<p align=\"center\"><img src=\"" + web.url("/tovakri/zavo/assets/demo.gif") +
                            "\" width=\"30%\" alt=\"示意动图\"></p>\n\n> 这是一段引用。\n\n---\n\n## 下载\n\n| 文件 |\n|---|\n| " +
                            name + " |\n";
  nlohmann::json list = nlohmann::json::array({{
      {"tag_name", tag},
      {"name", "Zavo " + version},
      {"body", notes},
      {"html_url", page},
      {"draft", false},
      {"prerelease", false},
      {"published_at", "2026-01-01T00:00:00Z"},
      {"assets", {{{"name", name},
                   {"size", archive.size()},
                   {"digest", "sha256:" + digest},
                   {"browser_download_url", web.url("/tovakri/zavo/releases/download/" + tag + "/" + name)}}}},
  }});
  zavo::testing::Reply api_reply{.body = list.dump()};
  // A chosen status replaces the whole reply, release list included. The delay is added
  // afterwards, so --slow-api holds back an error reply by 5 seconds too.
  if (!api_status.empty()) api_reply = zavo::testing::Reply{.status = std::atoi(api_status.c_str())};
  if (slow_api) api_reply.delay_ms = 5000;
  api.route("/repos/tovakri/zavo/releases", [api_reply](const zavo::testing::ServedRequest&) { return api_reply; });

  const std::string manifest = nlohmann::json{{"version", "v" + version},
                                              {"title", "Zavo " + version + "（镜像）"},
                                              {"notes", notes},
                                              {"files", {{"mirror-linux", {{"name", name}, {"sha256", digest}}}}}}
                                   .dump();
  // Both hosts hand out the same manifest and the same bytes as the web host, so one digest holds
  // wherever the archive is fetched.
  for (auto* host : {&download, &mirror}) {
    host->serve("/latest.json", manifest);
    host->serve("/" + name, archive, {.chunk_delay_ms = 20, .chunk_bytes = 16 * 1024});
  }
  hub.serve("/", "hub");
  hub_mirror.serve("/", "hub mirror");

  const nlohmann::json endpoints{{"owner", "tovakri"},           {"repository", "zavo"},
                                 {"codeHostWeb", web.url("")},   {"codeHostAPI", api.url("")},
                                 {"download", download.url("")}, {"mirror", mirror.url("")},
                                 {"hub", hub.url("")},           {"hubMirror", hub_mirror.url("")}};
  if (out_path.empty()) out_path = (std::filesystem::temp_directory_path() / "zavo-fake-endpoints.json").string();
  // Written and closed before the lines below are printed, so a script that waits for that output
  // can open the file at once.
  std::ofstream(out_path) << endpoints.dump(2) << "\n";
  std::cout << "release " << version << " (" << archive.size() << " bytes, sha256 " << digest << ")\n"
            << "endpoints written to " << out_path << "\n"
            << "run: ZAVO_UPDATE_ENDPOINTS=" << out_path << " <ZavoSettings built with -DZAVO_UPDATE_TEST_ENDPOINTS=ON>\n"
            << std::flush;

  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Zero or a negative number of seconds means running until a signal. The servers are locals of
  // main and live as long as this loop holds it.
  while (!stop && (seconds <= 0 || std::chrono::steady_clock::now() < until))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
