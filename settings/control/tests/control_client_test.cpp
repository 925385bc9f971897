// The control client against the input method's own server and against scripted peers that
// misbehave in the ways a hung or foreign process would.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "frontend/control/user_dict_control_server.h"
#include "settings/control/user_dict_control_client.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
namespace ipc = UserDictControlIPC;
using ipc::Request;
using ipc::Response;

// A short folder of its own: socket paths are limited.
struct TempDir {
  TempDir() {
    // mkdtemp replaces the X's in place, so the name must be a writable array. The folder's path
    // has 20 bytes, and "/control.sock" brings it to 33, far below the client's limit of 103.
    char name[] = "/tmp/zavo-ctl-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempDir() {
    // The error code overload keeps the destructor from throwing. Links inside the folder are
    // removed without touching their targets.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Polls for about two seconds (400 times 5 ms), then tries once more. The condition runs many
// times, so it must be repeatable.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 400; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// The socket is listening on return, so a client can connect before anyone calls accept. bind
// fails if the path already exists, and the caller owns the descriptor.
int listenAt(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

// One connection: records the request bytes, then sends `reply` (or nothing, holding the
// connection open for `hold`) and closes.
class ScriptedPeer {
 public:
  // Listening starts in the initializer, before the thread, so the peer can be reached once the
  // constructor returns. The thread holds its own copies of the reply and the hold time.
  ScriptedPeer(const fs::path& path, std::string reply, std::chrono::milliseconds hold = {})
      : fd_(listenAt(path)) {
    thread_ = std::thread([this, reply, hold] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      // Reads until the client half-closes, so the reply goes out only after the whole request. A
      // client that kept its sending side open would leave both ends waiting.
      for (;;) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        received_.append(buf, static_cast<size_t>(n));
      }
      // The client may close early, as it does once a reply passes its cap. Without MSG_NOSIGNAL
      // that could kill the test program with SIGPIPE.
      if (!reply.empty()) (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(hold);
      ::close(c);
    });
  }
  ~ScriptedPeer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends an accept that never got a connection
    // Joined before the descriptor is closed, because the thread uses it. Any hold time left is
    // waited out here.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // The request bytes, once the exchange is over.
  const std::string& received() {
    // The thread writes the bytes without a lock, so they may be read only after the join. This
    // blocks until a client has connected and the exchange has ended.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  int fd_;
  std::string received_;
  std::thread thread_;
};

class ControlClient : public ::testing::Test {
 protected:
  fs::path sock() const { return dir.path / "control.sock"; }
  std::unique_ptr<frontend::UserDictControlServer> startServer(
      frontend::UserDictControlServer::Handler handler) {
    auto server = std::make_unique<frontend::UserDictControlServer>();
    server->start(dir.path, std::move(handler));
    // The socket file may appear after start() returns, and a client that came sooner would report
    // the input method as unavailable.
    EXPECT_TRUE(eventually([&] { return fs::is_socket(sock()); }));
    return server;
  }
  static std::string failure(const ipc::SendResult& r) {
    // The placeholder matches no real error text, so comparing with an expected text also fails
    // when the exchange unexpectedly succeeds.
    return r.error ? r.error->description() : "(no error)";
  }

  // Outlives the servers and peers that a test declares in its body, so they stop before the
  // folder is removed.
  TempDir dir;
};

TEST_F(ControlClient, ExchangesWithTheInputMethodsServer) {
  // Carries the request from the server's handler to the test. Declared before the server, so it
  // is still there while the server shuts down. A second request would throw, as a promise takes
  // one value.
  std::promise<Request> seen;
  auto server = startServer([&](const Request& r) {
    seen.set_value(r);
    return Response{0, R"({"entries":[],"total":0})"};
  });
  Request request = UserDictControlIPC::request("user_dict.deleted.list");
  request.query = "词\n库";  // a line feed inside a value stays escaped on the one line
  request.offset = 0;
  request.limit = 100;
  auto r = ipc::send(request, dir.path, 5);
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r.response->status, 0);
  EXPECT_EQ(r.response->json, R"({"entries":[],"total":0})");
  Request got = seen.get_future().get();
  EXPECT_EQ(got.query, "词\n库");
  EXPECT_EQ(got.limit, 100);
  // Fields left unset by the sender must arrive unset, not as empty values.
  EXPECT_FALSE(got.dict || got.raw_code || got.text || got.peer || got.accept || got.prefs);
}

TEST_F(ControlClient, ErrorStatusIsAReplyNotAFailure) {
  // The program's own handler without a core answers "not ready" with status 3.
  auto server = startServer(frontend::controlHandler);
  auto r = ipc::send(ipc::request("user_dict.deleted.list"), dir.path, 5);
  // ok() says only that a response arrived. Callers must look at the status themselves.
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r.response->status, 3);
  EXPECT_EQ(r.response->json, R"({"error":"输入核心尚未就绪"})");
}

TEST_F(ControlClient, UnsetFieldsAreLeftOut) {
  ScriptedPeer peer(sock(), "{\"status\":0,\"json\":\"{}\"}\n");
  ASSERT_TRUE(ipc::send(ipc::request("user_dict.deleted.restore"), dir.path, 5).ok());
  // Compares the exact bytes, including the closing line feed that ends the request.
  EXPECT_EQ(peer.received(), "{\"action\":\"user_dict.deleted.restore\"}\n");
}

TEST_F(ControlClient, PathLengthLimit) {
  // A folder whose socket path is exactly `bytes` long.
  auto folderFor = [&](size_t bytes) {
    fs::path base = dir.path;
    // Counts the base folder, two slashes and the socket's name. With a base of 20 bytes that is
    // 20 + 1 + 12 + 1 = 34, so a target of 103 gets a folder name of 69 letters.
    size_t fixed = base.string().size() + 1 + std::strlen("control.sock") + 1;
    // The subtraction below is unsigned and would wrap around if the base were too long.
    EXPECT_LT(fixed, bytes);
    fs::path folder = base / std::string(bytes - fixed, 'd');
    fs::create_directories(folder);
    EXPECT_EQ((folder / "control.sock").string().size(), bytes);
    return folder;
  };
  fs::path longest = folderFor(103);
  frontend::UserDictControlServer server;
  server.start(longest, [](const Request&) { return Response{0, "{}"}; });
  ASSERT_TRUE(eventually([&] { return fs::is_socket(longest / "control.sock"); }));
  auto r = ipc::send(ipc::request("x"), longest, 5);
  EXPECT_TRUE(r.ok()) << failure(r);

  // One byte more fails before anything is touched, even with a socket sitting there.
  fs::path tooLong = dir.path / std::string(longest.filename().string().size() + 1, 'e');
  fs::create_directories(tooLong);
  r = ipc::send(ipc::request("x"), tooLong, 5);
  ASSERT_TRUE(r.error);
  // The length is checked before the socket file is looked for. The other way round, this empty
  // folder would give "unavailable".
  EXPECT_EQ(r.error->kind, ipc::ClientError::Kind::ioError);
  EXPECT_EQ(r.error->description(), "控制通道路径过长");
  EXPECT_TRUE(fs::is_empty(tooLong));
}

TEST_F(ControlClient, NothingListeningIsUnavailable) {
  // Spelled out instead of using the client's constant, so a change to the text shown to users
  // fails here.
  const std::string text = "未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。";
  auto r = ipc::send(ipc::request("x"), dir.path, 5);  // no socket file
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, ipc::ClientError::Kind::unavailable);
  EXPECT_EQ(r.error->description(), text);
  EXPECT_EQ(failure(ipc::send(ipc::request("x"), dir.path / "missing", 5)), text);

  // A stale socket of a killed run.
  ::close(listenAt(sock()));
  // Closing a listening socket leaves its file behind. The client's file check passes, and it is
  // the connect that fails.
  ASSERT_TRUE(fs::is_socket(sock()));
  EXPECT_EQ(failure(ipc::send(ipc::request("x"), dir.path, 5)), text);
}

TEST_F(ControlClient, OnlyTheUsersOwnSocketIsTrusted) {
  const std::string text = "未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。";
  // A live server elsewhere, reached through a link in the data folder: refused.
  TempDir other;
  frontend::UserDictControlServer server;
  std::atomic<int> handled{0};
  server.start(other.path, [&](const Request&) {
    ++handled;
    return Response{0, "{}"};
  });
  ASSERT_TRUE(eventually([&] { return fs::is_socket(other.path / "control.sock"); }));
  // Shows that the server answers on its real path, so the refusal below is due to the link alone.
  ASSERT_TRUE(ipc::send(ipc::request("x"), other.path, 5).ok());
  fs::create_symlink(other.path / "control.sock", sock());
  EXPECT_EQ(failure(ipc::send(ipc::request("x"), dir.path, 5)), text);
  // Removes the link only; the server's socket stays in place.
  fs::remove(sock());
  std::ofstream(sock()) << "not a socket";
  EXPECT_EQ(failure(ipc::send(ipc::request("x"), dir.path, 5)), text);
  // Just the direct exchange was handled. The refused ones never reached the server.
  EXPECT_EQ(handled.load(), 1);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's socket needs root";
  fs::remove(sock());
  fs::path theirs = other.path / "control.sock";
  // The server still runs as this user, but its socket file now belongs to another one, so the
  // client stops at the file check without connecting.
  ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(failure(ipc::send(ipc::request("x"), other.path, 5)), text);
  EXPECT_EQ(handled.load(), 1);

  // Our own socket file, but served by a process of another user.
  pid_t child = ::fork();
  // The order is the point of the child. It binds as root, so the file passes the owner check, and
  // drops to the other user before listen, because Linux reports to a client the credentials the
  // server had when it called listen. It leaves through _exit, so the parent's cleanup and test
  // code do not run twice.
  if (child == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock().c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::setuid(65534) != 0 ||
        ::listen(fd, 1) != 0)
      ::_exit(1);
    int c = ::accept(fd, nullptr, nullptr);
    // A valid reply, so a client that skipped the check of the peer's user would succeed and fail
    // this test.
    const char reply[] = "{\"status\":0,\"json\":\"{}\"}\n";
    if (c >= 0) (void)::write(c, reply, sizeof reply - 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ASSERT_TRUE(eventually([&] { return fs::is_socket(sock()); }));
  // The file exists from bind on. A connect before listen would be refused and give the same text
  // for the wrong reason.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // until it listens
  EXPECT_EQ(failure(ipc::send(ipc::request("x"), dir.path, 5)), text);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(ControlClient, BadRepliesFailTheRead) {
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"closed without a word", ""},
      {"lone line feed", "\n"},
      {"not JSON", "ok\n"},
      {"no json member", "{\"status\":0}\n"},
      {"status of the wrong type", "{\"status\":\"0\",\"json\":\"{}\"}\n"},
      {"json not a string", "{\"status\":0,\"json\":{}}\n"},
      {"cut off", "{\"status\":0,\"json\":\"{\\\"a\\\":"},
      {"past 8 MiB", "{\"status\":0,\"json\":\"" + std::string(8 * 1024 * 1024, 'a') + "\"}\n"},
  };
  // All cases end in one error, by different ways: an empty reply, one that does not decode, or
  // one over the cap. The last is well formed, with 23 bytes around the 8 MiB of letters, so only
  // its size rejects it.
  for (const auto& c : cases) {
    // The previous peer leaves its socket file behind, and bind would fail on it.
    fs::remove(sock());
    ScriptedPeer peer(sock(), c.reply);
    auto r = ipc::send(ipc::request("x"), dir.path, 5);
    ASSERT_TRUE(r.error) << c.what;
    EXPECT_EQ(r.error->kind, ipc::ClientError::Kind::ioError) << c.what;
    EXPECT_EQ(r.error->description(), "读取输入法响应失败") << c.what;
  }
}

TEST_F(ControlClient, SilentServerEndsAtTheTimeout) {
  // Accepts and reads, then holds the connection without answering.
  ScriptedPeer peer(sock(), "", std::chrono::milliseconds(2500));
  // The one-second timeout must be shorter than the 2.5-second hold. Otherwise the peer's close
  // would give the same error without any timeout.
  auto r = ipc::send(ipc::request("x"), dir.path, 1);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->description(), "读取输入法响应失败");
}

TEST_F(ControlClient, LargeReplyIsReadWhole) {
  // Needs at least 768 reads of the client's 4096-byte buffer and stays below the 8 MiB cap. The
  // letters are not JSON themselves, and need not be, since the client hands the member on as
  // plain text.
  std::string big(3 * 1024 * 1024, 'a');
  auto server = startServer([&](const Request&) { return Response{0, big}; });
  auto r = ipc::send(ipc::request("x"), dir.path, 5);
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r.response->json.size(), big.size());
}

}  // namespace
}  // namespace zavo::settings
