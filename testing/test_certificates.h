#pragma once

#include <filesystem>
#include <string>

namespace zel::testing {

/// Certificates made once per test process with the openssl command line
/// (testing/certs/make_test_certs.sh) in a temporary folder that lives until
/// the process ends. Every PFX has the password `password`.
struct TestCertificates {
    std::filesystem::path folder;
    std::string password;       // "1234"
    std::string cnpj;           // "11222333000181"
    std::string storeName;      // "ZEL COMERCIO LTDA"
    std::filesystem::path caPem, caKey;
    std::filesystem::path storePem, storeKey, storePfx, storeLegacyPfx;
    std::filesystem::path expiredPem, expiredPfx;
    std::filesystem::path serverPem, serverKey;           // CN=localhost, IP 127.0.0.1, from the test CA
    std::filesystem::path otherCaPem, otherServerPem, otherServerKey;  // from an untrusted CA
};

/// The set in `folder`, made there first when it is not complete.
TestCertificates certificatesIn(const std::filesystem::path &folder);

/// Makes the certificates on the first call and returns the same set after;
/// in the folder ZEL_TEST_CERTS_DIR when that is set.
const TestCertificates &testCertificates();

} // namespace zel::testing
