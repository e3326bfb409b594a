// Back-office attachments kept between requests, and the turns that bound
// how many requests work on the back office at once.

#include "store_server/pool_retaguarda.h"
#include "store_server/tests/halvex_fixture.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace zel::halvex::test {
namespace {

/// The attachments to the back office other than the asking one.
std::set<long long> otherAttachments(db::Connection &c)
{
    // A set of ids lets callers compare which attachments exist, not just how many.
    std::set<long long> ids;
    // Firebird keeps one snapshot of the MON$ tables per transaction, so a connection that held a
    // transaction open between two calls would see the old list again.
    auto rows = c.execute("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS"
                          " WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
    for (; !rows.eof(); rows.next())
        ids.insert(rows.value(std::size_t{0}).asInt64());
    return ids;
}

// Judges the reply by its quoted key names, without parsing it: the data key must be there and the
// error key must not.
bool loadOk(const std::string &reply)
{
    return reply.find("\"dados\"") != std::string::npos && reply.find("\"erro\"") == std::string::npos;
}

TEST(HalvexPool, RequestsInTurnShareOneKeptAttachment)
{
    BackOffice bo;
    db::Connection c = bo.connect();
    THalvexModule halvex(settingsFor({bo.path()}));
    std::string reply;
    halvex.CargaPontoVenda(reply, bo.path());
    ASSERT_TRUE(loadOk(reply)) << reply;
    const auto first = otherAttachments(c);
    // The request is over, so the one attachment still seen is the one kept for the next request.
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(halvex.PoolRetaguarda().Ociosas(bo.path()), 1u);

    for (int i = 0; i < 3; ++i) {
        halvex.CargaAlterados("003", reply, bo.path());
        ASSERT_TRUE(loadOk(reply)) << reply;
        halvex.ConsultaLimiteCredito("C0001", reply, bo.path());
    }
    // After six more requests the ids are the same, which a mere count would not prove, since a
    // closed and reopened attachment also counts as one.
    EXPECT_EQ(otherAttachments(c), first);

    // Stopping the service detaches what it kept.
    halvex.ServiceStop();
    // The module is still alive here, so it is ServiceStop that detaches, not the destructor.
    EXPECT_TRUE(otherAttachments(c).empty());
}

TEST(HalvexPool, AKeptAttachmentTheServerDroppedIsReplaced)
{
    BackOffice bo;
    db::Connection c = bo.connect();
    THalvexModule halvex(settingsFor({bo.path()}));
    std::string reply;
    halvex.CargaPontoVenda(reply, bo.path());
    ASSERT_TRUE(loadOk(reply)) << reply;
    const auto kept = otherAttachments(c);
    ASSERT_EQ(kept.size(), 1u);
    // The back office ends the idle attachment (as a restart or an
    // administrator would): the next request must not fail for it.
    c.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
    // The pool still holds the attachment that was just ended, so this request has to get past it
    // and open another.
    halvex.CargaPontoVenda(reply, bo.path());
    EXPECT_TRUE(loadOk(reply)) << reply;
    const auto now = otherAttachments(c);
    ASSERT_EQ(now.size(), 1u);
    // A single attachment with a new id shows that the dead one was replaced.
    EXPECT_NE(*now.begin(), *kept.begin());
}

TEST(HalvexPool, AnAttachmentLeftInATransactionIsNotKept)
{
    BackOffice bo;
    TPoolRetaguarda pool;
    db::Connection busy = bo.connect();
    busy.startTransaction();
    pool.Devolver(bo.path(), std::move(busy));
    EXPECT_EQ(pool.Ociosas(bo.path()), 0u);
    // A connection that was never attached is dropped as well, or a later request would be handed
    // it.
    pool.Devolver(bo.path(), db::Connection{});
    EXPECT_EQ(pool.Ociosas(bo.path()), 0u);
    pool.Devolver(bo.path(), bo.connect());
    EXPECT_EQ(pool.Ociosas(bo.path()), 1u);
    EXPECT_FALSE(pool.Tomar("another").has_value());
    // Tomar removes the attachment from the pool. The returned value dies at the end of this
    // statement and does not go back by itself, hence the count of zero below.
    EXPECT_TRUE(pool.Tomar(bo.path()).has_value());
    EXPECT_EQ(pool.Ociosas(bo.path()), 0u);
}

TEST(HalvexTurns, NoMoreThanTheLimitWorkAtOnceAndZeroMeansNoLimit)
{
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
        TVezRetaguarda turns(limit);
        std::atomic<int> active{0}, most{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                // Waits for a turn and holds it until the lambda ends. The counter is lowered
                // before that, so it never counts a thread whose turn has already passed on.
                TVezRetaguarda::Vez vez(turns);
                const int now = ++active;
                int seen = most.load();
                // Raises the peak without a lock: a failed exchange reloads seen, and the loop
                // ends once the stored peak is at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Holding the turn for a while makes the eight threads overlap; otherwise they
                // could run one after another and never reach the limit.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --active;
            });
        for (auto &t : threads)
            t.join();
        // With a limit the peak must equal it, so too few at once also fails. Without one, the
        // test asks only for more than 3 of the 8, as thread start times vary.
        if (limit > 0)
            EXPECT_EQ(most.load(), static_cast<int>(limit)) << "limit " << limit;
        else
            EXPECT_GT(most.load(), 3) << "no limit";
    }
}

TEST(HalvexTurns, TheSettingIsRead)
{
    testing::TempDir home("halvex-turns");
    testing::writeFile(home / "Halvex.ini", "[Servidor]\nCargasSimultaneas=3\n");
    EXPECT_EQ(THalvexSettings::Load(home.path()).cargasSimultaneas, 3u);
    testing::writeFile(home / "Halvex.ini", "[Servidor]\nCargasSimultaneas=muitas\n");
    const auto settings = THalvexSettings::Load(home.path());
    // A word in place of a number gives the default of 8, and the key is named in the problems
    // text.
    EXPECT_EQ(settings.cargasSimultaneas, 8u);
    EXPECT_NE(settings.problems.find("CargasSimultaneas"), std::string::npos);
}

} // namespace
} // namespace zel::halvex::test
