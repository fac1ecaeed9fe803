// HTTPS through the process's one certificate store: peers are still verified
// (issuer and host name), and a store loaded once serves every later request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/http_client.hpp"

using namespace pw::net;
namespace fs = std::filesystem;

namespace {

// A CA and a certificate for 127.0.0.1 signed by it, made with the openssl tool.
struct TestPki {
  fs::path dir;
  fs::path ca() const { return dir / "ca.pem"; }
  fs::path cert() const { return dir / "peer.pem"; }
  fs::path key() const { return dir / "peer.key"; }

  static TestPki make(const std::string& name) {
    TestPki p{fs::temp_directory_path() / ("pw-https-" + name + "-" + std::to_string(::getpid()))};
    fs::create_directories(p.dir);
    const std::string d = p.dir.string();
    const std::string cmd =
        "cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj '/CN=Test CA' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
        " -keyout peer.key -out peer.csr -subj '/CN=test peer' && printf 'subjectAltName=IP:127.0.0.1\\n' > ext"
        " && openssl x509 -req -in peer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out peer.pem -days 2"
        " -extfile ext";
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
    return p;
  }
};

// Answers every request on 127.0.0.1 with one short 200, one connection at a time.
class TlsPeer {
 public:
  explicit TlsPeer(const TestPki& pki) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, pki.cert().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, pki.key().c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("tls peer: bad certificate");
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("tls peer: bind failed");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + "/v1/chat";
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, conn);
      if (SSL_accept(ssl) == 1) {
        std::string in;
        char buf[4096];
        // The client's request ends with its short body; a whole head is enough here.
        while (in.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          in.append(buf, static_cast<std::size_t>(n));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ERR_clear_error();
      ::close(conn);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(Https, PeersAreVerifiedAgainstTheSharedStore) {
  std::signal(SIGPIPE, SIG_IGN);  // the peer writes to clients that gave up on it
  const TestPki trusted = TestPki::make("trusted");
  const TestPki stranger = TestPki::make("stranger");
  ASSERT_TRUE(add_trusted_ca_file(trusted.ca().string()));
  EXPECT_FALSE(add_trusted_ca_file((trusted.dir / "missing.pem").string()));

  TlsPeer peer(trusted);
  // The store built for the first request serves the next ones as well.
  for (int i = 0; i < 3; ++i) {
    const auto r = HttpClient().post(peer.url(), {{"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
  }
  // A certificate that names another host, or comes from a CA nobody trusts, is refused.
  EXPECT_THROW(HttpClient().post(peer.url("localhost"), {}, "{}"), SendError);
  TlsPeer untrusted(stranger);
  EXPECT_THROW(HttpClient().post(untrusted.url(), {}, "{}"), SendError);

  fs::remove_all(trusted.dir);
  fs::remove_all(stranger.dir);
}
