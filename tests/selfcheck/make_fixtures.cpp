// zavo-selfcheck-fixtures OUT: what the theme checks read, made fresh for one run.
//   OUT/StarlitSnow.zip, OUT/SakuraNap.zip    the prepared archives (ZAVO_THEME_FIXTURES=OUT)
//   OUT/Resources/cream-studio.{zip,json}      the default theme, scrolling and signed
//   OUT/official-key.pub                       the public half of the signing key
// The key pair is made here and its secret half never leaves this process; the public half is
// set as the settings program's official key in the preferences of the current XDG_CONFIG_HOME.
#include <sodium.h>

#include <QBuffer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "settings/appearance/install.h"
#include "settings/gallery/theme_verification.h"
#include "settings/themes/default_theme.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/tests/theme_fixtures.h"
#include "settings/store/services.h"

namespace fs = std::filesystem;
using namespace zavo::settings;
using nlohmann::json;

namespace {

// The buffer writes through its pointer into bytes, so the encoded picture is there once save
// returns and no file is touched; the copy keeps zero bytes.
std::string png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Colour changes along x alone. t runs from 0 in the first column to 1 in the last, so both ends
// carry the given colours: at w = 600 the last column has t = 599 / 599. A width of 1 would divide
// by zero and takes the from colour instead.
QImage gradient(int w, int h, QColor from, QColor to) {
  QImage image(w, h, QImage::Format_RGBA8888);
  for (int x = 0; x < w; ++x) {
    const double t = w > 1 ? double(x) / (w - 1) : 0;
    const QColor c(int(from.red() + t * (to.red() - from.red())),
                   int(from.green() + t * (to.green() - from.green())),
                   int(from.blue() + t * (to.blue() - from.blue())));
    for (int y = 0; y < h; ++y) image.setPixelColor(x, y, c);
  }
  return image;
}

// An animated GIF of palette frames (indices into `palette`, at most 256 colours), written
// with 9-bit codes and a clear code often enough that the code width never grows.
std::string gif(int w, int h, const std::vector<QColor>& palette,
                const std::vector<std::vector<uint8_t>>& frames, int delayCentiseconds) {
  std::string out = "GIF89a";
  auto u16 = [&](int v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
  };
  u16(w);
  u16(h);
  out.push_back(char(0xf7));  // global table of 256 entries
  out.push_back(0);
  out.push_back(0);
  // The header announces 256 entries, so all 256 are written and those missing from palette become
  // black; with a shorter table a decoder would read frame data as colours.
  for (int i = 0; i < 256; ++i) {
    const QColor c = i < int(palette.size()) ? palette[i] : QColor(0, 0, 0);
    out.push_back(char(c.red()));
    out.push_back(char(c.green()));
    out.push_back(char(c.blue()));
  }
  out += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop forever
  for (const auto& frame : frames) {
    out += std::string("\x21\xf9\x04\x04", 4);
    u16(delayCentiseconds);
    out += std::string("\x00\x00", 2);
    out.push_back(',');
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    out.push_back(0);
    out.push_back(8);  // minimum code size
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    // Codes are packed from the lowest bit up. At most 7 bits wait from the call before, so a new
    // 9-bit code makes 16 at most and fits bits easily; full bytes leave at once.
    auto put = [&](int code) {
      bits |= uint32_t(code) << count;
      count += 9;
      while (count >= 8) {
        data.push_back(char(bits & 0xff));
        bits >>= 8;
        count -= 8;
      }
    };
    int sinceClear = 0;
    // With a minimum code size of 8, the values 0 to 255 are palette indices, 256 clears the
    // decoder's table and 257 ends the data.
    put(256);
    for (uint8_t index : frame) {
      // A decoder adds one table entry for each code after the first that follows a clear. 250
      // codes give 249 entries, numbered 258 to 506, below the 512 at which codes would widen to
      // 10 bits and stop matching what put writes.
      if (sinceClear == 250) {
        put(256);
        sinceClear = 0;
      }
      put(index);
      ++sinceClear;
    }
    put(257);
    // Up to 7 bits can be left after the last code; without this padded byte the end code would be
    // cut off.
    if (count > 0) data.push_back(char(bits & 0xff));
    // Image data travels in blocks of at most 255 bytes, each led by its length, and the zero
    // after the loop is the empty block that ends the frame. 600 bytes would become 255, 255 and
    // 90.
    for (size_t i = 0; i < data.size(); i += 255) {
      const size_t n = std::min<size_t>(255, data.size() - i);
      out.push_back(char(n));
      out += data.substr(i, n);
    }
    out.push_back(0);
  }
  out.push_back(';');
  return out;
}

// Two frames of a snowflake that blinks.
std::string snowflake() {
  const int w = 24, h = 24;
  std::vector<std::vector<uint8_t>> frames(2, std::vector<uint8_t>(w * h, 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A cross and both diagonals; in a 24 by 24 grid the second diagonal has x + y = 23. Arm
      // pixels take colour 1 in one frame and 2 in the other while the ground stays 0, so only the
      // flake changes, every 20 centiseconds.
      const bool arm = x == 12 || y == 12 || x == y || x + y == 23;
      frames[0][y * w + x] = arm ? 1 : 0;
      frames[1][y * w + x] = arm ? 2 : 0;
    }
  return gif(w, h, {QColor(20, 30, 60), QColor(240, 248, 255), QColor(150, 190, 240)}, frames, 20);
}

json part(const char* edge) {
  return {{"scale", 2}, {"x", 0}, {"y", 0}, {"edge", edge}, {"pixelated", false},
          {"removeBackground", false}, {"restorePixels", false}};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void makeArchives(const fs::path& out) {
  json starlit = test::archiveAppearance();
  // update replaces keys of the base settings. Each image name here must match an entry packed
  // below, or the theme would point at a picture its archive does not hold.
  starlit.update({{"backgroundImage", "01-background.png"}, {"backgroundScroll", true},
                  {"backgroundScrollSpeed", 7}, {"widgetImage", "02-widget.gif"}, {"widgetX", -3},
                  {"frameMode", "pieces"},
                  {"framePieces", {{"top", "03-top.png"}, {"left", "03-left.png"}}},
                  {"frameParts", {{"top", part("stretch")}, {"left", part("tile")}}}});
  test::makeArchive(out, "StarlitSnow.zip", starlit,
                    {{"01-background.png", png(gradient(600, 48, QColor(18, 24, 60), QColor(70, 90, 160)))},
                     {"02-widget.gif", snowflake()},
                     {"03-top.png", png(gradient(16, 6, QColor(200, 220, 255), QColor(230, 240, 255)))},
                     {"03-left.png", png(gradient(6, 16, QColor(200, 220, 255), QColor(230, 240, 255)))}});

  json sakura = test::archiveAppearance();
  sakura.update({{"backgroundImage", "01-background.png"}, {"widgetImage", "02-widget.png"},
                 {"frameMode", "pieces"},
                 {"framePieces", {{"topLeft", "03-topLeft.png"}, {"bottomRight", "03-bottomRight.png"}}}});
  QImage petal(20, 20, QImage::Format_RGBA8888);
  petal.fill(QColor(250, 190, 210));
  test::makeArchive(out, "SakuraNap.zip", sakura,
                    {{"01-background.png", png(gradient(320, 40, QColor(255, 235, 240), QColor(250, 200, 215)))},
                     {"02-widget.png", png(petal)},
                     {"03-topLeft.png", png(gradient(8, 8, QColor(240, 150, 180), QColor(250, 190, 210)))},
                     {"03-bottomRight.png", png(gradient(8, 8, QColor(250, 190, 210), QColor(240, 150, 180)))}});
}

// The product's default theme with a scrolling background, packed and signed.
void makeDefaultTheme(const fs::path& out, const unsigned char* secret) {
  const fs::path product = DefaultTheme::resourcesFolder();
  const ThemeArchiveFormat::Contents base = ThemeArchiveFormat::read(product / "cream-studio.zip");
  std::ifstream entryIn(product / "cream-studio.json", std::ios::binary);
  json entry = json::parse(std::string(std::istreambuf_iterator<char>(entryIn), {}));

  // The pictures pass through a scratch folder: the product's theme is installed there, exported
  // again with scrolling switched on, and the folder is dropped.
  const fs::path work = out / ".cream";
  base.install(work);
  json appearance = base.settings;
  appearance["backgroundScroll"] = true;
  const fs::path resources = out / "Resources";
  fs::create_directories(resources);
  const fs::path zip = resources / "cream-studio.zip";
  ThemeArchiveFormat::exportArchive(appearance, work, zip, "Zavo");
  fs::remove_all(work);

  const std::string bytes = test::readBytes(zip);
  // Read back from the finished zip, since the changed settings make the product's own digest and
  // signature out of date. The signature covers the characters of this digest, not the bytes of
  // the zip, whose size and SHA-256 go into the entry separately.
  const std::string digest = *ThemeArchiveFormat::read(zip).packageDigest;
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(digest.data()),
                       digest.size(), secret);
  entry["package"]["size"] = bytes.size();
  entry["package"]["sha256"] = ThemeVerification::sha256Hex(bytes);
  entry["packageDigest"] = digest;
  entry["signature"] = ThemeVerification::encodeBase64(std::string(reinterpret_cast<char*>(sig), sizeof sig));
  entry["animated"] = true;
  writeFile(resources / "cream-studio.json", entry.dump(2));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zavo-selfcheck-fixtures OUT\n");
    return 2;
  }
  // Qt picks its platform plugin while the application object is built, so this must come first;
  // offscreen lets the run work without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  zavo::settings::nameSettingsProgram();
  installPanelAppearance();
  if (sodium_init() < 0) return 1;
  const fs::path out = argv[1];
  try {
    fs::create_directories(out);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const std::string publicKey =
        ThemeVerification::encodeBase64(std::string(reinterpret_cast<char*>(pk), sizeof pk));
    makeArchives(out);
    makeDefaultTheme(out, sk);
    sodium_memzero(sk, sizeof sk);
    writeFile(out / "official-key.pub", publicKey + "\n");
    // Built without arguments, QSettings finds its file by the organization and application names,
    // so those must be set by now. The value is then read through a second object, and a
    // difference ends the run with 1.
    QSettings settings;
    settings.setValue(ThemeVerification::kPublicKeySetting, QString::fromStdString(publicKey));
    settings.sync();
    if (QSettings().value(ThemeVerification::kPublicKeySetting).toString().toStdString() != publicKey)
      throw std::runtime_error("preferences not written");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zavo-selfcheck-fixtures: %s\n", e.what());
    return 1;
  }
  return 0;
}
