// The submitter's HTTPS client against the playlist service stand-in on
// 127.0.0.1: what each kind of answer reads as, and that TLS follows the
// scheme and always checks the certificate and the host name.
#include "online/spins/HTTPRequest.h"

#include "tests/online/spins/PlaylistServiceStub.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using spinstest::PlaylistService;
namespace fs = std::filesystem;

const char kRequest[] = "<tarvexSMSRequest guid=\"g\"><session history_id=\"5\"/></tarvexSMSRequest>";
const char kAnswer[] =
    "<tarvexSMSResponse guid=\"service-guid-7\" url=\"https://playlists.example/set/1\">"
    "<session history_id=\"5\" session_id=\"svc-5\" /></tarvexSMSResponse>";

// Packs the text as a zlib stream. compressBound gives the largest size the result can have;
// compress2 then overwrites length with the size really used, and the buffer is cut to that.
std::vector<uint8_t> Compressed(const std::string& text)
{
    uLongf length = compressBound(text.size());
    std::vector<uint8_t> out(length);
    EXPECT_EQ(compress2(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6), Z_OK);
    out.resize(length);
    return out;
}

// Each test gets its own folder, certificate and running service, so requests recorded in one test
// cannot show up in another.
class HTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("openssl");
        // The certificate names the IP address, because Aim connects by address and the host check
        // compares against exactly that.
        ASSERT_TRUE(spinstest::MakeCertificate(m_dir / "cert.pem", m_dir / "key.pem", "IP:127.0.0.1"));
        m_service = std::make_unique<PlaylistService>(m_dir / "service", m_dir / "cert.pem", m_dir / "key.pem");
        ASSERT_GT(m_service->Port(), 0);
    }
    // A request aimed at the stand-in, trusting its certificate.
    void Aim(CHTTPRequestCurl& request, const char* scheme = "https", const std::string& host = "127.0.0.1")
    {
        request.SetCertificateAuthorities((m_dir / "cert.pem").string());
        EXPECT_EQ(request.SetTarget(scheme, host.c_str(), m_service->PortText().c_str(), "/data"), kHTTPDone);
        // Two zero bytes follow the XML inside the compressed data. They are built with an
        // explicit length, since a literal would end at the first zero.
        request.SetBody(Compressed(std::string(kRequest) + std::string(2, '\0')));
    }

    // Declared before the service and so destroyed after it: the certificate and the service's
    // folder stay in place while the service is shut down.
    testsupport::TempDir m_dir;
    std::unique_ptr<PlaylistService> m_service;
};

TEST_F(HTTPRequestTest, EachKindOfAnswerReadsOnceAsTheClientPromises)
{
    struct Case {
        const char* mode;
        int32_t read;
        std::string text;
    };
    // Only a complete answer with a good status appends text. A refused status, an empty body and
    // an oversized one leave the stream empty, and each gives its own code; an empty body reads
    // like an answer that is not there yet.
    const Case cases[] = {
        {"ok", kHTTPDataAppended, kAnswer},
        {"chunks", kHTTPDataAppended, kAnswer}, // ten small pieces, read whole
        {"status 404", kHTTPRefusedStatus, ""},
        {"status 500", kHTTPRefusedStatus, ""},
        {"empty", kHTTPNotReady, ""},
        {"huge", kHTTPFailed, ""}, // over 1 MiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The mode is set before Send, as the service answers the request according to it.
        m_service->Answer(c.mode);
        CHTTPRequestCurl request;
        Aim(request);
        ASSERT_EQ(request.Send(), kHTTPSent);
        EXPECT_EQ(request.Send(), kHTTPNotReady); // one request at a time
        std::string stream;
        EXPECT_EQ(request.ReadResponse(stream), c.read);
        // Python's parser reads the same bytes the service sent.
        EXPECT_EQ(stream.size(), c.text.size());
        if (!c.text.empty()) {
            const auto parsed = testsupport::RunCommand(
                {testsupport::SystemPython(), "-c",
                 "import sys, xml.etree.ElementTree as E; r = E.fromstring(sys.argv[1]); "
                 "print(r.get('url'), r.find('session').get('session_id'))",
                 stream});
            EXPECT_EQ(parsed.output, "https://playlists.example/set/1 svc-5\n");
        }
        // A second read adds nothing, and Close then brings the object back to idle.
        EXPECT_EQ(request.ReadResponse(stream), kHTTPNotReady); // read once
        request.Close();
        EXPECT_EQ(request.GetState(), CHTTPRequestCurl::kIdle);
    }
}

TEST_F(HTTPRequestTest, TheRequestIsAPostOfTheBodyAsItIsToTheDataPathWithTheLinuxAgent)
{
    CHTTPRequestCurl request;
    Aim(request);
    ASSERT_EQ(request.Send(), kHTTPSent);
    // Send may return before the service has recorded the request, so the test waits before taking
    // the first head.
    ASSERT_TRUE(m_service->WaitForRequests(1));
    const std::string head = m_service->Heads().at(0);
    // The target was set as "/data", yet the request line carries a closing slash. Searching
    // backwards from position 0 matches only at the very start.
    EXPECT_EQ(head.rfind("POST /data/\n", 0), 0u) << head;
    EXPECT_NE(head.find("User-Agent: Tarvex DJ Web Agent/Tarvex DJ zarno/1 (Linux)\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Accept: text/html, application/xhtml+xml, application/xml;q=0.9,*/*;q=0.8\n"),
              std::string::npos)
        << head;
    // libcurl adds a form content type to a post by itself, so the client has to suppress that
    // header for it to be missing here.
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
    // zlib-flate (qpdf) inflates the body the service got.
    REQUIRE_TOOL("zlib-flate");
    const fs::path body = m_service->BodyFiles().at(0);
    // zlib-flate reads standard input, hence the shell and its redirection.
    const auto inflated = testsupport::RunCommand({"sh", "-c", "zlib-flate -uncompress < '" + body.string() + "'"});
    EXPECT_EQ(inflated.output, std::string(kRequest) + std::string(2, '\0'));
}

TEST_F(HTTPRequestTest, ACertificateNotOfTheConfiguredAuthorityOrForAnotherHostFailsAsDoesAPlainScheme)
{
    ASSERT_TRUE(spinstest::MakeCertificate(m_dir / "other.pem", m_dir / "other-key.pem", "IP:127.0.0.1"));
    ASSERT_TRUE(spinstest::MakeCertificate(m_dir / "named.pem", m_dir / "named-key.pem", "DNS:other.example"));
    // Each server isolates one check: this one has the right address but an unknown signer, the
    // next is trusted but carries another name.
    PlaylistService stranger(m_dir / "stranger", m_dir / "other.pem", m_dir / "other-key.pem");
    PlaylistService named(m_dir / "named", m_dir / "named.pem", m_dir / "named-key.pem");
    struct Case {
        const char* what;
        std::string port;
        std::string ca;
        const char* scheme;
    };
    const Case cases[] = {
        {"signed by an authority not configured", stranger.PortText(), (m_dir / "cert.pem").string(), "https"},
        {"for another host name", named.PortText(), (m_dir / "named.pem").string(), "https"},
        {"plain http to a TLS server", m_service->PortText(), (m_dir / "cert.pem").string(), "http"},
        {"nothing listening", std::to_string(spinstest::ClosedPort()), (m_dir / "cert.pem").string(), "https"},
        {"a scheme that is neither", m_service->PortText(), (m_dir / "cert.pem").string(), "ftp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHTTPRequestCurl request;
        request.SetCertificateAuthorities(c.ca);
        // The result is not looked at, because the cases differ in where they go wrong; what they
        // share is that Send reports the failure.
        request.SetTarget(c.scheme, "127.0.0.1", c.port.c_str(), "/data");
        request.SetBody(Compressed(kRequest));
        EXPECT_EQ(request.Send(), kHTTPFailed);
        // A failed request stays used up: until Close it can neither be sent again nor read.
        EXPECT_EQ(request.Send(), kHTTPNotReady); // until Close
        std::string stream;
        EXPECT_EQ(request.ReadResponse(stream), kHTTPNotReady);
        request.Close();
    }
    // The handshake fails before the post is written, so neither server received a body.
    EXPECT_TRUE(stranger.Bodies().empty());
    EXPECT_TRUE(named.Bodies().empty());
}

TEST_F(HTTPRequestTest, HostsAndPathsThatWouldChangeTheAddressAreRefused)
{
    // A slash would start a path, "@" would turn the text before it into a user name, and a line
    // break would add a header line. An empty host and one that starts with a hyphen are refused
    // too.
    const char* hosts[] = {"127.0.0.1/evil", "user@127.0.0.1", "127.0.0.1\r\nX: y", "", "-x"};
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        CHTTPRequestCurl request;
        request.SetTarget("https", host, m_service->PortText().c_str(), "/data");
        EXPECT_EQ(request.Send(), kHTTPFailed);
    }
    CHTTPRequestCurl request;
    // The path is checked in the same way: a query string makes Send fail.
    request.SetTarget("https", "127.0.0.1", m_service->PortText().c_str(), "/data?x=1");
    EXPECT_EQ(request.Send(), kHTTPFailed);
    EXPECT_TRUE(m_service->Bodies().empty());
}

} // namespace
