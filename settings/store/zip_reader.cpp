#include "settings/store/zip_reader.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/sys/replace_file.h"

namespace zavo::settings {

struct ZipReader::Record {
  std::string name;
  Entry::Type type = Entry::Type::file;
  bool link = false;
  bool encrypted = false;
  uint64_t method = 0;
  uint64_t crc = 0;
  uint64_t packed = 0, size = 0;
  uint64_t data = 0;  // where its bytes start, past its own header
  std::string damage;
};

namespace {

constexpr size_t kPiece = 1 << 16;
constexpr uint64_t kMaxLink = 1 << 16;  // a link's target, inflated or not
constexpr uint64_t kOnes16 = 0xffff, kOnes32 = 0xffffffff;

uint64_t le(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// The name a reader takes for a record with `raw` as its name and `extra` as its extra fields:
// the Unicode Path field's (0x7075) when its check of the raw name holds, else the raw one.
// Readers differ on a second such field or another version of it, so those have no name.
std::optional<std::string> readName(const std::string& raw, const std::string& extra) {
  std::optional<std::string> unicode;
  bool seen = false;
  for (size_t x = 0; x + 4 <= extra.size();) {
    const size_t id = le(extra, x, 2), length = le(extra, x + 2, 2);
    const std::string field = extra.substr(x + 4, length);
    x += 4 + length;
    if (id != 0x7075) continue;
    if (seen || field.size() < 5 || field[0] != 1) return std::nullopt;
    seen = true;
    if (le(field, 1, 4) == ::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), uInt(raw.size())))
      unicode = field.substr(5);
  }
  return unicode ? unicode : raw;
}

// Each 32-bit value that is all ones, in the order given, takes the next 64-bit one of the
// record's ZIP64 field (0x0001). False when one is needed and the field holds none.
bool widen(const std::string& extra, std::initializer_list<uint64_t*> values) {
  bool needed = false;
  for (uint64_t* v : values) needed = needed || *v == kOnes32;
  if (!needed) return true;
  for (size_t x = 0; x + 4 <= extra.size();) {
    const size_t id = le(extra, x, 2), length = le(extra, x + 2, 2);
    if (id == 1) {
      const size_t end = std::min(extra.size(), x + 4 + length);
      size_t field = x + 4;
      for (uint64_t* v : values) {
        if (*v != kOnes32) continue;
        if (field + 8 > end) return false;
        *v = le(extra, field, 8);
        field += 8;
      }
      return true;
    }
    x += 4 + length;
  }
  return false;
}

// What any decoder may hold, whatever a stream declares: a dictionary or window of 128 MiB
// (Zstandard's own default limit) and the decoder around it. A deflated entry's 32 KiB and an
// honest one of any other method fit; a stream declaring more is damaged, not obeyed.
constexpr uint64_t kDecoderMemory = (uint64_t(1) << 27) + (uint64_t(8) << 20);
constexpr int kWindowLog = 27;

// Stored, deflated, bzip2, LZMA, Zstandard, xz.
bool readMethod(uint64_t method) {
  return method == 0 || method == 8 || method == 12 || method == 14 || method == 93 || method == 95;
}

// One stream of one method, decoded piece by piece.
class Decoder {
 public:
  enum Step { going, ended, broken };
  virtual ~Decoder() = default;
  // Takes from `in` (setting `used`) and gives into `out` (setting `made`); `last` when `in`
  // holds the entry's last bytes.
  virtual Step step(const char* in, size_t n, size_t* used, char* out, size_t room, size_t* made, bool last) = 0;
  std::string fault = "cannot be decompressed";
};

class Deflate : public Decoder {
 public:
  Deflate() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~Deflate() override { if (ok_) inflateEnd(&z_); }
  bool ok() const { return ok_; }
  Step step(const char* in, size_t n, size_t* used, char* out, size_t room, size_t* made, bool) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in)), z_.avail_in = uInt(n);
    z_.next_out = reinterpret_cast<Bytef*>(out), z_.avail_out = uInt(room);
    const int rc = ::inflate(&z_, Z_NO_FLUSH);
    *used = n - z_.avail_in, *made = room - z_.avail_out;
    if (rc == Z_STREAM_END) return ended;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return going;
    fault = "not deflated";
    return broken;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class Bzip2 : public Decoder {
 public:
  Bzip2() { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
  ~Bzip2() override { if (ok_) BZ2_bzDecompressEnd(&s_); }
  bool ok() const { return ok_; }
  Step step(const char* in, size_t n, size_t* used, char* out, size_t room, size_t* made, bool) override {
    s_.next_in = const_cast<char*>(in), s_.avail_in = unsigned(n);
    s_.next_out = out, s_.avail_out = unsigned(room);
    const int rc = BZ2_bzDecompress(&s_);
    *used = n - s_.avail_in, *made = room - s_.avail_out;
    if (rc == BZ_STREAM_END) return ended;
    if (rc == BZ_OK) return going;
    fault = "not compressed with bzip2 as it says";
    return broken;
  }

 private:
  bz_stream s_{};
  bool ok_ = false;
};

// liblzma's decoders: ZIP's LZMA (raw, its properties from the entry's own small header) and xz.
class Lzma : public Decoder {
 public:
  ~Lzma() override { lzma_end(&s_); }
  lzma_stream s_ = LZMA_STREAM_INIT;
  Step step(const char* in, size_t n, size_t* used, char* out, size_t room, size_t* made, bool last) override {
    s_.next_in = reinterpret_cast<const uint8_t*>(in), s_.avail_in = n;
    s_.next_out = reinterpret_cast<uint8_t*>(out), s_.avail_out = room;
    const lzma_ret rc = lzma_code(&s_, last ? LZMA_FINISH : LZMA_RUN);
    *used = n - s_.avail_in, *made = room - s_.avail_out;
    if (rc == LZMA_STREAM_END) return ended;
    if (rc == LZMA_OK || rc == LZMA_BUF_ERROR) return going;
    fault = rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR ? "needs more memory to unpack than a pack may take"
                                                             : "not compressed with LZMA as it says";
    return broken;
  }
};

class Zstd : public Decoder {
 public:
  Zstd() : d_(ZSTD_createDStream()) {
    ok_ = d_ && !ZSTD_isError(ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, kWindowLog));
  }
  ~Zstd() override { ZSTD_freeDStream(d_); }
  bool ok() const { return ok_; }
  Step step(const char* in, size_t n, size_t* used, char* out, size_t room, size_t* made, bool) override {
    ZSTD_inBuffer i{in, n, 0};
    ZSTD_outBuffer o{out, room, 0};
    const size_t rc = ZSTD_decompressStream(d_, &o, &i);
    *used = i.pos, *made = o.pos;
    if (ZSTD_isError(rc)) {
      fault = ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge
                  ? "needs more memory to unpack than a pack may take"
                  : "not compressed with Zstandard as it says";
      return broken;
    }
    return rc == 0 ? ended : going;  // one frame, whole and flushed
  }

 private:
  ZSTD_DStream* d_;
  bool ok_ = false;
};

// The decoder of an entry of `size` bytes by its method (`lzmaHeader`: ZIP's LZMA header); null
// with `why` set when the entry cannot be decoded within the bound.
std::unique_ptr<Decoder> decoderFor(uint64_t method, uint64_t size, const std::string& lzmaHeader, std::string* why) {
  const auto fail = [&](const char* text) {
    *why = text;
    return nullptr;
  };
  switch (method) {
    case 8: {
      auto d = std::make_unique<Deflate>();
      return d->ok() ? std::move(d) : fail("cannot be inflated");
    }
    case 12: {
      auto d = std::make_unique<Bzip2>();
      return d->ok() ? std::move(d) : fail("cannot be decompressed");
    }
    case 93: {
      auto d = std::make_unique<Zstd>();
      return d->ok() ? std::move(d) : fail("cannot be decompressed");
    }
    case 95: {
      // One stream, no padding after it; its dictionary held to the bound before it is made.
      auto d = std::make_unique<Lzma>();
      if (lzma_stream_decoder(&d->s_, kDecoderMemory, 0) != LZMA_OK) return fail("cannot be decompressed");
      return d;
    }
    case 14: {
      // Its own header: two version bytes, the properties' size (5) and the properties. The
      // stream may end with an end marker or at the directory's size, as 7-Zip writes either.
      if (lzmaHeader.size() != 9 || le(lzmaHeader, 2, 2) != 5) return fail("not compressed with LZMA as it says");
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
      if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(lzmaHeader.data() + 4), 5) !=
          LZMA_OK)
        return fail("not compressed with LZMA as it says");
      const std::unique_ptr<lzma_options_lzma, void (*)(void*)> options(static_cast<lzma_options_lzma*>(filters[0].options),
                                                                        free);
      // No match reaches further back than the entry is long: a larger dictionary is never used.
      options->dict_size = uint32_t(std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(options->dict_size, size)));
      filters[0].id = LZMA_FILTER_LZMA1EXT;
      options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      options->ext_size_low = uint32_t(size), options->ext_size_high = uint32_t(size >> 32);
      if (lzma_raw_decoder_memusage(filters) > kDecoderMemory) return fail("needs more memory to unpack than a pack may take");
      auto d = std::make_unique<Lzma>();
      if (lzma_raw_decoder(&d->s_, filters) != LZMA_OK) return fail("cannot be decompressed");
      return d;
    }
    default:
      return fail("cannot be decompressed");
  }
}

}  // namespace

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ZipReader::at(uint64_t offset, size_t n) const {
  if (bytes_) return offset < bytes_->size() ? bytes_->substr(size_t(offset), n) : std::string();
  std::string out(n, '\0');
  size_t got = 0;
  for (ssize_t k; got < n && (k = ::pread(fd_, out.data() + got, n - got, off_t(offset + got))) != 0;) {
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) break;
    got += size_t(k);
  }
  out.resize(got);
  return out;
}

// Reads the end records, the central directory and each entry's own header, a record at a
// time and no more records than the entry limit, and keeps what the directory says of each
// entry. The directory is found after the last end record, or where a 64-bit one says; end
// records that disagree with each other, or a directory that cannot be found, read whole or
// reconciled with them, make the archive damaged: another reader would read another one.
bool ZipReader::checkDirectory(std::string* why) {
  const auto refuse = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  const auto damaged = [&](const std::string& what) { return refuse("damaged archive: " + what); };
  constexpr size_t kTail = 22 + 65535;  // the end record and the longest comment
  const uint64_t tailAt = size_ > kTail ? size_ - kTail : 0;
  const std::string tail = at(tailAt, size_t(size_ - tailAt));
  if (tail.size() != size_ - tailAt) return damaged("cannot be read");
  const size_t end = tail.size() < 22 ? std::string::npos : tail.rfind("PK\x05\x06", tail.size() - 22);
  if (end == std::string::npos) return damaged("no central directory");
  const uint64_t endAt = tailAt + end;
  // One disk holding every entry: a split archive's directory is not all here.
  if (le(tail, end + 4, 2) != 0 || le(tail, end + 6, 2) != 0 || le(tail, end + 8, 2) != le(tail, end + 10, 2))
    return damaged("split across disks");
  uint64_t count = le(tail, end + 10, 2), dirSize = le(tail, end + 12, 4), dirAt = le(tail, end + 16, 4);
  uint64_t dirEnd = endAt;  // the directory ends where the records after it start
  bool wide = false;
  // A 64-bit archive says so in a locator before the end record; 65,535 entries need none.
  const std::string locator = endAt >= 20 ? at(endAt - 20, 20) : std::string();
  if (locator.size() == 20 && locator.compare(0, 4, "PK\x06\x07") == 0) {
    // A reader that finds the locator or its record odd falls back on the 32-bit record: each
    // must be as it can only be read one way.
    if (le(locator, 4, 4) != 0 || le(locator, 16, 4) != 1) return damaged("its 64-bit end record is on another disk");
    const uint64_t recordAt = le(locator, 8, 8);
    const uint64_t locatorAt = endAt - 20;
    const std::string record = recordAt <= locatorAt && locatorAt - recordAt >= 56 ? at(recordAt, 56) : std::string();
    if (record.size() < 56 || record.compare(0, 4, "PK\x06\x06") != 0) return damaged("no 64-bit end record");
    if (le(record, 4, 8) != locatorAt - recordAt - 12) return damaged("its 64-bit end record is not of its own size");
    // Data after its fields would be read by others as the record itself, the last 56 bytes
    // before the locator, naming another directory.
    if (locatorAt - recordAt != 56) return damaged("its 64-bit end record holds more than its fields");
    if (le(record, 16, 4) != 0 || le(record, 20, 4) != 0 || le(record, 24, 8) != le(record, 32, 8))
      return damaged("split across disks");
    const uint64_t wideCount = le(record, 32, 8), wideSize = le(record, 40, 8), wideAt = le(record, 48, 8);
    // Each 32-bit value defers to the 64-bit one (all ones) or is the same.
    if ((count != kOnes16 && count != wideCount) || (dirSize != kOnes32 && dirSize != wideSize) ||
        (dirAt != kOnes32 && dirAt != wideAt))
      return damaged("its two end records disagree");
    count = wideCount, dirSize = wideSize, dirAt = wideAt;
    dirEnd = recordAt;
    wide = true;
  }
  const uint64_t listed = count;
  if (count > kMaxEntries) return refuse("archive holds more than " + std::to_string(kMaxEntries) + " entries");
  if (dirSize > dirEnd || dirAt > dirEnd - dirSize) return damaged("its directory runs past its end record");
  // Bytes before the archive (a self-extracting stub) move every offset alike; a 64-bit
  // record's offset is taken as it stands, so there it must be where the record says.
  const uint64_t dirStart = dirEnd - dirSize, shift = dirStart - dirAt;
  if (wide && shift != 0) return damaged("its directory is not where its end record says");
  // The directory is read forward a piece at a time, each byte once.
  std::string window;
  uint64_t windowAt = dirStart;
  const auto directory = [&](uint64_t offset, size_t n) {
    if (offset < windowAt || offset + n > windowAt + window.size()) {
      windowAt = offset;
      window = at(offset, size_t(std::max<uint64_t>(n, std::min<uint64_t>(dirEnd - offset, kPiece))));
    }
    return window.substr(size_t(offset - windowAt), n);
  };
  records_.reserve(size_t(count));
  for (uint64_t p = dirStart; p < dirEnd;) {
    if (records_.size() >= kMaxEntries)
      return refuse("archive holds more than " + std::to_string(kMaxEntries) + " entries");
    const std::string head = p + 46 <= dirEnd ? directory(p, 46) : std::string();
    if (head.size() < 46 || head.compare(0, 4, "PK\x01\x02") != 0) return damaged("its directory holds other records");
    const size_t nameLength = le(head, 28, 2), extraLength = le(head, 30, 2), commentLength = le(head, 32, 2);
    const uint64_t next = p + 46 + nameLength + extraLength + commentLength;
    const std::string rest = next <= dirEnd ? directory(p + 46, nameLength + extraLength) : std::string();
    if (rest.size() != nameLength + extraLength) return damaged("its directory runs past its end record");
    const std::string central = rest.substr(0, nameLength), centralExtra = rest.substr(nameLength);
    const std::optional<std::string> listed = readName(central, centralExtra);
    Record r;
    r.name = listed.value_or(central);
    const auto entry = [&](const std::string& what) { return damaged("entry \"" + r.name + "\" " + what); };
    const uint64_t flags = le(head, 8, 2);
    r.method = le(head, 10, 2), r.crc = le(head, 16, 4), r.packed = le(head, 20, 4), r.size = le(head, 24, 4);
    uint64_t local = le(head, 42, 4);
    if (!widen(centralExtra, {&r.size, &r.packed, &local})) return entry("has no 64-bit sizes where its directory says");
    // Encrypted, strongly encrypted, its header masked, or sealed by AES.
    r.encrypted = (flags & 0x2041) != 0 || r.method == 99;
    // The type a Unix maker keeps in the high half of the attributes; a DOS one only tells
    // folders. A name ending in "/" is a folder whatever the attributes say.
    const uint64_t system = le(head, 5, 1), attributes = le(head, 38, 4);
    uint64_t type = system == 3 ? (attributes >> 16) & S_IFMT : system == 0 && (attributes & 0x10) ? S_IFDIR : 0;
    if (!r.name.empty() && r.name.back() == '/') type = S_IFDIR;
    r.type = type == 0 || type == S_IFREG ? Entry::Type::file
             : type == S_IFDIR            ? Entry::Type::folder
                                          : Entry::Type::other;
    r.link = type == S_IFLNK;
    // Its own header: where its data starts, and a second word on what the directory says.
    const std::string header = local < dirAt && dirAt - local >= 30 ? at(local + shift, 30) : std::string();
    if (header.size() < 30 || header.compare(0, 4, "PK\x03\x04") != 0)
      return entry("has no header where its directory says");
    const size_t localLength = le(header, 26, 2), localExtraLength = le(header, 28, 2);
    const uint64_t localRestAt = local + shift + 30;
    const std::string localRest = localRestAt + localLength + localExtraLength <= dirStart
                                      ? at(localRestAt, localLength + localExtraLength)
                                      : std::string();
    if (localRest.size() != localLength + localExtraLength) return entry("has no header where its directory says");
    const std::string name = localRest.substr(0, localLength), localExtra = localRest.substr(localLength);
    const std::optional<std::string> written = readName(name, localExtra);
    if ((name != central || !listed || written != listed) && damage_.empty())
      damage_ = "entry named \"" + r.name + "\" in the directory and \"" + written.value_or(name) + "\" in its header";
    uint64_t localSize = le(header, 22, 4), localPacked = le(header, 18, 4);
    const bool localWide = widen(localExtra, {&localSize, &localPacked});
    // Some makers leave a header's sizes and checksum 0 and give them after the data.
    const auto same = [](uint64_t own, uint64_t listed) { return own == 0 || own == listed; };
    r.data = localRestAt + localLength + localExtraLength;
    if (le(header, 8, 2) != r.method)
      r.damage = "compressed otherwise in its own header than in the directory";
    else if (((le(header, 6, 2) ^ flags) & ~uint64_t(0x0008)) != 0)  // where the sizes are told may differ
      r.damage = "flagged otherwise in its own header than in the directory";
    else if (!localWide || !same(localSize, r.size) || !same(localPacked, r.packed) || !same(le(header, 14, 4), r.crc))
      r.damage = "of other sizes or checksum in its own header than in the directory";
    else if (r.packed > dirStart - r.data)
      r.damage = "runs into the directory";
    else if (r.method == 0 && r.packed != r.size && !r.encrypted)
      r.damage = "stored, but of two sizes";
    else if (!readMethod(r.method) && !r.encrypted)
      r.damage = "compressed by method " + std::to_string(r.method) + ", which is not read here";
    else if (r.size > uint64_t(INT64_MAX))
      r.damage = "of a size past any file";
    records_.push_back(std::move(r));
    p = next;
  }
  // Each reader counts the entries its own way: the end records and the directory must agree.
  if (records_.size() != listed) return damaged("its end record counts other entries than its directory holds");
  return true;
}

// Hands the entry's data to `sink` as the directory places and sizes it: its bytes as they are,
// or inflated. False with `why` set on damage, with `why` left alone when the sink stops.
bool ZipReader::inflate(const Record& r, const std::function<bool(const char*, size_t)>& sink, std::string* why) const {
  const auto damaged = [&](const char* what) {
    *why = std::string("damaged entry: ") + what;
    return false;
  };
  uint64_t from = r.data, left = r.packed, made = 0;
  uLong crc = ::crc32(0, nullptr, 0);
  std::string piece;
  const auto take = [&] {
    piece = at(from, size_t(std::min<uint64_t>(left, kPiece)));
    from += piece.size(), left -= piece.size();
    return !piece.empty();
  };
  // 0: given, 1: past its size, 2: the sink stopped.
  const auto give = [&](const char* data, size_t n) {
    if (n > r.size - made) return 1;
    made += n;
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
    return sink(data, n) ? 0 : 2;
  };
  if (r.method == 0) {
    while (left > 0) {
      if (!take()) return damaged("cut short");
      if (const int given = give(piece.data(), piece.size())) return given == 1 ? damaged("larger than it says") : false;
    }
  } else if (r.packed > 0) {
    // Nothing packed is an empty entry, as other readers take it whatever its method; anything
    // packed is one stream of the method, decoded once, that ends where the packed bytes end.
    std::string header;
    if (r.method == 14) {
      header = at(from, size_t(std::min<uint64_t>(left, 9)));
      if (header.size() == 9) from += 9, left -= 9;
    }
    std::string fault;
    const std::unique_ptr<Decoder> decoder = decoderFor(r.method, r.size, header, &fault);
    if (!decoder) return damaged(fault.c_str());
    std::vector<char> out(kPiece);
    size_t used = piece.size();
    for (Decoder::Step step = Decoder::going; step != Decoder::ended;) {
      if (used == piece.size() && left > 0) {
        if (!take()) return damaged("cut short");
        used = 0;
      }
      size_t took = 0, n = 0;
      step = decoder->step(piece.data() + used, piece.size() - used, &took, out.data(), out.size(), &n, left == 0);
      used += took;
      if (n > 0)
        if (const int given = give(out.data(), n)) return given == 1 ? damaged("larger than it says") : false;
      if (step == Decoder::broken) return damaged(decoder->fault.c_str());
      if (step == Decoder::going && took == 0 && n == 0 && used == piece.size() && left == 0) return damaged("cut short");
    }
    if (used != piece.size() || left != 0) return damaged("runs on past its stream");
  }
  if (made != r.size) return damaged("smaller than it says");
  if (crc != r.crc) return damaged("its checksum is not its own");
  return true;
}

std::unique_ptr<ZipReader> ZipReader::openFile(const std::filesystem::path& path, std::string* why) {
  std::unique_ptr<ZipReader> r(new ZipReader);
  // Only a file can be read where the directory says; a FIFO is not waited on.
  r->fd_ = zavo::sys::open_regular(path.string(), O_RDONLY, 0, /*follow=*/true);
  struct stat st {};
  if (r->fd_ < 0 || ::fstat(r->fd_, &st) != 0) {
    if (why) *why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return nullptr;
  }
  r->size_ = uint64_t(st.st_size);
  if (!r->checkDirectory(why)) return nullptr;
  return r;
}

std::unique_ptr<ZipReader> ZipReader::openMemory(const std::string& bytes, std::string* why) {
  std::unique_ptr<ZipReader> r(new ZipReader);
  r->bytes_ = &bytes;
  r->size_ = bytes.size();
  if (!r->checkDirectory(why)) return nullptr;
  return r;
}

bool ZipReader::next(Entry* entry) {
  if (next_ >= records_.size()) return false;
  const Record& r = records_[next_++];
  *entry = Entry{};
  entry->name = r.name;
  entry->type = r.type;
  entry->encrypted = r.encrypted;
  entry->size = r.link ? 0 : int64_t(std::min<uint64_t>(r.size, INT64_MAX));
  // A name the two records disagree on damages the archive as a whole: which of the entries
  // it is cannot be told from here.
  entry->damage = damage_.empty() ? r.damage : damage_;
  if (r.link && entry->damage.empty() && !r.encrypted) {
    // A link's target is its data, and a short one.
    std::string why;
    if (r.size > kMaxLink || r.packed > kMaxLink) entry->damage = "a link of an overlong target";
    else if (!inflate(r, [&](const char* data, size_t n) { return entry->link.append(data, n), true; }, &why))
      entry->damage = why, entry->link.clear();
  }
  return true;
}

bool ZipReader::read(const std::function<bool(const char*, size_t)>& sink) {
  if (next_ == 0) return false;
  const Record& r = records_[next_ - 1];
  if (r.encrypted) {
    error_ = "encrypted entry";
    return false;
  }
  if (!damage_.empty() || !r.damage.empty()) {
    error_ = "damaged entry: " + (damage_.empty() ? r.damage : damage_);
    return false;
  }
  return inflate(r, sink, &error_);
}

void ZipReader::rewind() {
  next_ = 0;
  error_.clear();
}

}  // namespace zavo::settings
