/*
 * Supplies what the theme tests run on: a one-time process environment, small helpers for files,
 * pictures as encoded bytes, and theme archives built with the zip program. The picture makers
 * return strings, which a test passes to makeArchive as skins or puts on disk with writeBytes.
 * Some pictures come from Qt's encoders; others are assembled by hand, so that a header can state
 * sizes that no matching pixel data backs. setUpThemeEnvironment must have run before a test uses
 * QSettings, the main loop or waitUntil.
 */
#include "settings/themes/tests/theme_fixtures.h"

#include <zlib.h>

#include <QBuffer>
#include <QImageWriter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/runtime/qt_loop.h"
#include "settings/appearance/install.h"
#include "settings/tests/support.h"
#include "settings/themes/theme_archive.h"

namespace zavo::settings::test {

namespace fs = std::filesystem;
using nlohmann::json;

// Every suite may call this; the flag makes later calls return at once. The folder and the loop
// are function statics because the environment variable and set_main_loop go on referring to them
// after this returns.
void setUpThemeEnvironment() {
  static bool done = false;
  if (done) return;
  done = true;
  static TempDir config;
  // Has to come before the first QSettings object, or settings would be read from and written to
  // the user's own folder.
  setenv("XDG_CONFIG_HOME", (config.path / "config").c_str(), 1);
  if (!QCoreApplication::instance()) application<QGuiApplication>();
  // A QSettings made without arguments, as the tests make it, finds its file through these two
  // names.
  QCoreApplication::setOrganizationName("zavo-test");
  QCoreApplication::setApplicationName("themes");
  static platform::QtMainLoop loop;
  platform::set_main_loop(&loop);
  installPanelAppearance();
}

// The condition is tested before the clock, so one that already holds returns without processing
// events. Results posted to this thread arrive only inside processEvents, so a test that merely
// slept would never see them.
bool waitUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

namespace {

std::string encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

// Most significant byte first, as PNG stores integers: 320 becomes 00 00 01 40.
void be32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

// The length counts the data alone, while the CRC covers type and data together, hence the joined
// body. An empty IEND therefore has length 0 and still a CRC over its four letters.
void chunk(std::string& out, const char* type, const std::string& data) {
  be32(out, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

std::string ihdr(int w, int h) {
  std::string d;
  be32(d, uint32_t(w));
  be32(d, uint32_t(h));
  // The explicit length keeps the NUL bytes, at which a plain C string would end. 4 + 4 + 5 gives
  // the 13 bytes IHDR must have.
  d += std::string("\x08\x06\x00\x00\x00", 5);
  return d;
}

}  // namespace

std::string pngBytes(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_RGBA8888);
  image.fill(color);
  return encode(image, "PNG");
}

std::string deepPngBytes(int side) {
  QImage image(side, side, QImage::Format_RGBA64);
  image.fill(QColor(10, 200, 30));
  return encode(image, "PNG");
}

std::string tiffBytes(int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(QColor(30, 90, 160));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // encode has no way to pass a compression, so the writer is used directly.
  QImageWriter writer(&buffer, "tiff");
  writer.setCompression(1);  // LZW: a solid picture takes a few KB
  writer.write(image);
  return bytes.toStdString();
}

std::string monoPngBytes(int side) {
  QImage image(side, side, QImage::Format_Mono);
  image.fill(0);
  return encode(image, "PNG");
}

// The file is 35 bytes long whatever the side, since only the screen size changes. Both size
// fields hold 16 bits, so side may not exceed 65535.
std::string bigScreenGifBytes(int side) {
  std::string out = "GIF89a";
  auto u16 = [&](int v) { out += char(v & 0xff); out += char((v >> 8) & 0xff); };
  u16(side);
  u16(side);
  out += std::string("\x80\x00\x00", 3);               // a table of two colours
  out += std::string("\x00\x00\x00\xff\xff\xff", 6);
  out += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // one pixel at 0,0
  out += std::string("\x02\x02\x44\x01\x00\x3b", 6);
  return out;
}

std::string paletteBmpBytes(int width, int height, int colours) {
  // BMP rows are padded to a multiple of four bytes: width 5 gives a stride of 8.
  const int stride = (width + 3) / 4 * 4;
  // Pixels start after both headers and the table: 256 colours give 14 + 40 + 1024 = 1078.
  const uint32_t offset = 14 + 40 + 4 * uint32_t(colours);
  const uint32_t size = offset + uint32_t(stride * height);
  std::string out;
  auto u16 = [&](uint32_t v) { out += char(v & 0xff); out += char((v >> 8) & 0xff); };
  auto u32 = [&](uint32_t v) { u16(v & 0xffff); u16(v >> 16); };
  out += "BM";
  u32(size);
  u32(0);
  u32(offset);
  u32(40);
  u32(uint32_t(width));
  u32(uint32_t(height));
  u16(1);
  u16(8);
  u32(0);  // no compression
  u32(uint32_t(stride * height));
  u32(2835);
  u32(2835);
  u32(uint32_t(colours));
  u32(0);
  for (int i = 0; i < colours; ++i) u32(0x00204080u + uint32_t(i) * 0x00010101u);
  // 17 is odd, so 256 neighbouring pixels of a row name all 256 indices, including those past the
  // end of a shorter colour table.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < stride; ++x) out += char((x * 17 + y * 31) & 0xff);
  return out;
}

std::string jpegBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(30, 90, 160));
  return encode(image, "JPEG");
}

std::string brokenPngBytes(int width, int height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", ihdr(width, height));
  // These bytes are no zlib stream, but the chunk's CRC is right, so a reader gets the size from
  // IHDR and fails only on decoding.
  chunk(out, "IDAT", std::string(64, '\x55'));
  chunk(out, "IEND", "");
  return out;
}

std::string animatedPngHeader(int width, int height, int frames) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", ihdr(width, height));
  std::string actl;
  be32(actl, uint32_t(frames));
  be32(actl, 0);
  chunk(out, "acTL", actl);
  for (int i = 0; i < frames; ++i) {
    std::string fctl;
    be32(fctl, uint32_t(i));
    be32(fctl, uint32_t(width));
    be32(fctl, uint32_t(height));
    // Pads the frame control data to the 26 bytes APNG prescribes: three numbers of 4 bytes and 14
    // more.
    fctl += std::string(14, '\0');
    chunk(out, "fcTL", fctl);
    chunk(out, i == 0 ? "IDAT" : "fdAT", std::string(16, '\x11'));
  }
  chunk(out, "IEND", "");
  return out;
}

json archiveAppearance() {
  return json{{"zavoThemeVersion", 1}, {"fontSize", 17},       {"decorationsEnabled", true},
              {"frameMode", "whole"},  {"backgroundImage", ""}, {"widgetImage", ""},
              {"framePieces", json::object()}};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entryNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms turn a missing folder into an empty list instead of an exception.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

fs::path makeArchiveText(const fs::path& dir, const std::string& fileName, const std::string& text,
                         const std::map<std::string, std::string>& skins,
                         const std::map<std::string, std::string>& extra) {
  // The work folder lies inside dir so that the final rename stays on one file system.
  fs::path work = dir / (".src-" + ThemeArchiveFormat::newLowerUUID());
  // Made even when there are no skins, because the zip arguments name it.
  fs::create_directories(work / "skins");
  writeBytes(work / "appearance.json", text);
  std::vector<std::string> args = {"-q", "-X", "-r", "out.zip", "appearance.json", "skins"};
  for (const auto& [name, bytes] : skins) writeBytes(work / "skins" / name, bytes);
  for (const auto& [name, bytes] : extra) {
    writeBytes(work / name, bytes);
    // zip packs just what it is told to, so an extra entry outside skins needs its own argument.
    args.push_back(name);
  }
  ThemeArchiveFormat::run("zip", args, work, 4096);
  fs::path out = dir / fileName;
  fs::rename(work / "out.zip", out);
  fs::remove_all(work);
  return out;
}

fs::path makeArchive(const fs::path& dir, const std::string& fileName, const json& appearance,
                     const std::map<std::string, std::string>& skins,
                     const std::map<std::string, std::string>& extra) {
  return makeArchiveText(dir, fileName, appearance.dump(2), skins, extra);
}

}  // namespace zavo::settings::test
