// Answers too large to keep: a server on 127.0.0.1 answers every post with
// a body that claims 8 GiB (or, chunked, says no size) and sends as much as
// the client takes. Each HTTP client of the program stops reading near its
// limit and fails the post, rather than keeping what comes.
#include "platform/EventHttpClient.h"
#include "platform/HttpsPost.h"
#include "tests/online/analytics/AnalyticsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using analyticstest::Child;
using analyticstest::ReadText;
using analyticstest::WaitFor;

// Answers each request (its body read by its length) with status 200 and
// an endless body: declared as 8 GiB, or chunked. Stops sending at 128 MiB
// or when the client goes, then appends the bytes sent to DIR/sent.
const char* kEndlessServer = R"(
import os, socket, sys, time
folder, mode = sys.argv[1], sys.argv[2]
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(4)
server.settimeout(60)
with open(os.path.join(folder, 'port.tmp'), 'w') as f:
    f.write(str(server.getsockname()[1]))
os.rename(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
while True:
    try:
        client, _ = server.accept()
    except socket.timeout:
        break
    client.settimeout(30)
    data = b''
    while b'\r\n\r\n' not in data:
        more = client.recv(65536)
        if not more:
            break
        data += more
    head, _, body = data.partition(b'\r\n\r\n')
    length = 0
    for line in head.split(b'\r\n'):
        if line.lower().startswith(b'content-length:'):
            length = int(line.split(b':')[1])
    while len(body) < length:
        more = client.recv(65536)
        if not more:
            break
        body += more
    if mode == 'length':
        header = b'HTTP/1.1 200 OK\r\nContent-Length: 8589934592\r\n\r\n'
        piece = b'x' * 65536
    else:
        header = b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
        piece = b'10000\r\n' + b'x' * 65536 + b'\r\n'
    sent = 0
    try:
        client.sendall(header)
        while sent < (128 << 20):
            client.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    client.close()
    with open(os.path.join(folder, 'sent'), 'a') as f:
        f.write('%d\n' % sent)
)";

struct EndlessServer {
    EndlessServer(const testsupport::TempDir& dir, const std::string& mode)
        : folder(dir.Path()), child({testsupport::SystemPython(), "-c", kEndlessServer, dir.Path().string(), mode})
    {
        if (WaitFor([&] { return std::filesystem::exists(folder / "port"); }, std::chrono::seconds(30)))
            port = std::stoi(ReadText(folder / "port"));
    }
    // The bytes the server sent on its first connection (-1 when it has not
    // finished within the bound).
    long long Sent() const
    {
        if (!WaitFor([&] { return !ReadText(folder / "sent").empty(); }, std::chrono::seconds(60)))
            return -1;
        return std::stoll(ReadText(folder / "sent"));
    }
    std::filesystem::path folder;
    Child child;
    int port = 0;
};

// Far below what the server would send, far above the clients' limits and
// what the system's socket buffers hold.
constexpr long long kMostSent = 32LL << 20;

class HttpAnswerLimit : public ::testing::TestWithParam<const char*> {};

TEST_P(HttpAnswerLimit, TheEventClientFailsThePostAndStopsReading)
{
    testsupport::TempDir dir;
    EndlessServer server(dir, GetParam());
    ASSERT_GT(server.port, 0);
    platform::EventHttpClient client;
    ASSERT_TRUE(client.Valid());
    ASSERT_TRUE(client.SetEndpoint("http://127.0.0.1:" + std::to_string(server.port) + "/collect", ""));
    int status = -1;
    ASSERT_TRUE(client.Post({{"Content-Type", "text/plain"}}, "v=1&t=event", [&](int answer) { status = answer; }));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (status < 0 && std::chrono::steady_clock::now() < end)
        client.RunFor(0.2);
    EXPECT_EQ(status, 0) << "the post of an answer over the limit must fail";
    const long long sent = server.Sent();
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, kMostSent);
}

TEST_P(HttpAnswerLimit, TheCurlPostEndsAsTooLarge)
{
    testsupport::TempDir dir;
    EndlessServer server(dir, GetParam());
    ASSERT_GT(server.port, 0);
    platform::HttpsPostTarget target;
    target.scheme = "http";
    target.host = "127.0.0.1";
    target.port = uint16_t(server.port);
    target.path = "/submit";
    const platform::HttpsPostResult result = platform::HttpsPost(target, {'a', 'b', 'c'});
    EXPECT_EQ(result.outcome, platform::HttpsPostOutcome::TooLarge);
    EXPECT_LE(result.body.size(), platform::kMaxHttpsAnswerBytes);
    const long long sent = server.Sent();
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, kMostSent);
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpAnswerLimit, ::testing::Values("length", "chunked"));

} // namespace
