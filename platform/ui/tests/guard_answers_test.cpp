// What the program takes from a guard: no more than it asked, from the guard it asked, and a
// guard that cannot be started or run is said to be a fault of the install.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/tests/guard_log.h"

namespace zavo::ui {
namespace {

// The most memory the process held while `run` ran, past what it held before (kilobytes).
long peakKiBDuring(const std::function<void()>& run) {
  auto hwm = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1L;
  };
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from now
  const long before = hwm();
  run();
  return hwm() - before;
}

std::string png(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::green);
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return bytes.toStdString();
}

// The guard started from here on is the hostile stand-in, answering as `mode` says.
struct Hostile {
  explicit Hostile(const char* mode) {
    setenv("ZAVO_HOSTILE_GUARD", mode, 1);
    usePictureGuardProgram(ZAVO_HOSTILE_GUARD);
  }
  ~Hostile() {
    unsetenv("ZAVO_HOSTILE_GUARD");
    usePictureGuardProgram({});
  }
};

enum class Call { still, frames, file };

// The picture a call draws: its first frame, or a null image.
QImage drawn(Call call, const std::string& bytes, const std::string& file) {
  switch (call) {
    case Call::still:
      return decodeStill(bytes, 256);
    case Call::frames:
      if (auto f = decodeImageFrames(bytes, 240)) return *f->frames.at(0);
      return QImage();
    case Call::file:
      if (auto f = readImageFrames(file, 1)) return *f->frames.at(0);
      return QImage();
  }
  return QImage();
}

// An answer past its request is refused before it is taken in, and the guard that sent it is
// replaced for the next picture, as after a crash.
TEST(GuardAnswers, AnswerPastItsRequestIsRefusedAndTheGuardReplaced) {
  QTemporaryDir dir;
  const std::string bytes = png(300, 300), file = (dir.path() + "/picked.png").toStdString();
  std::ofstream(file, std::ios::binary) << bytes;
  struct Row {
    const char* mode;
    Call call;
    const char* name;
  };
  const Row rows[] = {
      {"tiny-frames", Call::still, "13 million frames of 1×1 for a still"},
      {"tiny-frames", Call::frames, "13 million frames of 1×1 for 240 frames"},
      {"tiny-frames", Call::file, "13 million frames of 1×1 for a picked file"},
      {"larger", Call::still, "8192×8192 for a still of 256"},
      {"larger", Call::frames, "8192×8192 past the frame's pixels"},
      {"extra", Call::still, "one answer too many, for a still"},
      {"extra", Call::frames, "one answer too many, for frames"},
      {"renumbered", Call::still, "an answer under another request's number, for a still"},
      {"renumbered", Call::frames, "an answer under another request's number, for frames"},
      {"more-frames", Call::still, "2 frames of 1×1 for a still"},
      {"more-frames", Call::frames, "241 frames of 1×1 for 240 frames"},
      {"wider", Call::still, "257×1 for a still of 256"},
      {"taller", Call::still, "1×257 for a still of 256"},
      {"wider", Call::frames, "one pixel wider than the largest side, for frames"},
      {"taller", Call::file, "one pixel taller than the largest side, for a picked file"},
  };
  {
    // The stand-in's own answer is taken: it is what follows that is refused.
    Hostile honest("honest");
    EXPECT_EQ(decodeStill(bytes, 256).pixel(1, 1), qRgb(255, 0, 0));
  }
  (void)decodeStill(bytes, 256);
  for (const Row& row : rows) {
    Hostile hostile(row.mode);
    PictureBatch batch;
    std::vector<QImage> pictures;
    const long peak = peakKiBDuring([&] {
      for (int i = 0; i < 2; ++i) pictures.push_back(drawn(row.call, bytes, file));
    });
    for (const QImage& picture : pictures) EXPECT_TRUE(picture.isNull()) << row.name << ": " << picture.size().width();
    EXPECT_EQ(batch.processesStarted(), 2) << row.name;
    EXPECT_LT(peak, 48 * 1024) << row.name;
  }
  // The real guard's answers within their requests are taken whole: a still is one frame, not
  // held to the frames' total, and as many frames as asked come back.
  ImageLimits fewPixels;
  fewPixels.maxTotalPixels = 1000;
  EXPECT_EQ(decodeStill(bytes, 256, fewPixels).size(), QSize(256, 256));
  EXPECT_EQ(decodeStill(bytes, 256).size(), QSize(256, 256));
  auto frames = decodeImageFrames(bytes, 240);
  EXPECT_EQ(frames ? frames->frames.size() : 0u, 1u);
}

// A guard that answers a request twice, the second time only once the next request has come and
// under the number that request would have were numbers counted, has the second answer taken
// for no picture: the next picture is not its blue, and the guard is replaced.
TEST(GuardAnswers, AnAnswerSentUnaskedIsNeverTakenForTheNextRequests) {
  const std::string bytes = png(4, 4);
  Hostile hostile("twice");
  PictureBatch batch;
  EXPECT_EQ(decodeStill(bytes, 256).pixel(1, 1), qRgb(255, 0, 0));
  const QImage next = decodeStill(bytes, 256);
  EXPECT_TRUE(next.isNull() || next.pixel(1, 1) != qRgb(0, 0, 255)) << "the unasked answer was taken";
  EXPECT_TRUE(next.isNull());
  EXPECT_EQ(decodeStill(bytes, 256).pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(batch.processesStarted(), 2);
}

// A guard program missing, or one that ends or says another word before it is ready, refuses
// every picture as a fault of the install: logged once, whatever the number of pictures, and
// named as such to the self-checks; a working guard afterwards clears it.
TEST(GuardAnswers, MissingOrBrokenGuardIsAnInstallFault) {
  resetPictureGuardFaultForTesting();  // logged once a process: here, as in a new one
  test::GuardLog log;
  QTemporaryDir dir;
  const std::string missing = (dir.path() + "/zavo-picture-guard").toStdString();
  const std::string bytes = png(1920, 1080);
  const std::string hostile = ZAVO_HOSTILE_GUARD;
  struct Row {
    std::string program;
    GuardFault fault;
    std::string words;
    const char* mode = nullptr;  // of the hostile stand-in
  } rows[] = {
      {missing, GuardFault::missing, "安装不完整：缺少读取图片的程序"},
      {"/bin/false", GuardFault::broken, "安装不完整：读取图片的程序 /bin/false 无法运行"},
      {hostile, GuardFault::broken, "安装不完整：读取图片的程序 " + hostile + " 无法运行", "other-ready"},
  };
  for (const Row& row : rows) {
    std::optional<Hostile> stand_in;
    if (row.mode) stand_in.emplace(row.mode);
    usePictureGuardProgram(row.program);
    {
      PictureBatch batch;
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(decodeStill(bytes, 2048).isNull()) << row.program;
    }
    EXPECT_EQ(pictureGuardFault(), row.fault) << row.program;
    const auto check = checkPictureGuard();
    ASSERT_TRUE(check.has_value()) << row.program;
    EXPECT_NE(check->find(row.words), std::string::npos) << *check;
    EXPECT_NE(check->find(row.program), std::string::npos) << *check;
  }
  usePictureGuardProgram({});
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(missing), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("the install is incomplete"), std::string::npos) << lines[0];
  EXPECT_EQ(decodeStill(bytes, 2048).size(), QSize(1920, 1080));
  EXPECT_EQ(pictureGuardFault(), GuardFault::none);
  EXPECT_EQ(checkPictureGuard(), std::nullopt);
}

}  // namespace
}  // namespace zavo::ui
