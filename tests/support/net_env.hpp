#pragma once
// Network test helpers: a fixture with its own HOME/XDG dirs and no proxy variables, and a
// test CA with a loopback server certificate made by openssl in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/client.hpp"
#include "support/temp_home.hpp"

namespace tovalin::test {

class NetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path m_dir;

private:
    std::unique_ptr<tovalin::testing::TempHome> m_home;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

struct TestCa {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;  // for 127.0.0.1, 127.0.0.2 and localhost, signed by the CA
    std::filesystem::path server_key;
};

// Generates the CA and the server certificate under `dir` (openssl command line).
TestCa make_test_ca(const std::filesystem::path& dir);

// One test CA for the whole test program, made on first use in a temporary directory removed at
// exit. The net tests name it to the shared HTTP clients (tovalin_test_ca_bundle), so code that
// takes its client from http_client_for() reaches a stand-in served with its certificate.
const TestCa& shared_test_ca();

// Clients of each purpose that also trust `ca_cert`, for code that takes its clients from a
// client_for function.
std::function<HttpClient(HttpPurpose, std::string_view)> clients_trusting(const std::filesystem::path& ca_cert);

}  // namespace tovalin::test
