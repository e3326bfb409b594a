/*
 * Checks that the shared certificate set has its files on disk and that a second call returns the
 * same object.
 */
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

TEST(TestCertificates, AreMadeOnceWithEveryFile)
{
    const auto &c = zel::testing::testCertificates();
    for (const auto &f : {c.caPem, c.storePfx, c.storeLegacyPfx, c.expiredPfx, c.serverPem, c.otherServerPem})
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(&c, &zel::testing::testCertificates());
}
