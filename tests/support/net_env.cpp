/*
 * Keeps network tests independent of the user's environment and gives them TLS certificates of
 * their own. Each test gets a temporary home and runs with the proxy variables removed, and they
 * are put back afterwards. The certificates come from the openssl command line and are shared by
 * the whole process, since making RSA keys is slow. A client built with that CA file can then
 * verify a local server that uses the matching certificate and key.
 */
#include "net_env.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace tovalin::test {
namespace {

const char* const kProxyVars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                  "ALL_PROXY",  "no_proxy",    "NO_PROXY",    "TOVALIN_DEBUG"};

void run(const std::string& command) {
    int rc = std::system(command.c_str());
    // The assertion returns from this helper only, so after a failed command make_test_ca still
    // runs the next ones and returns its paths.
    ASSERT_EQ(rc, 0) << command;
}

}  // namespace

void NetTest::SetUp() {
    m_home = std::make_unique<tovalin::testing::TempHome>();
    m_dir = m_home->root();
    for (const char* name : kProxyVars) {
        const char* old = std::getenv(name);
        // An empty optional records that the variable was not set, which differs from set but
        // empty; TearDown unsets the one and restores the other.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::unsetenv(name);
    }
}

void NetTest::TearDown() {
    for (const auto& [name, value] : m_saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    m_home.reset();
}

TestCa make_test_ca(const std::filesystem::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    // Single quotes keep spaces in a path from splitting the command; the path itself must not
    // contain a single quote.
    auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    std::filesystem::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    // The extensions go into a file because they are added at signing. The names listed are those
    // a client may connect to, and the stream is closed here, before openssl reads it.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n"
                          "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n";
    const std::string quiet = " >/dev/null 2>&1";
    // The three commands depend on each other: a self-signed CA, then the server's key and signing
    // request, then the server certificate signed with the CA's key.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tovalin Test CA' -keyout " + q(ca_key) +
        " -out " + q(ca.ca_cert) + quiet);
    run("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout " + q(ca.server_key) + " -out " + q(csr) +
        quiet);
    run("openssl x509 -req -in " + q(csr) + " -CA " + q(ca.ca_cert) + " -CAkey " + q(ca_key) +
        " -CAcreateserial -days 2 -extfile " + q(ext) + " -out " + q(ca.server_cert) + quiet);
    return ca;
}

const TestCa& shared_test_ca() {
    struct Shared {
        std::filesystem::path dir;
        TestCa ca;
        Shared() {
            std::string pattern = (std::filesystem::temp_directory_path() / "tovalin-test-ca-XXXXXX").string();
            // mkdtemp replaces the X characters in place, so pattern holds the real directory name
            // afterwards.
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
            dir = pattern;
            ca = make_test_ca(dir);
        }
        ~Shared() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    // Made on the first call, once even when threads race for it, and removed at normal process
    // exit. If the constructor throws, the next call tries again.
    static Shared shared;
    return shared.ca;
}

std::function<HttpClient(HttpPurpose, std::string_view)> clients_trusting(const std::filesystem::path& ca_cert) {
    // The path is captured as a string of its own, so the returned function may outlive the
    // argument. The second parameter is ignored, and each call builds a new client.
    return [ca_file = ca_cert.string()](HttpPurpose purpose, std::string_view) {
        auto client = HttpClientConfig::for_purpose(purpose, false);
        client.extra_ca_file = ca_file;
        return *build_http_client(client);
    };
}

}  // namespace tovalin::test
