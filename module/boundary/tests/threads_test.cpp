// The checkout calls the library from several threads at once.

#include "module/boundary/tests/ferrant_fixture.h"

#include "common/app/home.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace zel::ferrant;
using namespace zel::ferrant::test;

// Eight writers keep failing while one reader takes errors as text and two take them as objects.
// Each failure taken must be whole and belong to one taker, which the three counters check after
// all threads have joined.
TEST(FerrantThreads, FailuresAndReadersShareTheSlotSafely)
{
    constexpr int kWriters = 8;
    constexpr int kReaders = 3;
    constexpr int kFailuresEach = 200;
    // A failure left here by earlier work would be counted as one of this test's and might carry a
    // message that it does not expect.
    drainSlot();

    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> taken{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            // Half fail before the data module, half inside the NF-e reader.
            const std::string refused = "<NFe><infNFe versao=\"4.00\"></infNFe></NFe>";
            // Even writers pass a null stream and odd ones a document whose infNFe has no Id,
            // which gives the two messages accepted below.
            const TStringStream *stream = w % 2 == 0 ? nullptr : &refused;
            Ref<INFCe> nfce;
            if (!CreateNFCe(nfce.put())) {
                ++wrong;
                return;
            }
            for (int i = 0; i < kFailuresEach; ++i)
                if (nfce->LoadFromStream(stream))
                    ++wrong;
            --writersLeft;
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&, r] {
            // Readers poll without pause until the last writer is done, so a failure raised late
            // may stay in the slot.
            while (writersLeft.load() > 0) {
                if (r == 0) {
                    std::string message;
                    GetErrorStr(message);
                    if (!message.empty()) {
                        ++taken;
                        // A text mixed from both failures matches neither message and counts as
                        // wrong.
                        if (message != "Object 'AStream' is nil" && message != "Não encontrei o atributo: Id")
                            ++wrong;
                    }
                } else {
                    Ref<IError> error;
                    GetError(error.put());
                    if (error) {
                        ++taken;
                        // The reference handed out is the taker's alone.
                        if (error->AddRef() != 2 || error->Release() != 1 || error->GetCode() != 1)
                            ++wrong;
                    }
                }
            }
        });
    for (auto &t : threads)
        t.join();

    // With every thread joined, a failure that no reader fetched can be counted and emptied
    // without a race.
    if (GetHasError())
        ++taken, drainSlot();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(taken.load(), 1);
    // The bound is 8 * 200 = 1600; an exact count is not asked for, since it depends on timing.
    EXPECT_LE(taken.load(), kWriters * kFailuresEach);  // no error handed out twice
    EXPECT_FALSE(GetHasError());
}

TEST(FerrantThreads, CancelFromAnotherThreadWhileOperationsRun)
{
    zel::testing::TempDir home("ferrant-threads");  // the failed sales are logged there
    zel::setHomeFolder(home.path());
    Ref<ITef> tef;
    ASSERT_TRUE(CreateTef(tef.put()));
    std::atomic<bool> stop{false};
    // The worker drives an ITef of its own, so the cancels reach it only through what the library
    // shares between objects.
    std::thread worker([&] {
        Ref<ITef> own;
        ASSERT_TRUE(CreateTef(own.put()));
        for (int i = 0; i < 1000 && !stop.load(); ++i) {
            TTefDialData data;
            own->IniciarTEF(data);
            own->ImprimirComprovanteADM();
        }
    });
    for (int i = 0; i < 200; ++i)
        tef->CancelaOperacaoTefViaOperador(i % 2 == 0);
    // Set before the join, or the join would wait for all 1000 rounds.
    stop = true;
    worker.join();
    // The join comes first: a worker still running could fill the slot again and would log under a
    // home folder already reset.
    drainSlot();
    zel::setHomeFolder({});
}

} // namespace
