/*
 * Checks the point-of-sale rules that turn nullable settings into scale parameters, voucher copies
 * and permission to sell. The functions get everything they need as arguments, even today's date,
 * so tables of cases cover them without a database or a clock. Many cases sit on the edges: no
 * value, zero, negative, and just at or past a limit.
 */
#include "common/entities/ponto_venda_rules.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace zel;
using namespace zel::entities;

// For nullopt SetValue is never called, which leaves the member as a database NULL would.
NullableInteger integer(std::optional<int> v)
{
    NullableInteger n;
    if (v)
        n.SetValue(*v);
    return n;
}

TEST(PontoVendaRules, ScaleSerialSettingsByPosition)
{
    struct Case {
        std::optional<int> stored;
        std::optional<int> baud;
        std::optional<int> dataBits;
    };
    // Positions count from 1, and the two settings have ranges of different length. Position 4
    // gives 1200 baud and 8 data bits, position 5 still has a baud rate but no data bits, and 13
    // is past the end of both.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {0, std::nullopt, std::nullopt},
        {1, 110, 5},
        {4, 1200, 8},
        {5, 2400, std::nullopt},
        {7, 9600, std::nullopt},
        {12, 57600, std::nullopt},
        {13, std::nullopt, std::nullopt},
        {-1, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "empty");
        EXPECT_EQ(BalancaBaudRate(integer(c.stored)), c.baud);
        EXPECT_EQ(BalancaDataBits(integer(c.stored)), c.dataBits);
    }

    EXPECT_FALSE(BalancaAtiva(integer(std::nullopt)));
    EXPECT_FALSE(BalancaAtiva(integer(-2)));
    EXPECT_TRUE(BalancaAtiva(integer(1)));
    // Without a stored port the answer is port 1.
    EXPECT_EQ(BalancaPorta(integer(std::nullopt)), 1);
    EXPECT_EQ(BalancaPorta(integer(3)), 3);
    EXPECT_EQ(BalancaParametro(integer(3)), 2);
}

TEST(PontoVendaRules, VoucherCopies)
{
    // No value and zero both give one copy, a negative number turns printing off with 0, and a
    // positive number is used as it is.
    const std::pair<std::optional<int>, int> cases[] = {
        {std::nullopt, 1}, {0, 1}, {-1, 0}, {-5, 0}, {1, 1}, {3, 3},
    };
    for (const auto &[stored, copies] : cases)
        EXPECT_EQ(NumeroVias(integer(stored)), copies) << (stored ? std::to_string(*stored) : "empty");
}

TEST(PontoVendaRules, SaleAmountWithoutCpf)
{
    NullableDouble empty;
    NullableDouble limit;
    limit.SetValue(500.0);
    struct Case {
        double amount;
        const NullableDouble *limit;
        bool needsCpf;
    };
    // The limit itself still passes: 500.0 needs no CPF and 500.01 does. Without a stored limit,
    // 10000.0 applies.
    const Case cases[] = {
        {10000.0, &empty, false},
        {10000.01, &empty, true},
        {0.1 + 0.2 + 9999.7, &empty, false},  // a sum of doubles a hair above 10000
        {500.0, &limit, false},
        {500.01, &limit, true},
        {499.99, &limit, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExigeCpf(c.amount, *c.limit), c.needsCpf) << c.amount;
    EXPECT_EQ(ValorMaximoSemCpf(empty), 10000.0);
}

TEST(PontoVendaRules, FullLoadLock)
{
    const TDate hoje{EncodeDate(2026, 12, 17)};
    const TDate ontem{EncodeDate(2026, 12, 16)};
    struct Case {
        const char *bloqueio;
        std::optional<TDate> carga;
        bool permite;
    };
    // When the lock is off the load date does not matter. When it is on, only a load dated today
    // lets the sale through.
    const Case cases[] = {
        {"", std::nullopt, true},
        {"F", std::nullopt, true},
        {"F", ontem, true},
        {"T", std::nullopt, false},
        {"T", ontem, false},
        {"T", hoje, true},
        {"S", hoje, true},   // any value but empty and "F" locks
        {"S", ontem, false},
    };
    for (const Case &c : cases) {
        NullableString bloqueio;
        bloqueio.SetValue(c.bloqueio);
        NullableDate carga;
        if (c.carga)
            carga.SetValue(*c.carga);
        EXPECT_EQ(CargaCompletaPermiteVenda(bloqueio, carga, hoje), c.permite)
            << c.bloqueio << (c.carga ? " dated" : " undated");
    }
    // The load date stamps a day; the time of today does not matter.
    NullableString t;
    t.SetValue("T");
    NullableDate carga;
    carga.SetValue(hoje);
    // A date value counts days, so adding 0.75 means 18:00 of the same day. Both sides have to be
    // compared as whole days.
    EXPECT_TRUE(CargaCompletaPermiteVenda(t, carga, TDate{hoje.value + 0.75}));
}

TEST(PontoVendaRules, VersionLock)
{
    NullableString versao;
    // A database with no recorded version is refused like an outdated one.
    EXPECT_FALSE(VersaoPermiteVenda(versao));
    versao.SetValue("25.06.01");
    EXPECT_TRUE(VersaoPermiteVenda(versao));
    // The previous release's structure, and an older one.
    versao.SetValue("25.05.01");
    EXPECT_FALSE(VersaoPermiteVenda(versao));
    versao.SetValue("25.05.00");
    EXPECT_FALSE(VersaoPermiteVenda(versao));
}

} // namespace
