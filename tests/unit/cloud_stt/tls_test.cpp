// "wss" connections: the server certificate is checked against the trusted
// roots (OpenSSL's default locations, which SSL_CERT_FILE can point at a test
// root) and must name the host that was dialled.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>
#include <future>
#include <thread>

#include "cloud_stt/ws_client.h"

using namespace quorvel::cloud_stt;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// The websocket client is run over TLS against a local server that takes one connection, using
// certificates generated for each test. A test writes a certificate, decides through SSL_CERT_FILE
// whether it counts as a trusted root, then dials localhost. The variable therefore has to be set
// before the connection is opened. The server's thread records the handshake result, the requested
// host name and the received frames, and hands them over once, when the connection is finished.
struct CertFiles {
    std::string cert;
    std::string key;
};

// A self-signed certificate for `name`, made with the openssl tool.
CertFiles make_cert(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    CertFiles files{(dir / (name + ".crt")).string(), (dir / (name + ".key")).string()};
    // The name goes into the subject alternative name, which host verification looks at. The key
    // is left unencrypted so that the server can load it without a passphrase.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                      " -addext subjectAltName=DNS:" + name + " -keyout " + files.key + " -out " + files.cert +
                      " >/dev/null 2>&1";
    // The tool's output is discarded, so a failure is raised here and does not surface later as a
    // puzzling TLS error.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
    return files;
}

// Serves one TLS websocket connection and records what it saw.
class TlsServer {
public:
    // The certificate and key are loaded before the thread starts, because serve() uses the TLS
    // context as soon as a client connects.
    explicit TlsServer(const CertFiles& cert) : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        tls_.use_certificate_chain_file(cert.cert);
        tls_.use_private_key_file(cert.key, ssl::context::pem);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listening socket down wakes an accept that no client ever answered; without it
    // the join could wait forever.
    ~TlsServer() {
        beast::error_code ec;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    struct Seen {
        bool tls_ok = false;
        std::string server_name;
        std::vector<std::string> frames;
    };
    // Blocks until serve() has finished and can be called only once, since the promise gives out
    // its future a single time.
    Seen result() { return done_.get_future().get(); }

private:
    void serve() {
        Seen seen;
        beast::error_code ec;
        tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        if (!ec) {
            beast::websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls_);
            // The server's side completes only after the client's last handshake message, so a
            // client that rejects the certificate leaves tls_ok false.
            ws.next_layer().handshake(ssl::stream_base::server, ec);
            if (!ec) {
                seen.tls_ok = true;
                // The pointer is null when the client sent no server name; server_name then stays
                // empty.
                if (const char* sni = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name))
                    seen.server_name = sni;
                ws.accept(ec);
                while (!ec) {
                    beast::flat_buffer buffer;
                    ws.read(buffer, ec);
                    if (!ec) seen.frames.push_back(beast::buffers_to_string(buffer.data()));
                    else if (ec == beast::websocket::error::closed) seen.frames.push_back("<close>");
                }
            }
        }
        // Reached after a failed accept or handshake as well, so result() does not hang on a
        // refused connection.
        done_.set_value(seen);
    }

    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    ssl::context tls_{ssl::context::tls_server};
    std::thread thread_;
    std::promise<Seen> done_;
};

class TlsTest : public ::testing::Test {
protected:
    // A folder of its own per test and process: the tests run side by side
    // and would otherwise write each other's key files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("quorvel-cloud-stt-tls-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The variable belongs to the whole process, so a test root left in it would still be trusted
    // by the next test.
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        // With an error code, a failed cleanup does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

}  // namespace

TEST_F(TlsTest, TrustedCertificateForTheHostConnects) {
    auto cert = make_cert(dir, "localhost");
    ::setenv("SSL_CERT_FILE", cert.cert.c_str(), 1);
    TlsServer server(cert);
    std::string error;
    auto conn = connect_websocket("wss://localhost:" + std::to_string(server.port()) + "/v1/stt/stream", error);
    ASSERT_TRUE(conn) << error;
    EXPECT_EQ(conn->write_first_text(R"({"type":"config"})"), "");
    // Reading runs on its own thread while the test writes, and returns when the connection ends,
    // here after the Close exchange.
    std::thread reader([&] { conn->read_until_end([](const std::string&) {}); });
    EXPECT_TRUE(conn->write_text(R"({"type":"reset"})"));
    EXPECT_TRUE(conn->write_close());
    // Once the reader is joined the connection is known to be over, which the refused write at the
    // end of the test depends on.
    reader.join();
    auto seen = server.result();
    EXPECT_TRUE(seen.tls_ok);
    EXPECT_EQ(seen.server_name, "localhost");
    EXPECT_EQ(seen.frames, (std::vector<std::string>{R"({"type":"config"})", R"({"type":"reset"})", "<close>"}));
    // Once the connection has ended nothing more can be written.
    EXPECT_FALSE(conn->write_text(R"({"type":"commit"})"));
}

TEST_F(TlsTest, UntrustedOrMisnamedCertificatesAreRefused) {
    auto self_signed = make_cert(dir, "localhost");
    {
        TlsServer server(self_signed);  // not among the trusted roots
        std::string error;
        auto conn = connect_websocket("wss://localhost:" + std::to_string(server.port()) + "/v1/stt/stream", error);
        EXPECT_FALSE(conn);
        // OpenSSL uses this same wording for an unknown root and for a wrong host name, so each
        // case is set up with only one possible cause.
        EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
        EXPECT_FALSE(server.result().tls_ok);
    }
    // Making this certificate a trusted root removes the first reason for refusal. What remains is
    // the name: it was issued for other.test, but localhost is dialled.
    auto other = make_cert(dir / "other", "other.test");
    ::setenv("SSL_CERT_FILE", other.cert.c_str(), 1);
    {
        TlsServer server(other);  // trusted, but issued for another name
        std::string error;
        auto conn = connect_websocket("wss://localhost:" + std::to_string(server.port()) + "/v1/stt/stream", error);
        EXPECT_FALSE(conn);
        EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    }
}
