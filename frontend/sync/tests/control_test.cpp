// The control socket: its message codec, the server's reading and access rules, and the
// dispatch of requests to the core.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "frontend/app/zavo_app.h"
#include "frontend/control/user_dict_control_server.h"
#include "frontend/core/core_library.h"
#include "frontend/sync/tests/support.h"
#include "platform/log/log.h"
#include "platform/runtime/test_loop.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;
using UserDictControlIPC::Request;
using UserDictControlIPC::Response;
using synctest::exchange;

TEST(ControlCodec, RequestDecodingIsStrict) {
  // Each row pairs a text with whether decoding accepts it. The number rows sit on the edge of a
  // signed 32-bit integer: 2147483647 passes and 2147483648 does not.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"action":"sync.state"})", true},
      {"{\"action\":\"sync.state\"}\n  \n", true},             // trailing blanks
      {R"({"action":"x","offset":null,"peer":null})", true},  // null is absent
      {R"({"action":"x","other":[1,{"a":2}]})", true},        // unknown members ignored
      {R"({"action":"x","offset":2147483647,"limit":-2147483648})", true},
      {R"({"action":"x","offset":2147483648})", false},
      {R"({"action":"x","limit":-2147483649})", false},
      {R"({"action":"x","offset":"3"})", false},
      {R"({"action":"x","offset":1.5})", false},
      {R"({"action":"x","accept":1})", false},
      {R"({"action":"x","prefs":{}})", false},
      {R"({"action":null})", false},
      {R"({"action":3})", false},
      {R"({"peer":"zv"})", false},
      {R"(["action"])", false},
      {"{\"action\":\"x\"}\n{\"action\":\"y\"}\n", false},  // a second request
      {R"({"action":"sync.state","action":"sync.forget"})", false},  // read two ways
      {R"({"action":"x","peer":"a","peer":"b"})", false},
      {"{\"action\":\"\xff\"}", false},                    // not UTF-8
      {"", false},
      {"{\"action\":\"x\"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UserDictControlIPC::decodeRequest(c.text).has_value(), c.ok) << c.text;

  // Fills every optional member, with accept set to false so that a present false can be told from
  // an absent value.
  auto r = UserDictControlIPC::decodeRequest(
      R"({"action":"user_dict.deleted.list","query":"词","offset":5,"limit":7,"dict":"d","raw_code":"c","text":"t","peer":"p","accept":false,"prefs":"{}"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->query, "词");
  EXPECT_EQ(*r->offset, 5);
  EXPECT_EQ(*r->limit, 7);
  EXPECT_EQ(*r->accept, false);
  EXPECT_EQ(*r->prefs, "{}");
  // Encoding writes only what is present and decodes back to the same values.
  EXPECT_EQ(UserDictControlIPC::encode(Request{"sync.state"}), R"({"action":"sync.state"})");
  auto back = UserDictControlIPC::decodeRequest(UserDictControlIPC::encode(*r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->raw_code, r->raw_code);
  EXPECT_EQ(back->peer, r->peer);

  // The reply's json member is JSON text inside a JSON string, so this round trip also covers its
  // quoting.
  auto response = UserDictControlIPC::decodeResponse(
      UserDictControlIPC::encode(Response{4, UserDictControlIPC::kUnknownAction}));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 4);
  EXPECT_EQ(response->json, R"({"error":"未知的控制动作"})");
  // Both members are required, and a null status does not count as one.
  EXPECT_FALSE(UserDictControlIPC::decodeResponse(R"({"status":0})"));
  EXPECT_FALSE(UserDictControlIPC::decodeResponse(R"({"status":null,"json":"{}"})"));
}

// Gives each test its own directory, socket path and server, so no test meets another's socket.
class ControlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    sock = dir.path / "control.sock";
    server = std::make_unique<UserDictControlServer>();
  }
  void startEcho() {
    server->start(dir.path, [this](const Request& r) {
      ++handled;
      return Response{0, "{\"action\":\"" + r.action + "\"}"};
    });
    // Waits for a socket, not just for a file: a test may have put a regular file at this path
    // beforehand.
    ASSERT_TRUE(synctest::eventually([&] { return fs::is_socket(sock); }));
  }
  // `shut` says whether the client ends its sending side after the bytes. A missing or undecodable
  // reply becomes -1, which cannot pass for status 0.
  Response ask(const std::string& bytes, bool shut = true) {
    auto r = UserDictControlIPC::decodeResponse(exchange(sock, bytes, shut));
    return r.value_or(Response{-1, "no reply"});
  }

  synctest::TempDir dir;
  fs::path sock;
  std::unique_ptr<UserDictControlServer> server;
  // Raised in the handler and read by the test's thread, hence atomic.
  std::atomic<int> handled{0};
};

TEST_F(ControlServer, AnswersOneLinePerConnection) {
  // An ordinary file in the socket's place must be replaced by the server.
  synctest::write_text(sock, "stale socket of a killed run");
  startEcho();
  struct stat st{};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Read and write for the owner alone, with no bits for group or others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The line feed ends the request: answered while the client still has its side open.
  Response r = ask("{\"action\":\"a\"}\n", false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.json, R"({"action":"a"})");
  // Without a line feed, end of stream ends it.
  EXPECT_EQ(ask(R"({"action":"b"})").json, R"({"action":"b"})");

  // The four inputs are two requests at once, nothing at all, a wrongly typed member, and a valid
  // request behind 70000 blanks. All must get the same answer.
  const Response bad{1, R"({"error":"请求格式无效"})"};
  for (const std::string& bytes :
       {std::string("{\"action\":\"a\"}\n{\"action\":\"b\"}\n"), std::string(""),
        std::string("{\"action\":\"x\",\"offset\":\"1\"}\n"),
        std::string(70000, ' ') + "{\"action\":\"late\"}\n"}) {
    Response got = ask(bytes);
    EXPECT_EQ(got.status, bad.status) << bytes.substr(0, 60);
    EXPECT_EQ(got.json, bad.json) << bytes.substr(0, 60);
  }
  // Only "a" and "b" reached the handler; the malformed requests were answered without it.
  EXPECT_EQ(handled, 2);
  // The reply is one line.
  std::string raw = exchange(sock, "{\"action\":\"c\"}\n");
  // The first line feed is also the last byte, so the JSON contains none.
  EXPECT_EQ(raw.find('\n'), raw.size() - 1);
}

// Connects without sending anything. The address is zeroed and the copy stops one byte short, so
// the path stays terminated. Returns -1 when the connection is refused.
int connectIdle(const fs::path& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ControlServer, SlowAndManyClientsAreBounded) {
  server->setRequestTimeoutForTesting(1000);
  startEcho();
  // A request dripped a byte at a time ends with its one deadline, not one per read.
  int drip = connectIdle(sock);
  ASSERT_GE(drip, 0);
  const auto began = std::chrono::steady_clock::now();
  bool open = true;
  // One blank goes out about every 200 ms, well inside 1000 ms, so a timeout restarted by each
  // read would not fire. Six seconds bounds the loop if the server never ends it.
  while (open && std::chrono::steady_clock::now() - began < std::chrono::seconds(6)) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error where SIGPIPE would end the
    // test.
    open = ::send(drip, " ", 1, MSG_NOSIGNAL) == 1;
    pollfd p{drip, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) open = false;  // answered or closed
  }
  EXPECT_FALSE(open);
  ::close(drip);

  // Connections held open beyond the cap are closed at once; once the held ones end, the
  // owner is served again.
  std::vector<int> held;
  for (int i = 0; i < 40; ++i) held.push_back(connectIdle(sock));
  // Well below the 1000 ms request deadline, so the closed connections counted next were ended by
  // the cap and not by the timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int closed = 0;
  for (int fd : held) {
    pollfd p{fd, POLLIN, 0};
    char c;
    // Readable with zero bytes means that the server closed the connection.
    if (::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++closed;
  }
  // Of 40 connections at least 8 must be closed, so at most 32 stay open.
  EXPECT_GE(closed, 8);
  for (int fd : held) ::close(fd);
  // Retried, because the server needs a moment to notice that the held connections have ended.
  EXPECT_TRUE(synctest::eventually([&] { return ask("{\"action\":\"a\"}\n").status == 0; }));
}

TEST_F(ControlServer, AnotherUserIsRefusedBeforeReading) {
  // Allowing only the next user id makes the test's own process the foreign user.
  server->setAllowedUidForTesting(geteuid() + 1);
  startEcho();
  bool connected = false;
  std::string reply = exchange(sock, "{\"action\":\"a\"}\n", true, &connected);
  // The connection itself succeeds; the refusal shows as an empty reply and a handler that never
  // ran.
  EXPECT_TRUE(connected);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(handled, 0);
}

TEST_F(ControlServer, KeepsServingAfterRunningOutOfDescriptors) {
  std::atomic<int> failedAccepts{0};
  platform::set_log_sink([&](platform::LogLevel, const std::string&, const std::string&,
                             const std::string& message) {
    if (message.rfind("control accept failed", 0) == 0) ++failedAccepts;
  });
  struct Unhook {
    // Declared after the counter, so it is destroyed first: the sink that refers to the counter is
    // gone before the counter, even when an assertion leaves the test early.
    ~Unhook() { platform::set_log_sink(nullptr); }
  } unhook;
  startEcho();
  ASSERT_EQ(ask("{\"action\":\"a\"}\n").status, 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Lowers only the soft limit, which may be raised again afterwards, and keeps the loop that uses
  // up descriptors short.
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> hog;
  for (int fd; (fd = ::dup(0)) >= 0;) hog.push_back(fd);
  ASSERT_FALSE(hog.empty());
  ::close(hog.back());
  // Taken off the list because the client's socket will get this number; closing the list later
  // must not close the client.
  hog.pop_back();
  // The one free descriptor is the client's: the server's accept fails for lack of one.
  int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  // Succeeds without an accept, since the kernel queues the connection on the listening socket.
  // The request can be sent at once for the same reason.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char line[] = "{\"action\":\"after\"}\n";
  ASSERT_GT(::send(client, line, sizeof line - 1, MSG_NOSIGNAL), 0);
  // Descriptors come back only once the server has seen its accept fail.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (failedAccepts.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int fd : hog) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  // Checked only after the limit is restored, so a failure here does not leave later tests short
  // of descriptors.
  ASSERT_GT(failedAccepts.load(), 0) << "the accept never ran out of descriptors";
  std::string reply;
  char buffer[512];
  timeval timeout{10, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  ::close(client);
  // The very connection whose accept failed is served once descriptors are back, and the next line
  // shows that new ones are too.
  EXPECT_NE(reply.find("after"), std::string::npos) << reply;
  EXPECT_EQ(ask("{\"action\":\"b\"}\n").status, 0);
}

TEST_F(ControlServer, TooLongAPathLeavesNoServer) {
  // Pads the path to a set length: a 30-character directory gets a 90-character name, 121 with the
  // slash, and "/control.sock" brings it to 134. The single name stays short enough to be created.
  fs::path deep = dir.path / std::string(120 - dir.path.string().size() % 100, 'd');
  fs::create_directories(deep);
  // On Linux a socket address holds 108 bytes of path including the terminator, so 107 characters
  // is the longest that fits.
  ASSERT_GT((deep / "control.sock").string().size(), 107u);
  server->start(deep, [](const Request&) { return Response{}; });
  EXPECT_FALSE(server->startedForTesting());
  EXPECT_FALSE(fs::exists(deep / "control.sock"));
}

// The program's handler: the core comes from the main loop.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ZavoApp::resetForTesting();
    // The loop belongs to its own thread, as the program's main loop does.
    std::promise<void> ready;
    // Capturing the local promise by reference works because SetUp waits for it before returning.
    pump = std::thread([this, &ready] {
      platform::TestLoop own;
      loop = &own;
      platform::set_main_loop(&own);
      ready.set_value();
      while (!done) {
        own.run_ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // Unset before `own` leaves scope, so the global pointer does not outlive the loop.
      platform::set_main_loop(nullptr);
    });
    ready.get_future().wait();
  }
  void TearDown() override {
    done = true;
    // Joined before the reset, so no loop job touches the program's state while it is being
    // cleared.
    pump.join();
    ZavoApp::resetForTesting();
  }
  Response call(const std::string& text) {
    auto request = UserDictControlIPC::decodeRequest(text);
    EXPECT_TRUE(request) << text;
    // Runs on the test's thread while the pump keeps the loop going, so the handler can wait for
    // the loop without blocking it.
    return controlHandler(*request);
  }

  // Points to an object on the pump thread's stack: set before `ready` fires and valid until
  // `done` ends that thread.
  platform::TestLoop* loop = nullptr;
  std::atomic<bool> done{false};
  std::thread pump;
};

TEST_F(Dispatch, NoCoreAnswersThreeForEveryAction) {
  // Even an unknown action gets 3, so the missing core is noticed before the action is looked at.
  for (const char* action : {"sync.state", "sync.pair", "user_dict.deleted.list", "nonsense"}) {
    Response r = call(std::string("{\"action\":\"") + action + "\"}");
    EXPECT_EQ(r.status, 3) << action;
    EXPECT_EQ(r.json, R"({"error":"输入核心尚未就绪"})") << action;
  }
}

TEST_F(Dispatch, DeletedWordsGoToTheCoreWithDefaults) {
  auto library = CoreLibrary::load(fs::path(ZAVO_FAKE_SYNC_DIR) / "libzavo_input_core.so");
  auto core = CoreHandle::create(library, "/nonexistent", "/nonexistent", nullptr);
  ASSERT_TRUE(core);
  // Posted, because the state belongs to the loop's thread.
  loop->post([core] { ZavoApp::state().core = core; });
  // The post takes effect a little later. Until then the answer is 3; afterwards "x" is merely an
  // unknown action.
  ASSERT_TRUE(synctest::eventually([&] { return call(R"({"action":"x"})").status != 3; }));

  Response list = call(R"({"action":"user_dict.deleted.list"})");
  EXPECT_EQ(list.status, 0);
  // The fake core returns its arguments, which shows the defaults: an empty query, offset 0 and
  // limit 100.
  EXPECT_EQ(list.json, R"({"query":"","offset":0,"limit":100})");
  Response restore = call(R"({"action":"user_dict.deleted.restore","dict":"main"})");
  EXPECT_EQ(restore.status, 6);  // the core's own status, unchanged
  EXPECT_EQ(restore.json, R"({"dict":"main","raw_code":"","text":""})");
  // Actions match exactly: another case, a mere prefix and an unrelated word are all unknown.
  for (const char* action : {"User_dict.deleted.list", "user_dict.deleted", "deploy"}) {
    Response r = call(std::string("{\"action\":\"") + action + "\"}");
    EXPECT_EQ(r.status, 4) << action;
    EXPECT_EQ(r.json, R"({"error":"未知的控制动作"})");
  }
  loop->post([] { ZavoApp::state().core.reset(); });
}

}  // namespace
}  // namespace zavo::frontend
