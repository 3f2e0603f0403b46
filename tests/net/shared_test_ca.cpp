// The net test program's shared HTTP clients trust the test CA (a release build has no such
// definition and trusts the system roots alone).
#include "core/http/client.hpp"
#include "support/net_env.hpp"

extern "C" const char* tovalin_test_ca_bundle() {
    static const std::string path = tovalin::test::shared_test_ca().ca_cert.string();
    return path.c_str();
}
