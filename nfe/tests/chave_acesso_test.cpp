#include "nfe/base/chave_acesso.h"

#include "common/util/datetime.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <thread>

namespace zel::nfe {
namespace {

zel::TDateTime day(int y, int m, int d) { return zel::TDateTime(zel::EncodeDate(y, m, d)); }

// Remainder of the modulus-11 sum: 0 and 1 both give the check digit 0.
int remainderOf(const std::string &base)
{
    int sum = 0, w = 2;
    for (auto it = base.rbegin(); it != base.rend(); ++it) {
        sum += (*it - '0') * w;
        w = w == 9 ? 2 : w + 1;
    }
    return sum % 11;
}

struct KeyVector {
    const char *key;
    int cUF, year, month;
    const char *doc;
    int modelo, serie, nNF, tpEmis, codigo;
};

// The contributor manual's example (old layout: emission digit 0), a key of
// the CSRT technical note, and an offline NFC-e whose check digit is 0.
const KeyVector kVectors[] = {
    {"52060433009911002506550120000007800267301615", 52, 2006, 4, "33.009.911/0025-06", 55, 12, 780, 0, 26730161},
    {"41180678393592000146558900000006041028190697", 41, 2018, 6, "78393592000146", 55, 890, 604, 1, 2819069},
    {"13181017921427000125650010000000309887251170", 13, 2018, 10, "17921427000125", 65, 1, 30, 9, 88725117},
};

TEST(ChaveAcesso, ComposesTheKnownVectorsFromTheirFields)
{
    for (const auto &v : kVectors) {
        const std::string key = ComporChaveAcesso(v.cUF, day(v.year, v.month, 15), v.doc, v.modelo,
                                                  v.serie, v.nNF, v.tpEmis, v.codigo);
        EXPECT_EQ(key, v.key);
        EXPECT_TRUE(ChaveAcessoValida(key)) << key;
        int dv = -1;
        EXPECT_TRUE(CalcularDVChave(std::string(v.key).substr(0, 43), dv));
        EXPECT_EQ(dv, v.key[43] - '0');
    }
    int dv = -1;
    EXPECT_TRUE(CalcularDVChave("5206043300991100250655012000000780026730161", dv));
    EXPECT_EQ(dv, 5);
}

TEST(ChaveAcesso, PadsCutsAndCleansEachPart)
{
    // A CPF issuer gets three leading zeros; punctuation is dropped.
    const std::string key = ComporChaveAcesso(35, day(2024, 1, 31), "123.456.789-09", 65, 1, 123, 1, 5);
    ASSERT_EQ(key.size(), 44u);
    EXPECT_EQ(key.substr(0, 2), "35");
    EXPECT_EQ(key.substr(2, 4), "2401");
    EXPECT_EQ(key.substr(6, 14), "00012345678909");
    EXPECT_EQ(key.substr(20, 2), "65");
    EXPECT_EQ(key.substr(22, 3), "001");
    EXPECT_EQ(key.substr(25, 9), "000000123");
    EXPECT_EQ(key.substr(34, 1), "1");
    EXPECT_EQ(key.substr(35, 8), "00000005");
    // codigo below -1: the code 0 without a draw.
    EXPECT_EQ(ComporChaveAcesso(35, day(2024, 1, 1), "11222333000181", 65, 1, 1, 1, -5).substr(35, 8),
              "00000000");
    // A value wider than its part keeps its leftmost digits.
    EXPECT_EQ(ComporChaveAcesso(35, day(2024, 1, 1), "11222333000181", 65, 1234, 1, 1, 7).substr(22, 3),
              "123");
    // An extra digit precedes a 7-digit code.
    EXPECT_EQ(ComporChaveAcesso(35, day(2024, 1, 1), "11222333000181", 65, 1, 1, 1, 1234567, 3).substr(34, 9),
              "131234567");
}

TEST(ChaveAcesso, DrawsACodeForMinusOneAndZero)
{
    for (int codigo : {-1, 0}) {
        const std::string key = ComporChaveAcesso(35, day(2024, 5, 1), "11222333000181", 65, 1, 42, 1, codigo);
        const int code = CodigoNumericoDaChave(key);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, 42);
        EXPECT_TRUE(CodigoNumericoPermitido(code, 42, 8));
        EXPECT_TRUE(ChaveAcessoValida(key));
    }
}

TEST(ChaveAcesso, EverySingleDigitChangeIsDetected)
{
    // Composed keys of several shapes plus the vectors; the only changes the
    // check digit cannot see are those between remainders 0 and 1, which both
    // give the digit 0: those are asserted separately.
    std::vector<std::string> keys;
    for (const auto &v : kVectors)
        keys.emplace_back(v.key);
    std::mt19937 rng(1234);
    for (int i = 0; i < 40; ++i) {
        const int nNF = static_cast<int>(rng() % 999999999);
        const bool cnpj = i % 2 == 1;
        // Issuers with a CPF use the series 910 to 969 (and no SCAN emission,
        // where position 30 marks the CPF).
        const int serie = static_cast<int>(cnpj ? rng() % 900 : 910 + rng() % 60);
        keys.push_back(ComporChaveAcesso(35, day(2020 + i % 6, 1 + i % 12, 1),
                                         cnpj ? "11222333000181" : "12345678909", cnpj ? 55 : 65,
                                         serie, nNF, cnpj || i % 9 != 2 ? 1 + i % 9 : 4, 0));
    }
    int blindSpots = 0;
    for (const auto &key : keys) {
        ASSERT_TRUE(ChaveAcessoValida(key)) << key;
        const int r = remainderOf(key.substr(0, 43));
        for (std::size_t pos = 0; pos < 44; ++pos) {
            for (char d = '0'; d <= '9'; ++d) {
                if (d == key[pos])
                    continue;
                std::string changed = key;
                changed[pos] = d;
                const bool blind = pos < 43 && r < 2 && remainderOf(changed.substr(0, 43)) < 2;
                int dv = -1;
                CalcularDVChave(changed.substr(0, 43), dv);
                if (blind) {
                    ++blindSpots;
                    EXPECT_EQ(dv, changed[43] - '0');
                } else {
                    EXPECT_FALSE(ChaveAcessoValida(changed)) << key << " pos " << pos + 1 << " -> " << d;
                }
            }
        }
    }
    EXPECT_GT(blindSpots, 0); // the check-digit-0 vector has them
}

TEST(ChaveAcesso, RejectsMalformedKeys)
{
    const std::string good = kVectors[1].key;
    EXPECT_FALSE(ChaveAcessoValida(good.substr(0, 43)));
    EXPECT_FALSE(ChaveAcessoValida(good + "1"));
    EXPECT_FALSE(ChaveAcessoValida(""));
    EXPECT_TRUE(ChaveAcessoValida("NFe" + good));
    EXPECT_TRUE(ChaveAcessoValida(AgruparChaveAcesso(good)));
    // Valid check digit but month 13, unknown state, bad CNPJ.
    auto withDv = [](std::string base) {
        int dv = 0;
        CalcularDVChave(base, dv);
        return base + char('0' + dv);
    };
    EXPECT_FALSE(ChaveAcessoValida(withDv("411813" + good.substr(6, 37))));
    EXPECT_FALSE(ChaveAcessoValida(withDv("99" + good.substr(2, 41))));
    EXPECT_FALSE(ChaveAcessoValida(withDv(good.substr(0, 6) + "78393592000147" + good.substr(20, 23))));
    int dv = 7;
    EXPECT_FALSE(CalcularDVChave("123", dv));
    EXPECT_EQ(dv, 0);
    EXPECT_FALSE(CalcularDVChave(good, dv)); // 44 digits: computed from the first 43, but false
    EXPECT_EQ(dv, 7);
}

TEST(ChaveAcesso, PartsOfAKey)
{
    const std::string k55 = kVectors[1].key;
    EXPECT_EQ(ModeloDaChave(k55), "55");
    EXPECT_EQ(SerieDaChave(k55), 890);
    EXPECT_EQ(TipoEmissaoDaChave(k55), 1);
    EXPECT_EQ(CodigoNumericoDaChave(k55), 2819069);
    EXPECT_EQ(DigitoDaChave(k55), 7);
    EXPECT_EQ(CodigoNumericoDaChave("NFe" + k55), 2819069); // the Id attribute's form
    EXPECT_EQ(ModeloDaChave("NFe" + k55), "55");

    // Series 920 of model 55: CPF at positions 10-20; series 1: CNPJ at 7-20.
    const std::string cpfKey = ComporChaveAcesso(35, day(2024, 1, 1), "12345678909", 55, 920, 1, 1, 11);
    EXPECT_EQ(EmitenteDaChave(cpfKey), "12345678909");
    EXPECT_TRUE(ChaveAcessoValida(cpfKey));
    EXPECT_EQ(EmitenteDaChave(k55), "78393592000146");

    // Model 59 reads 6 digits from position 38; model 55 reads 8 from 36.
    std::string k59 = "3518011122233300018159000123456001234567890";
    EXPECT_EQ(CodigoNumericoDaChave(k59), std::stoi(k59.substr(37, 6)));
    EXPECT_EQ(SerieDaChave(k59), std::stoi(k59.substr(22, 9)));
    EXPECT_EQ(TipoEmissaoDaChave(k59), 0);
    EXPECT_EQ(CodigoNumericoDaChave("abc"), 0);
    EXPECT_EQ(DigitoDaChave(""), 0);

    EXPECT_EQ(AgruparChaveAcesso(k55), "4118 0678 3935 9200 0146 5589 0000 0006 0410 2819 0697");
}

TEST(CodigoNumerico, ForbiddenCodesAndRedraws)
{
    EXPECT_FALSE(CodigoNumericoPermitido(0, 5, 8));
    EXPECT_FALSE(CodigoNumericoPermitido(12345678, 5, 8));
    EXPECT_FALSE(CodigoNumericoPermitido(1234567, 5, 8));
    EXPECT_FALSE(CodigoNumericoPermitido(123456, 5, 7));
    EXPECT_FALSE(CodigoNumericoPermitido(777, 777, 8));
    EXPECT_FALSE(CodigoNumericoPermitido(1234567, 5, 7));
    EXPECT_TRUE(CodigoNumericoPermitido(87654321, 5, 8));
    EXPECT_FALSE(CodigoNumericoPermitido(87654321, 5, 6)); // no other widths

    // A scripted source: forbidden values and the number itself are redrawn.
    std::deque<std::int64_t> script = {0, 11111111, 4242, 1234567, 31415926};
    std::int64_t seenLimit = 0;
    const int code = SortearCodigoNumerico(4242, 8, [&](std::int64_t limit) {
        seenLimit = limit;
        const auto v = script.front();
        script.pop_front();
        return v;
    });
    EXPECT_EQ(code, 31415926);
    EXPECT_EQ(seenLimit, 99999999); // 0 .. 10^8 - 2
    EXPECT_THROW(SortearCodigoNumerico(1, 6), std::invalid_argument);
}

TEST(CodigoNumerico, ConcurrentDrawsStayInRange)
{
    std::vector<std::thread> threads;
    std::vector<std::set<int>> results(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &results] {
            for (int i = 0; i < 500; ++i)
                results[t].insert(SortearCodigoNumerico(i, 8));
        });
    for (auto &th : threads)
        th.join();
    std::set<int> all;
    for (const auto &r : results) {
        for (int c : r) {
            EXPECT_GT(c, 0);
            EXPECT_LT(c, 99999999);
        }
        all.insert(r.begin(), r.end());
    }
    EXPECT_GT(all.size(), 1990u); // no repeated sequence across threads
}

} // namespace
} // namespace zel::nfe
