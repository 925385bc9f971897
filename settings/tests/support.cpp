#include "settings/tests/support.h"

#include <QElapsedTimer>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <QStandardPaths>
#include <QUuid>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings/appearance/install.h"
#include "settings/core/settings_core.h"

namespace zavo::settings::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  path = fs::temp_directory_path() /
         ("zavo-settings-test-" + QUuid::createUuid().toString(QUuid::Id128).toStdString());
  fs::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

UserHome::UserHome() {
  // what Qt takes when nothing is set, read before the environment changes
  preferences_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const std::pair<const char*, fs::path> folders[] = {{"HOME", home()},
                                                      {"XDG_CONFIG_HOME", config()},
                                                      {"XDG_DATA_HOME", data()},
                                                      {"XDG_CACHE_HOME", home() / ".cache"}};
  for (const auto& [name, path] : folders) {
    const char* was = std::getenv(name);
    before_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    fs::create_directories(path);
    setenv(name, path.c_str(), 1);
  }
  const QString config = QString::fromStdString(this->config().string());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

UserHome::~UserHome() {
  for (const auto& [name, was] : before_) {
    if (was) setenv(name, was->c_str(), 1);
    else unsetenv(name);
  }
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences_);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, preferences_);
}

int exitOnTerminal(const std::function<int()>& body) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  bool ended = false, hungUp = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    // Drained so that a prompt never blocks on a full terminal; once the child's side is
    // closed the master only reports the hang-up, and the wait is paced by sleeping.
    pollfd p{master, POLLIN, 0};
    if (!hungUp && ::poll(&p, 1, 100) > 0) {
      char buffer[256];
      hungUp = ::read(master, buffer, sizeof buffer) <= 0;
    } else if (hungUp) {
      ::usleep(10000);
    }
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(master);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

BusRecorder::BusRecorder(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    observations_.push_back(platform::DistributedCenter::observe(
        name, [this, name](const std::string& info) { got_.push_back({name, info}); }));
  }
}

const std::vector<std::pair<std::string, std::string>>& BusRecorder::wait(size_t count) {
  QElapsedTimer timer;
  timer.start();
  while (got_.size() < count && timer.elapsed() < 500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Let anything unexpected arrive too.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return got_;
}

void settleNotices(const std::string& name) {
  const std::string mark = "{\"settle\":\"" + QUuid::createUuid().toString(QUuid::Id128).toStdString() + "\"}";
  bool back = false;
  auto watch = platform::DistributedCenter::observe(name, [&](const std::string& info) { back = back || info == mark; });
  if (!watch || !platform::DistributedCenter::post(name, mark)) return;
  QElapsedTimer timer;
  timer.start();
  while (!back && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void useRealCore() {
  installPanelAppearance();
  SettingsCore::useLibrary(ZAVO_TEST_CORE);
}

void useFixtureCore(const char* mode) {
  setenv("ZAVO_FIXTURE_MODE", mode, 1);
  SettingsCore::useLibrary(ZAVO_FIXTURE_CORE);
}

namespace {
uint32_t crc32(const std::string& bytes) {
  return uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}
void put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i) & 0xff);
}

std::string deflated(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
}  // namespace

std::string storedZip(const std::vector<ZipRecord>& records) {
  std::string out, central;
  for (const ZipRecord& r : records) {
    const uint64_t at = out.size();
    const uint32_t crc = crc32(r.data);
    const std::string bytes = r.packed ? *r.packed : r.deflated ? deflated(r.data) : r.data;
    auto common = [&](std::string& to, const std::string& extra, int method, uint16_t flags) {
      put(to, 20, 2);  // version needed
      put(to, flags, 2);
      put(to, method >= 0 ? method : r.deflated ? 8 : 0, 2);
      put(to, 0, 4);   // time and date
      put(to, crc, 4);
      put(to, bytes.size(), 4);
      put(to, r.data.size(), 4);
      put(to, r.name.size(), 2);
      put(to, extra.size(), 2);
    };
    out += "PK\x03\x04";
    common(out, r.localExtra, r.localMethod, r.localFlags);
    out += r.name + r.localExtra + bytes;
    central += "PK\x01\x02";
    put(central, 20, 2);  // made by
    common(central, r.centralExtra, r.centralMethod, r.centralFlags);
    put(central, 0, 6);  // comment length, disk, internal attributes
    put(central, 0, 4);  // external attributes
    put(central, at, 4);
    central += r.name + r.centralExtra;
  }
  std::string end = "PK\x05\x06";
  put(end, 0, 4);
  put(end, records.size(), 2);
  put(end, records.size(), 2);
  put(end, central.size(), 4);
  put(end, out.size(), 4);
  put(end, 0, 2);
  return out + central + end;
}

std::string packedBy(int method, const std::string& data) {
  std::string out(data.size() + data.size() / 2 + 4096, '\0');
  if (method == 12) {
    unsigned n = unsigned(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(data.data()), unsigned(data.size()), 9, 0, 0);
    return out.substr(0, n);
  }
  if (method == 93) return out.substr(0, ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  size_t n = 0;
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  if (method == 95) {
    lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, in, data.size(), reinterpret_cast<uint8_t*>(out.data()), &n,
                            out.size());
    return out.substr(0, n);
  }
  // ZIP's LZMA: version bytes, the properties' size and the properties, then the raw stream.
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t properties[5];
  lzma_properties_encode(&filters[0], properties);
  lzma_raw_buffer_encode(filters, nullptr, in, data.size(), reinterpret_cast<uint8_t*>(out.data()), &n, out.size());
  return std::string("\x09\x14\x05\x00", 4) + std::string(reinterpret_cast<char*>(properties), 5) + out.substr(0, n);
}

std::string xzDeclaring(const std::string& data, uint8_t dictionary) {
  std::string xz = packedBy(95, data);
  // The block header past the stream's: its size, flags, the sizes it holds, then the LZMA2
  // filter (its id and the size of its one property byte) and its CRC-32 last.
  const size_t head = 12, size = (size_t(uint8_t(xz[head])) + 1) * 4;
  const uint8_t flags = uint8_t(xz[head + 1]);
  size_t at = head + 2;
  for (const uint8_t told : {0x40, 0x80})
    if (flags & told)
      while (uint8_t(xz[at++]) & 0x80) {
      }
  xz[at + 2] = char(dictionary);
  std::string crc;
  put(crc, crc32(xz.substr(head, size - 4)), 4);
  return xz.replace(head + size - 4, 4, crc);
}

std::string unicodePathField(const std::string& raw, const std::string& name) {
  std::string field;
  put(field, 0x7075, 2);
  put(field, 5 + name.size(), 2);
  field += '\x01';
  put(field, crc32(raw), 4);
  return field + name;
}

namespace {
uint64_t le(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}
std::string endRecord(uint64_t count, uint64_t size, uint64_t offset) {
  std::string end = "PK\x05\x06";
  put(end, 0, 4);
  put(end, count, 2);
  put(end, count, 2);
  put(end, size, 4);
  put(end, offset, 4);
  put(end, 0, 2);
  return end;
}
}  // namespace

std::vector<std::pair<const char*, std::string>> entriesPastTheDirectory(const std::string& name, const std::string& data) {
  std::string renamed = storedZip({{name, data, "", ""}});
  renamed[renamed.find("PK\x01\x02") + 46 + name.size() - 1] ^= 1;
  const std::string other = name + ".txt";
  std::string unlisted = storedZip({{name, data, "", ""}, {other, "x", "", ""}});
  unlisted.erase(unlisted.find("PK\x01\x02"), 46 + name.size());
  const size_t end = unlisted.size() - 22;
  const uint64_t size = le(unlisted, end + 12, 4) - 46 - name.size();
  for (size_t at : {end + 8, end + 10}) unlisted.replace(at, 2, std::string("\x01\x00", 2));
  unlisted.replace(end + 12, 4, std::string());
  std::string field;
  put(field, size, 4);
  unlisted.insert(end + 12, field);
  return {{"renamed", renamed}, {"unlisted", unlisted}};
}

const std::vector<DecoyEnd>& decoyEnds() {
  static const std::vector<DecoyEnd> kinds = {
      {"a decoy end record whose directory size runs past it",
       [](const std::string& zip) { return zip + endRecord(le(zip, zip.size() - 12, 2), zip.size() + 100, 0); }},
      {"a decoy end record whose directory offset runs past it",
       [](const std::string& zip) { return zip + endRecord(le(zip, zip.size() - 12, 2), 50, zip.size()); }},
      {"a 64-bit end record whose directory does not start with a directory header",
       [](const std::string& zip) {
         const uint64_t count = le(zip, zip.size() - 12, 2), size = le(zip, zip.size() - 10, 4),
                        at = le(zip, zip.size() - 6, 4);
         std::string out = zip.substr(0, zip.size() - 22);
         const uint64_t recordAt = out.size();
         // The offset is the directory's; where the size puts it, the last entry's data is.
         out += "PK\x06\x06";
         put(out, 44, 8);
         put(out, 45, 2), put(out, 45, 2), put(out, 0, 4), put(out, 0, 4);
         put(out, count, 8), put(out, count, 8), put(out, size + 4, 8), put(out, at, 8);
         out += "PK\x06\x07";
         put(out, 0, 4), put(out, recordAt, 8), put(out, 1, 4);
         return out + endRecord(0xffff, 0xffffffff, 0xffffffff);
       }},
  };
  return kinds;
}

}  // namespace zavo::settings::test

namespace zavo::settings::test {

std::string spanningZip(const std::vector<ZipRecord>& records, const std::string& name, const std::string& unlisted) {
  std::string zip = storedZip(records);
  const size_t end = zip.size() - 22, dirAt = le(zip, end + 16, 4);
  size_t at = std::string::npos;
  std::vector<size_t> offsets;  // where each directory record keeps its entry's offset
  for (size_t record = dirAt; record < end; record += 46 + le(zip, record + 28, 2) + le(zip, record + 30, 2)) {
    offsets.push_back(record + 42);
    if (zip.compare(record + 46, le(zip, record + 28, 2), name) == 0) at = le(zip, record + 42, 4);
  }
  if (at == std::string::npos) return zip;
  const size_t entryEnd = at + 30 + le(zip, at + 26, 2) + le(zip, at + 28, 2) + le(zip, at + 18, 4);
  const std::string data = unlisted + zip.substr(at, entryEnd - at);
  std::string inserted = "PK\x03\x04";
  put(inserted, 20, 2), put(inserted, 0, 2), put(inserted, 0, 2), put(inserted, 0, 4);
  put(inserted, crc32(data), 4), put(inserted, data.size(), 4), put(inserted, data.size(), 4);
  put(inserted, name.size(), 2), put(inserted, 0, 2);
  inserted += name + unlisted;
  auto shift = [&](size_t field) {
    std::string moved;
    put(moved, le(zip, field, 4) + inserted.size(), 4);
    zip.replace(field, 4, moved);
  };
  for (size_t field : offsets)
    if (le(zip, field, 4) >= at) shift(field);
  shift(end + 16);
  return zip.insert(at, inserted);
}

std::string withCrc(std::string data, uint32_t crc) {
  // The four table rows that lead to `crc`, found backwards from it; then the bytes that pick
  // them, forwards from the register the rest of `data` leaves.
  const z_crc_t* table = get_crc_table();
  uint8_t inverse[256];
  for (int i = 0; i < 256; ++i) inverse[table[i] >> 24] = uint8_t(i);
  uint8_t rows[4];
  uint32_t want = ~crc;
  for (int k = 3; k >= 0; --k) {
    rows[k] = inverse[want >> 24];
    want = (want ^ uint32_t(table[rows[k]])) << 8;
  }
  uint32_t reg = ~crc32(data.substr(0, data.size() - 4));
  for (int k = 0; k < 4; ++k) {
    data[data.size() - 4 + size_t(k)] = char((reg ^ rows[k]) & 0xff);
    reg = (reg >> 8) ^ uint32_t(table[rows[k]]);
  }
  return data;
}

std::string zip64WithSecondSet(const std::string& name, const std::string& good, const std::string& evil,
                               const Zip64Ends& ends) {
  const std::string forged = withCrc(evil, crc32(good));
  const auto entry = [&](const std::string& data) {
    std::string header = "PK\x03\x04";
    put(header, 20, 2), put(header, 0, 2), put(header, 0, 2), put(header, 0, 4);
    put(header, crc32(data), 4), put(header, data.size(), 4), put(header, data.size(), 4);
    put(header, name.size(), 2), put(header, 0, 2);
    return header + name + data;
  };
  std::string out = entry(good);
  const uint64_t second = out.size();
  out += entry(forged);
  const uint64_t dirAt = out.size();
  std::string central = "PK\x01\x02";
  put(central, 20, 2), put(central, 20, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 4);
  put(central, crc32(good), 4), put(central, good.size(), 4), put(central, good.size(), 4);
  put(central, name.size(), 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
  put(central, 0, 4), put(central, 0, 4);
  central += name;
  out += central;
  const uint64_t recordAt = out.size();
  std::string shadow;  // a directory of the second set, then a record naming it
  if (ends.shadowed) {
    std::string other = central;
    std::string offset;
    put(offset, second, 4);
    other.replace(42, 4, offset);
    const uint64_t otherAt = recordAt + 56;
    shadow = other + "PK\x06\x06";
    put(shadow, 44, 8);
    put(shadow, 45, 2), put(shadow, 45, 2), put(shadow, 0, 4), put(shadow, 0, 4);
    put(shadow, 1, 8), put(shadow, 1, 8), put(shadow, other.size(), 8), put(shadow, otherAt, 8);
  }
  out += "PK\x06\x06";
  put(out, ends.recordSize + shadow.size(), 8);
  put(out, 45, 2), put(out, 45, 2), put(out, 0, 4), put(out, 0, 4);
  put(out, 1, 8), put(out, 1, 8), put(out, central.size(), 8), put(out, dirAt, 8);
  out += shadow;
  out += "PK\x06\x07";
  put(out, ends.recordDisk, 4), put(out, recordAt, 8), put(out, ends.disks, 4);
  // Read as it stands: the directory ends where this record starts (so begins where the 64-bit
  // one says), and its offset is `second` bytes short of that, as a stub before the archive
  // would make it.
  const uint64_t narrowSize = central.size() + 56 + 20;
  if (ends.narrowAgrees) return out + endRecord(1, 0xffffffff, 0xffffffff);
  return out + endRecord(1, narrowSize, dirAt - second);
}

std::string withComment(const std::string& zip, size_t length) {
  std::string out = zip.substr(0, zip.size() - 2);
  put(out, length, 2);
  return out + std::string(length, '#');
}

}  // namespace zavo::settings::test
