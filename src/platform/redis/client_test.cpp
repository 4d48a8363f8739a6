/*
 * Checks the Redis client against a server held in memory, with no network and no real pauses. A
 * test gives FakeServer a handler; the client's dial function then yields Conn objects that decode
 * each written command, pass it to the handler and keep the reply bytes for the next read. What
 * was sent, on which connection and in how many writes is recorded, and the tests compare these
 * records with the results the client returns. The fixture's client also records its pauses and
 * draws zeros for random numbers, which makes retry counts and backoff exact. Connections refer to
 * their server, so the server must outlive the client.
 */
#include "platform/redis/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/interrupt.h"
#include "platform/base/version.h"

namespace mdp::redis {
namespace {

using Args = std::vector<std::string>;

// A server in memory: every command written to one of its connections is decoded and
// answered by `handler`, whose reply bytes the connection then reads. A handler may
// answer "" for no reply (the read then waits out its deadline: a timeout) or kClose
// to close the connection (the read gets EOF).
struct FakeServer {
  static constexpr const char* kClose = "<close>";
  std::function<std::string(const Args&, int connection)> handler;
  std::vector<Args> commands;          // every command, in order
  // Entry i belongs to commands[i] while neither vector is cleared alone; the resend test finds
  // its place in one by an index from the other.
  std::vector<int> commandConnection;  // which connection each came on
  std::vector<std::string> writes;     // every write call's bytes
  std::atomic<int> dials = 0;          // the dialer's background thread dials too
  // How many coming dials fail. A successful dial lowers it too, below zero, which still counts as
  // none left.
  std::atomic<int> dialFailuresLeft = 0;
  Error dialError =
      Error("dial tcp 127.0.0.1:6379: connect: connection refused", ErrorKind::kNetwork);

  class Conn final : public net::Conn {
   public:
    Conn(FakeServer& server, int id) : server_(server), id_(id) {}
    // Ignores the deadline and reports a timeout at once when there is nothing to read, so timeout
    // tests take no time. Pending bytes are handed out before the close is noticed: replies given
    // before kClose are read first, then comes EOF.
    Result<size_t> read(std::span<char> into, net::Deadline) override {
      if (pending_.empty()) {
        if (closed_) {
          return Error("EOF", ErrorKind::kEof);
        }
        return Error("read " + description_ + ": i/o timeout", ErrorKind::kTimeout);
      }
      const size_t n = std::min(into.size(), pending_.size());
      pending_.copy(into.data(), n);
      pending_.erase(0, n);
      return n;
    }
    // Decodes in a loop because one write may hold many commands, up to a whole pipelined batch. A
    // command cut off at the end stays in decoder_ for the next write.
    Status writeAll(std::string_view bytes, net::Deadline) override {
      if (closed_) {
        return Error("write " + description_ + ": write: broken pipe", ErrorKind::kNetwork);
      }
      server_.writes.emplace_back(bytes);
      decoder_.feed(bytes);
      for (;;) {
        auto cmd = decoder_.next();
        if (!cmd.ok() || !cmd->has_value()) {
          break;
        }
        Args args;
        for (const RespValue& a : (*cmd)->Elements) {
          args.push_back(a.Text);
        }
        server_.commands.push_back(args);
        server_.commandConnection.push_back(id_);
        std::string reply = server_.handler(args, id_);
        // A close does not stop the loop: later commands of the same write are still recorded and
        // still reach the handler.
        if (reply == kClose) {
          closed_ = true;
        } else {
          pending_ += reply;
        }
      }
      return Status::success();
    }
    void close() override { closed_ = true; }
    const std::string& description() const override { return description_; }

   private:
    FakeServer& server_;
    int id_;
    RespReader decoder_;
    std::string pending_;
    bool closed_ = false;
    std::string description_ = "tcp 127.0.0.1:5000->127.0.0.1:6379";
  };

  DialFunc dialFunc() {
    return [this](net::Deadline) -> Result<std::unique_ptr<net::Conn>> {
      ++dials;
      // fetch_sub returns the value before the subtraction: with 2 set, the dials see 2, 1 and 0,
      // so two fail and the third connects.
      if (dialFailuresLeft.fetch_sub(1) > 0) {
        return dialError;
      }
      // The id is the dial count after the increment, so the first connection is number 1, which
      // several handlers rely on. A failed dial uses up a number as well, and setting dials to 0
      // starts the numbering again.
      return std::unique_ptr<net::Conn>(std::make_unique<Conn>(*this, dials));
    };
  }
};

// Answers like Redis 7.0: HELLO works, the opt-in and CLIENT SETINFO are unknown.
std::string redis70(const Args& a) {
  if (a[0] == "hello") {
    return "%1\r\n+proto\r\n:3\r\n";
  }
  if (a[0] == "client" && a[1] == "maint_notifications") {
    return "-ERR unknown subcommand 'maint_notifications'. Try CLIENT HELP.\r\n";
  }
  if (a[0] == "client" && a[1] == "setinfo") {
    return "-ERR unknown subcommand 'setinfo'. Try CLIENT HELP.\r\n";
  }
  if (a[0] == "ping") {
    return "+PONG\r\n";
  }
  if (a[0] == "llen") {
    return ":7\r\n";
  }
  return "-ERR unknown command\r\n";
}

// Owns what a client under test touches, so the lambdas in makeClient() may capture `this`. A
// test's client is a local and is destroyed before these members.
struct ClientFixture : ::testing::Test {
  FakeServer server;
  std::vector<std::string> lines;
  std::vector<Duration> sleeps;
  ManualClock clock{1'700'000'000'000'000'000};

  // Overwrites diagnostics, dial, sleep, random, clock and processors whatever `o` held; a test
  // that needs its own sleep has to build the Client directly. With one processor the dialer's
  // failure limit is 10.
  std::unique_ptr<Client> makeClient(std::string address = "127.0.0.1:6379", ClientOptions o = {}) {
    o.diagnostics = [this](std::string_view l) { lines.emplace_back(l); };
    o.dial = server.dialFunc();
    o.sleep = [this](Duration d) { sleeps.push_back(d); };
    o.random = [](uint64_t) { return uint64_t{0}; };
    o.wallClock = &clock;
    o.processors = 1;
    return std::make_unique<Client>(std::move(address), std::move(o));
  }
};

const Args kHello = {"hello", "3"};
const Args kOptIn = {"client", "maint_notifications", "on", "moving-endpoint-type", "internal-ip"};
const Args kLibName = {"client", "setinfo", "LIB-NAME", "mdp-e2e"};
const Args kLibVer = {"client", "setinfo", "LIB-VER", kReleaseVersion};

TEST_F(ClientFixture, SetsUpANewConnectionThenSendsTheCommand) {
  server.handler = [](const Args& a, int) { return redis70(a); };
  auto client = makeClient();
  EXPECT_EQ(server.dials, 0);  // nothing happens until the first command
  ASSERT_TRUE(client->ping().ok());
  // The order matters: the set-up has to be complete before the command that caused it goes out.
  EXPECT_EQ(server.commands, (std::vector<Args>{kHello, kOptIn, kLibName, kLibVer, {"ping"}}));
  // The two identification commands go out in one write.
  ASSERT_EQ(server.writes.size(), 4u);
  EXPECT_EQ(server.writes[2],
            "*4\r\n$6\r\nclient\r\n$7\r\nsetinfo\r\n$8\r\nLIB-NAME\r\n$7\r\nmdp-e2e\r\n"
            "*4\r\n$6\r\nclient\r\n$7\r\nsetinfo\r\n$7\r\nLIB-VER\r\n$" +
                std::to_string(std::strlen(kReleaseVersion)) + "\r\n" + kReleaseVersion + "\r\n");
  EXPECT_EQ(client->optInState(), OptInState::kOff);

  // The idle connection serves the next command: no new dial, no set-up.
  auto n = client->llen("market_data:EURUSD");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 7);
  EXPECT_EQ(server.dials, 1);
  EXPECT_EQ(server.commands.back(), (Args{"llen", "market_data:EURUSD"}));
}

// Answers like Redis 7.0 with `requirepass right` (or an ACL user "ci" with that password);
// `withHello` false answers like a server without HELLO.
std::string securedRedis(const Args& a, bool& authed, bool withHello = true) {
  const std::string wrong = "-WRONGPASS invalid username-password pair or user is disabled.\r\n";
  if (a[0] == "hello") {
    if (!withHello)
      return "-ERR unknown command 'hello'\r\n";
    // Without credentials the client's HELLO has two words; with them it has five: hello, 3, auth,
    // user and password.
    if (a.size() != 5 || a[2] != "auth")
      return "-NOAUTH HELLO must be called with the client already authenticated\r\n";
    authed = (a[3] == "default" || a[3] == "ci") && a[4] == "right";
    return authed ? "%1\r\n+proto\r\n:3\r\n" : wrong;
  }
  if (a[0] == "auth") {
    // The password comes last both in {"auth", "right"} and in {"auth", "ci", "right"}; the user
    // name is not looked at here.
    authed = a.back() == "right";
    return authed ? "+OK\r\n" : wrong;
  }
  if (!authed)
    return "-NOAUTH Authentication required.\r\n";
  if (a[0] == "select")
    return a[1] == "2" ? "+OK\r\n" : "-ERR DB index is out of range\r\n";
  return redis70(a);
}

// A login holds for one connection, so `authed` has an entry per connection id, and a new id
// starts as false. The second connection must therefore log in and select again before its ping,
// while the opt-in, refused on the first, is left out.
TEST_F(ClientFixture, EveryNewConnectionLogsInAndSelectsItsDatabase) {
  std::map<int, bool> authed;
  int pings = 0;
  server.handler = [&](const Args& a, int conn) -> std::string {
    if (a[0] == "ping" && ++pings == 1)
      return FakeServer::kClose;  // the first connection dies under the command
    return securedRedis(a, authed[conn]);
  };
  ClientOptions o;
  o.auth = Credentials{"", "right"};
  o.database = 2;
  auto client = makeClient("127.0.0.1:6379", std::move(o));
  ASSERT_TRUE(client->ping().ok());
  const Args hello = {"hello", "3", "auth", "default", "right"};
  const Args select = {"select", "2"};
  EXPECT_EQ(server.commands, (std::vector<Args>{hello,
                                                kOptIn,
                                                kLibName,
                                                kLibVer,
                                                select,
                                                {"ping"},  // first
                                                hello,
                                                kLibName,
                                                kLibVer,
                                                select,
                                                {"ping"}}));  // reconnect
  EXPECT_EQ(server.writes.front(),
            "*5\r\n$5\r\nhello\r\n$1\r\n3\r\n$4\r\nauth\r\n$7\r\ndefault\r\n$5\r\nright\r\n");
}

// HELLO fails in both cases, and the AUTH that follows must fit the credentials: the password
// alone without a user name, both words with one. HELLO itself names "default" when the user name
// is empty.
TEST_F(ClientFixture, AServerWithoutHelloGetsAuthAndStaysOnResp2) {
  struct Case {
    std::string username;
    Args auth;
  };
  for (const Case& c : {Case{"", {"auth", "right"}}, Case{"ci", {"auth", "ci", "right"}}}) {
    server.commands.clear();
    bool authed = false;
    server.handler = [&](const Args& a, int) { return securedRedis(a, authed, false); };
    ClientOptions o;
    o.auth = Credentials{c.username, "right"};
    auto client = makeClient("127.0.0.1:6379", std::move(o));
    ASSERT_TRUE(client->ping().ok()) << c.username;
    ASSERT_GE(server.commands.size(), 2u);
    EXPECT_EQ(server.commands[0],
              (Args{"hello", "3", "auth", c.username.empty() ? "default" : c.username, "right"}));
    EXPECT_EQ(server.commands[1], c.auth);
  }
}

TEST_F(ClientFixture, ARefusedLoginOrSelectFailsWithTheServersConsoleSafeText) {
  struct Case {
    std::string password;
    int64_t database;
    std::string reply;  // what the server says instead of its usual refusal, or ""
    std::string text;
  };
  // The first two cases are refused twice, by HELLO and then by AUTH, and AUTH's text is the one
  // returned. The second holds an escape byte and a byte that is not valid UTF-8, and both come
  // back as escaped text. In the third the login passes and SELECT fails.
  const Case cases[] = {
      {"wrong", 0, "", "WRONGPASS invalid username-password pair or user is disabled."},
      {"wrong", 0, "-WRONGPASS \x1b[31mno\xff\r\n", "WRONGPASS \\x1b[31mno\\xff"},
      {"right", 7, "", "ERR DB index is out of range"},
  };
  for (const Case& c : cases) {
    server.commands.clear();
    server.dials = 0;
    bool authed = false;
    server.handler = [&](const Args& a, int) -> std::string {
      if (!c.reply.empty() && (a[0] == "hello" || a[0] == "auth"))
        return c.reply;
      return securedRedis(a, authed);
    };
    ClientOptions o;
    o.auth = Credentials{"ci", c.password};
    o.database = c.database;
    auto client = makeClient("127.0.0.1:6379", std::move(o));
    auto r = client->ping();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(r.error().kind(), ErrorKind::kServerReply);
    EXPECT_EQ(server.dials, 1);  // not retried
    EXPECT_NE(server.commands.back(), (Args{"ping"}));
  }
}

// The refusal is remembered by the client, not the connection, so it outlives the reconnect:
// connection 2 goes from HELLO straight to CLIENT SETINFO.
TEST_F(ClientFixture, RefusedOptInIsNotSentOnLaterConnections) {
  int pings = 0;
  server.handler = [&](const Args& a, int) -> std::string {
    if (a[0] == "ping" && ++pings == 1) {
      return FakeServer::kClose;  // the first connection dies under the command
    }
    return redis70(a);
  };
  auto client = makeClient();
  ASSERT_TRUE(client->ping().ok());
  EXPECT_EQ(server.dials, 2);
  EXPECT_EQ(server.commands, (std::vector<Args>{kHello,
                                                kOptIn,
                                                kLibName,
                                                kLibVer,
                                                {"ping"},  // connection 1
                                                kHello,
                                                kLibName,
                                                kLibVer,
                                                {"ping"}}));  // connection 2
}

// Once a server has accepted the opt-in, a later refusal is an error and not a missing feature.
// The state stays at kOn, so a further connection would ask again.
TEST_F(ClientFixture, AcceptedOptInIsSentAgainAndItsErrorThenFailsTheSetUp) {
  server.handler = [&](const Args& a, int conn) -> std::string {
    if (a.size() > 1 && a[1] == "maint_notifications") {
      return conn == 1 ? "+OK\r\n" : "-ERR opt-in refused now\r\n";
    }
    if (a[0] == "ping" && conn == 1) {
      return FakeServer::kClose;
    }
    return redis70(a);
  };
  auto client = makeClient();
  auto r = client->ping();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "ERR opt-in refused now");
  EXPECT_EQ(client->optInState(), OptInState::kOn);
  EXPECT_EQ(server.dials, 2);  // the error reply is not retried
}

TEST_F(ClientFixture, RetriesLoadingRepliesWithBackoffOnTheSameConnection) {
  int pings = 0;
  server.handler = [&](const Args& a, int) -> std::string {
    // Pings 1 to 3 get LOADING and the fourth gets PONG: four attempts and three pauses, all on
    // one connection, since a LOADING reply leaves it usable.
    if (a[0] == "ping" && ++pings <= 3) {
      return "-LOADING Redis is loading the dataset in memory\r\n";
    }
    return redis70(a);
  };
  auto client = makeClient();
  ASSERT_TRUE(client->ping().ok());
  EXPECT_EQ(pings, 4);
  EXPECT_EQ(server.dials, 1);
  using std::chrono::milliseconds;
  EXPECT_EQ(sleeps, (std::vector<Duration>{milliseconds(8), milliseconds(8), milliseconds(8)}));

  pings = -10;  // from now on always loading: four attempts, then the server's text
  sleeps.clear();
  auto r = client->ping();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "LOADING Redis is loading the dataset in memory");
  EXPECT_EQ(r.error().kind(), ErrorKind::kServerReply);
  EXPECT_EQ(sleeps.size(), 3u);
}

// HELLO, the opt-in and CLIENT SETINFO are answered with an error as well, and the set-up still
// succeeds because no credentials or database were given. ping and llen then fail with their own
// errors on the same connection, without a retry pause after ping.
TEST_F(ClientFixture, OtherErrorRepliesEndTheCommandAndKeepTheConnection) {
  server.handler = [&](const Args& a, int) -> std::string {
    if (a[0] == "ping") {
      return "-NOAUTH Authentication required.\r\n";
    }
    if (a[0] == "llen") {
      return "-WRONGTYPE Operation against a key holding the wrong kind of value\r\n";
    }
    return "-NOAUTH HELLO must be called with the client already authenticated\r\n";
  };
  auto client = makeClient();
  auto r = client->ping();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "NOAUTH Authentication required.");
  EXPECT_TRUE(sleeps.empty());
  EXPECT_FALSE(client->llen("k").ok());
  EXPECT_EQ(server.dials, 1);
}

// READONLY is retried, but on a new connection: the first llen closes connection 1 and the second
// gets its 7 from connection 2.
TEST_F(ClientFixture, ReadOnlyReplyClosesTheConnection) {
  int calls = 0;
  server.handler = [&](const Args& a, int) -> std::string {
    if (a[0] == "llen" && ++calls == 1) {
      return "-READONLY You can't write against a read only replica.\r\n";
    }
    return redis70(a);
  };
  auto client = makeClient();
  auto n = client->llen("k");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(server.dials, 2);
}

TEST_F(ClientFixture, SetUpFailuresGiveOnlyTheirCause) {
  // No reply to HELLO: the set-up times out, which is not retried.
  server.handler = [](const Args&, int) { return std::string(); };
  auto client = makeClient();
  auto r = client->ping();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "i/o timeout");
  // attempt() had not yet set timeoutRetryable, because the time ran out inside takeConnection().
  EXPECT_EQ(server.dials, 1);

  // The server closes during the set-up: "EOF", retried on new connections.
  FakeServer closing;
  closing.handler = [](const Args&, int) { return std::string(FakeServer::kClose); };
  server.handler = closing.handler;
  server.dials = 0;
  auto again = makeClient()->ping();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "EOF");
  EXPECT_EQ(server.dials, 4);
}

// A fifth ping would be answered, so the test also fails if the client tries once too often. The
// text keeps its "read tcp" prefix, because the set-up had succeeded and causeOnly() was not
// involved.
TEST_F(ClientFixture, CommandTimeoutIsRetried) {
  int pings = 0;
  server.handler = [&](const Args& a, int) -> std::string {
    if (a[0] == "ping" && ++pings <= 4) {
      return "";
    }
    return redis70(a);
  };
  auto r = makeClient()->ping();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "read tcp 127.0.0.1:5000->127.0.0.1:6379: i/o timeout");
  EXPECT_EQ(pings, 4);
  EXPECT_EQ(server.dials, 4);  // a timed-out connection is not reused
}

TEST_F(ClientFixture, FailedDialsWriteOneLineEachAndThenFailFast) {
  server.dialFailuresLeft = 1000;
  auto client = makeClient();
  auto r = client->ping();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "dial tcp 127.0.0.1:6379: connect: connection refused");
  EXPECT_EQ(server.dials, 20);  // four attempts of the command, five dials each
  ASSERT_EQ(lines.size(), 4u);
  const std::regex line(
      R"(redis: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d dialer\.cpp:\d+: redis: connection pool: )"
      R"(failed to dial after 5 attempts: dial tcp 127\.0\.0\.1:6379: connect: )"
      R"(connection refused)");
  for (const std::string& l : lines) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
  // Five 100 ms pauses per opening, and the three retry pauses between.
  EXPECT_EQ(sleeps.size(), 23u);

  // Ten failed openings (ten per processor) put the dialer into fail-fast mode: the
  // command fails at once, with no dial and no line.
  EXPECT_FALSE(client->ping().ok());
  EXPECT_FALSE(client->ping().ok());  // openings 9..16: the limit is reached in here
  // Four lines come from the first ping, four from the second and two from the third, which
  // reaches the limit with openings 9 and 10.
  EXPECT_EQ(lines.size(), 10u);
  const int dialsBefore = server.dials;
  auto fast = client->llen("k");
  ASSERT_FALSE(fast.ok());
  EXPECT_EQ(fast.error().text(), "dial tcp 127.0.0.1:6379: connect: connection refused");
  EXPECT_EQ(lines.size(), 10u);
  // Only the background thread dials now (once a second); no command does.
  EXPECT_LE(server.dials - dialsBefore, 1);
}

TEST_F(ClientFixture, SetsAsidePushesAndJudgesReplyKinds) {
  server.handler = [](const Args& a, int) -> std::string {
    if (a[0] == "ping") {
      // A push of two elements, then the boolean that is the real answer. readReply() counts the
      // push once and goes on to the boolean, which ping() accepts.
      return ">2\r\n+invalidate\r\n_\r\n#t\r\n";
    }
    if (a[0] == "llen") {
      // The string "12" becomes 12; a null and an empty array are refused by llenValue().
      return a[1] == "s" ? "$2\r\n12\r\n" : a[1] == "n" ? "_\r\n" : "*0\r\n";
    }
    return redis70(a);
  };
  auto client = makeClient();
  EXPECT_TRUE(client->ping().ok());
  EXPECT_EQ(client->pushesSetAside(), 1u);
  EXPECT_EQ(*client->llen("s"), 12);
  EXPECT_FALSE(client->llen("n").ok());
  EXPECT_FALSE(client->llen("a").ok());
}

TEST_F(ClientFixture, PingFailsOnNullAndAggregateReplies) {
  std::string pingReply;
  server.handler = [&](const Args& a, int) { return a[0] == "ping" ? pingReply : redis70(a); };
  auto client = makeClient();
  // Null is tried in its RESP3 form and as the RESP2 bulk string of length -1; an empty map fails
  // just like a filled array.
  for (const char* reply : {"_\r\n", "$-1\r\n", "*1\r\n+x\r\n", "%0\r\n"}) {
    pingReply = reply;
    EXPECT_FALSE(client->ping().ok()) << reply;
  }
  // The kind of reply counts, not its content: false and the empty string pass too.
  for (const char* reply : {"+PONG\r\n", ":1\r\n", "#f\r\n", "$0\r\n\r\n", ",1.5\r\n"}) {
    pingReply = reply;
    EXPECT_TRUE(client->ping().ok()) << reply;
  }
}

// Needs no server, because building a Client does not connect.
TEST(ClientTest, EmptyAddressMeansLocalhost) {
  Client client("");
  EXPECT_EQ(client.address(), "localhost:6379");
  EXPECT_EQ(client.endpointType(), EndpointType::kInternalFqdn);
}

}  // namespace
}  // namespace mdp::redis

namespace mdp::redis {
namespace {

// The keys "k0", "k1", ...; the fake answers LLEN of "kN" with N.
std::vector<std::string> numberedKeys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    // Appended rather than "k" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string key = "k";
    key += std::to_string(i);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string lengthOf(const Args& a) {
  // Drops the leading letter, so "k12" is answered with the integer 12 and a reply given to the
  // wrong key shows in the results.
  return ":" + a[1].substr(1) + "\r\n";
}

// 2500 keys make batches of 1000, 1000 and 500, hence three writes. Since the length of each key
// is its own number, lengths[i] == i shows that the order was kept.
TEST_F(ClientFixture, PipelinedLlenSendsEachBatchInOneWriteAndKeepsTheOrder) {
  server.handler = [](const Args& a, int) { return a[0] == "llen" ? lengthOf(a) : redis70(a); };
  auto client = makeClient();
  const auto keys = numberedKeys(2500);
  const auto lengths = client->llenPipelined(keys, net::Deadline::after(std::chrono::seconds(30)));
  ASSERT_EQ(lengths.size(), keys.size());
  std::vector<Args> llens;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(lengths[i]) << i;
    EXPECT_EQ(*lengths[i], static_cast<int64_t>(i));
    llens.push_back({"llen", keys[i]});
  }
  // The same commands as one llen() per key, in the same order, in three writes.
  EXPECT_EQ(std::vector<Args>(server.commands.end() - 2500, server.commands.end()), llens);
  ASSERT_EQ(server.writes.size(), 3u + 3u);  // the set-up's three writes, then the batches
  EXPECT_EQ(server.writes[3].substr(0, 22), "*2\r\n$4\r\nllen\r\n$2\r\nk0\r\n");
  EXPECT_EQ(server.writes[5].substr(0, 25), "*2\r\n$4\r\nllen\r\n$5\r\nk2000\r\n");
  EXPECT_EQ(server.dials, 1);
}

// The first batch is answered in full. Of the second, k1000 to k1498 get their 499 replies before
// EOF, and the retry sends k1499 to k1999 on connection 2, followed by the third batch from k2000.
TEST_F(ClientFixture, PipelinedLlenResendsOnlyWhatALostConnectionLeftUnanswered) {
  server.handler = [](const Args& a, int connection) -> std::string {
    if (a[0] != "llen")
      return redis70(a);
    // The test is `>=` rather than `==`, because the rest of the write still reaches the handler
    // after the close and would otherwise queue replies that k1499 and its followers would take as
    // theirs.
    if (connection == 1 && std::stoi(a[1].substr(1)) >= 1499)
      return FakeServer::kClose;  // the server goes away in the middle of the second batch
    return lengthOf(a);
  };
  auto client = makeClient();
  const auto keys = numberedKeys(2200);
  const auto lengths = client->llenPipelined(keys, net::Deadline::after(std::chrono::seconds(30)));
  ASSERT_EQ(lengths.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(lengths[i]) << i << ": " << lengths[i].error().text();
    EXPECT_EQ(*lengths[i], static_cast<int64_t>(i));
  }
  EXPECT_EQ(server.dials, 2);
  // On the new connection the batch goes on from the first unanswered key.
  auto first = std::find(server.commandConnection.begin(), server.commandConnection.end(), 2);
  const auto second = server.commands.begin() + (first - server.commandConnection.begin());
  // Skips the set-up commands of connection 2 to reach its first llen.
  const auto resent =
      std::find_if(second, server.commands.end(), [](const Args& a) { return a[0] == "llen"; });
  ASSERT_NE(resent, server.commands.end());
  EXPECT_EQ(*resent, (Args{"llen", "k1499"}));
}

// The deadline already lies in the past, so pipelined() makes no attempt at all: both batches, of
// 1000 and 500 keys, are filled with the timeout and nothing is dialled.
TEST_F(ClientFixture, PipelinedLlenWaitsForNothingPastItsDeadline) {
  server.handler = [](const Args& a, int) { return redis70(a); };
  auto client = makeClient();
  const auto lengths =
      client->llenPipelined(numberedKeys(1500), net::Deadline::at(net::monotonicNowNs() - 1));
  ASSERT_EQ(lengths.size(), 1500u);
  for (const auto& length : lengths) {
    ASSERT_FALSE(length);
    EXPECT_EQ(length.error().text(), "i/o timeout");
    EXPECT_EQ(length.error().kind(), ErrorKind::kTimeout);
  }
  EXPECT_EQ(server.dials, 0);
  EXPECT_TRUE(server.commands.empty());
}

// An error for k1 must neither shift the replies of k2 and k3 nor cost the connection; k2 shows
// that a decimal string is accepted as in llen().
TEST_F(ClientFixture, PipelinedLlenGivesEachKeyItsOwnAnswer) {
  server.handler = [](const Args& a, int) -> std::string {
    if (a[0] != "llen")
      return redis70(a);
    if (a[1] == "k1")
      return "-WRONGTYPE Operation against a key holding the wrong kind of value\r\n";
    if (a[1] == "k2")
      return "$2\r\n12\r\n";
    return lengthOf(a);
  };
  auto client = makeClient();
  const auto lengths =
      client->llenPipelined(numberedKeys(4), net::Deadline::after(std::chrono::seconds(30)));
  ASSERT_EQ(lengths.size(), 4u);
  EXPECT_EQ(*lengths[0], 0);
  ASSERT_FALSE(lengths[1]);
  EXPECT_EQ(lengths[1].error().kind(), ErrorKind::kServerReply);
  EXPECT_EQ(*lengths[2], 12);
  EXPECT_EQ(*lengths[3], 3);
  EXPECT_EQ(server.dials, 1);
}

// A stop request during any pause (between dials, before a retry, before a pipelined
// batch is sent again) ends the command with kInterrupted instead of trying again.
TEST_F(ClientFixture, AStopRequestDuringAPauseEndsTheCommand) {
  // `dialsFail` puts the pause between two dials of one opening; otherwise ping's LOADING reply
  // puts it in command()'s own backoff.
  struct Case {
    const char* name;
    bool dialsFail;
    bool pipelined;
    int expectedDials;
  };
  const Case cases[] = {
      {"pause between dials", true, false, 1},
      {"retry backoff", false, false, 1},
      {"pipelined, pause between dials", true, true, 1},
  };
  for (const Case& c : cases) {
    // The stop request is global state, so each case has to begin without the one left by the case
    // before.
    interrupt::resetForTest();
    server.dials = 0;
    server.dialFailuresLeft = c.dialsFail ? 1000 : 0;
    server.handler = [](const Args& a, int) -> std::string {
      if (a[0] == "ping")
        return "-LOADING Redis is loading the dataset in memory\r\n";
      return redis70(a);
    };
    sleeps.clear();
    // As makeClient's, but the pause also asks the run to stop.
    ClientOptions stopOnSleep;
    stopOnSleep.diagnostics = [this](std::string_view l) { lines.emplace_back(l); };
    stopOnSleep.dial = server.dialFunc();
    // Records the pause and requests the stop within it, so the first pause must also be the last,
    // whichever code asked for it.
    stopOnSleep.sleep = [this](Duration d) {
      sleeps.push_back(d);
      interrupt::requestStop(SIGTERM);
    };
    stopOnSleep.random = [](uint64_t) { return uint64_t{0}; };
    stopOnSleep.wallClock = &clock;
    stopOnSleep.processors = 1;
    Client stopped("127.0.0.1:6379", std::move(stopOnSleep));
    std::optional<Error> e;
    if (c.pipelined) {
      // There is no deadline, so a timeout cannot be what ends the call. The first 1000 keys share
      // the error of their interrupted attempt, and the second batch is not sent: the check at the
      // top of pipelined()'s loop fills its 500 results.
      const auto lengths = stopped.llenPipelined(numberedKeys(1500), net::Deadline::none());
      ASSERT_EQ(lengths.size(), 1500u) << c.name;
      for (const auto& length : lengths) {
        ASSERT_FALSE(length) << c.name;
        ASSERT_EQ(length.error().kind(), ErrorKind::kInterrupted) << c.name;
      }
      e = lengths.back().error();
    } else {
      auto r = stopped.ping();
      ASSERT_FALSE(r) << c.name;
      e = r.error();
    }
    EXPECT_EQ(e->kind(), ErrorKind::kInterrupted) << c.name << ": " << e->text();
    EXPECT_EQ(e->text(), "interrupted") << c.name;
    EXPECT_EQ(sleeps.size(), 1u) << c.name;
    EXPECT_EQ(server.dials, c.expectedDials) << c.name;
  }
  // Leaves no stop request behind for tests that run later in the same process.
  interrupt::resetForTest();
}

}  // namespace
}  // namespace mdp::redis
