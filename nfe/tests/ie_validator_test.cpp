#include "nfe/base/dfe_checks.h"
#include "nfe/tests/sample_documents.h"
#include "nfe/writer/nfe_w.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::nfe {
namespace {

struct ValidIE {
    const char *uf;
    const char *ie;
    std::size_t checkAt; // index in `ie` of a check digit
};

// One valid number per state and form; every one checked by hand against the
// state's published rule.
const ValidIE kValidas[] = {
    {"AC", "01.004.823/001-12", 16},
    {"AL", "240000048", 8},
    {"AP", "030123459", 8},
    {"AM", "99.999.999-0", 11},
    {"BA", "123456-63", 8},   // 8 digits, modulus 10
    {"BA", "612345-57", 7},   // 8 digits, modulus 11
    {"BA", "1000003-06", 9},  // 9 digits, chosen by the second digit
    {"CE", "06000001-5", 9},
    {"DF", "07.300.001.001-09", 16},
    {"ES", "99999999-0", 9},
    {"GO", "10.987.654-7", 11},
    {"MA", "12000038-5", 9},
    {"MT", "0013000001-9", 11},
    {"MS", "28312360-5", 9},
    {"MG", "062.307.904/0081", 14}, // first check digit, the city-code step
    {"MG", "062.307.904/0081", 15},
    {"PA", "15-999999-5", 10},
    {"PB", "06000001-5", 9},
    {"PR", "123.45678-50", 10},
    {"PR", "123.45678-50", 11},
    {"PE", "0321418-40", 8}, // eFisco
    {"PE", "0321418-40", 9},
    {"PE", "18.1.001.0000004-9", 17}, // the older 14 digits
    {"PI", "01234567-9", 9},
    {"RJ", "99.999.99-3", 10},
    {"RN", "20.040.040-1", 11},
    {"RN", "20.0.040.040-0", 13},
    {"RS", "224/3658792", 10},
    {"RO", "101.62521-3", 10},          // before 2000
    {"RO", "0000000062521-3", 14},      // 14 digits
    {"RR", "24006628-1", 9},
    {"SC", "251.040.852", 10},
    {"SP", "110.042.490.114", 10},      // industrial and commercial
    {"SP", "110.042.490.114", 14},
    {"SP", "P-01100424.3/002", 11},     // rural producer
    {"SE", "27123456-3", 9},
    {"TO", "29010227836", 10},          // 11 digits with the company kind
    {"TO", "290227836", 8},
};

std::string digitsOf(const std::string &ie)
{
    std::string out;
    for (char c : ie)
        if ((c >= '0' && c <= '9') || c == 'P')
            out += c;
    return out;
}

TEST(InscricaoEstadual, EveryStateAcceptsItsNumberMaskedOrNot)
{
    for (const ValidIE &v : kValidas) {
        EXPECT_TRUE(InscricaoEstadualValida(v.ie, v.uf)) << v.uf << " " << v.ie;
        EXPECT_TRUE(InscricaoEstadualValida(digitsOf(v.ie), v.uf)) << v.uf << " " << v.ie;
    }
    // Lower-case state and rural prefix, surrounding spaces.
    EXPECT_TRUE(InscricaoEstadualValida(" p-01100424.3/002 ", "sp"));
}

TEST(InscricaoEstadual, AnyOtherCheckDigitFails)
{
    for (const ValidIE &v : kValidas) {
        const std::string ie = v.ie;
        ASSERT_TRUE(ie[v.checkAt] >= '0' && ie[v.checkAt] <= '9') << v.uf << " " << v.ie;
        for (char c = '0'; c <= '9'; ++c) {
            if (c == ie[v.checkAt])
                continue;
            std::string altered = ie;
            altered[v.checkAt] = c;
            EXPECT_FALSE(InscricaoEstadualValida(altered, v.uf)) << v.uf << " " << altered;
        }
    }
}

TEST(InscricaoEstadual, AlteredBodyDigitFails)
{
    const ValidIE casos[] = {
        {"AC", "01.004.823/001-12", 4}, {"BA", "612345-57", 2},   {"DF", "07.300.001.001-09", 5},
        {"MG", "062.307.904/0081", 1},  {"MT", "0013000001-9", 3}, {"PE", "18.1.001.0000004-9", 0},
        {"RO", "101.62521-3", 5},       {"SP", "110.042.490.114", 9}, {"SP", "P-01100424.3/002", 4},
        {"TO", "29010227836", 5},       {"RR", "24006628-1", 5},   {"AP", "030123459", 5},
    };
    for (const ValidIE &v : casos) {
        std::string altered = v.ie;
        altered[v.checkAt] = altered[v.checkAt] == '9' ? '1' : static_cast<char>(altered[v.checkAt] + 1);
        EXPECT_FALSE(InscricaoEstadualValida(altered, v.uf)) << v.uf << " " << altered;
    }
}

TEST(InscricaoEstadual, WrongLengthFails)
{
    for (const ValidIE &v : kValidas) {
        const std::string digits = digitsOf(v.ie);
        EXPECT_FALSE(InscricaoEstadualValida(digits + "5", v.uf)) << v.uf << " " << digits << "5";
        EXPECT_FALSE(InscricaoEstadualValida("1" + digits, v.uf)) << v.uf << " 1" << digits;
        if (v.uf != std::string("MT")) { // MT drops its leading zeros
            EXPECT_FALSE(InscricaoEstadualValida(digits.substr(1), v.uf)) << v.uf << " " << digits.substr(1);
        }
    }
    // MT takes 9..11 digits, the missing ones being leading zeros.
    EXPECT_TRUE(InscricaoEstadualValida("130000019", "MT"));
    EXPECT_FALSE(InscricaoEstadualValida("30000019", "MT"));
    EXPECT_TRUE(InscricaoEstadualValida("0130000019", "MT"));
    // The rural "P" takes exactly 12 digits and belongs to SP only.
    EXPECT_FALSE(InscricaoEstadualValida("P-01100424.3/00", "SP"));
    EXPECT_FALSE(InscricaoEstadualValida("P-01100424.3/0020", "SP"));
    EXPECT_FALSE(InscricaoEstadualValida("P-01100424.3/002", "RJ"));
}

TEST(InscricaoEstadual, StatePrefixesAndCompanyKinds)
{
    // Numbers whose check digit is right for the arithmetic but whose
    // leading digits are outside the state's series.
    EXPECT_FALSE(InscricaoEstadualValida("250000040", "AL"));  // AL starts 24
    EXPECT_FALSE(InscricaoEstadualValida("13000038-8", "MA")); // MA starts 12
    EXPECT_FALSE(InscricaoEstadualValida("29040227836", "TO")); // kind 04 unknown
    // GO: remainder 1 gives 1 only inside 10103105..10119997.
    EXPECT_TRUE(InscricaoEstadualValida("101031051", "GO"));
    EXPECT_FALSE(InscricaoEstadualValida("101031050", "GO"));
    EXPECT_TRUE(InscricaoEstadualValida("110944020", "GO"));
    EXPECT_TRUE(InscricaoEstadualValida("110944021", "GO"));
}

TEST(InscricaoEstadual, IsentoUnknownStatesAndForeignCharacters)
{
    for (const char *uf : {"SP", "RJ", "TO", "", "XX"}) {
        EXPECT_TRUE(InscricaoEstadualValida("ISENTO", uf)) << uf;
        EXPECT_TRUE(InscricaoEstadualValida("isento", uf)) << uf;
    }
    for (const char *uf : {"", "XX", "EX", "S", "SPX"})
        EXPECT_FALSE(InscricaoEstadualValida("110042490114", uf)) << uf;
    for (const char *ie : {"", "...", "ISENTA", "110042490114x", "110,042,490,114", "P"})
        EXPECT_FALSE(InscricaoEstadualValida(ie, "SP")) << ie;
}

// ---- in the writer, with ValidarInscricoes ----------------------------------------------

bool contem(const std::vector<std::string> &lista, const std::string &trecho)
{
    for (const auto &linha : lista)
        if (linha.find(trecho) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> alertasValidando(TNFe nfe, bool validar)
{
    TNFeW w(nfe);
    w.Opcoes = exemplos::opcoesExemplo();
    w.Opcoes.ValidarInscricoes = validar;
    w.GerarXml();
    return w.Gerador.ListaDeAlertas;
}

TEST(InscricaoEstadual, WriterChecksEachRegistrationForItsState)
{
    TNFe nfe = exemplos::nfeRegimeNormalGruposICMS();
    nfe.Emit.IE = "111.222.333.444";           // SP, wrong check digits
    nfe.Dest.EnderDest.UF = "RJ";
    nfe.Dest.IE = "12.345.678";                // RJ, wrong check digit
    nfe.Transp.Transporta.UF = "SP";
    nfe.Transp.Transporta.IE = "110042490115"; // SP, wrong last digit
    const auto ruins = alertasValidando(nfe, true);
    EXPECT_TRUE(contem(ruins, "ID:C17/IE(Inscrição Estadual) - Conteúdo inválido."));
    EXPECT_TRUE(contem(ruins, "ID:E17/IE(Inscrição Estadual) - Conteúdo inválido."));
    EXPECT_TRUE(contem(ruins, "ID:X07/IE(Inscrição Estadual) - Conteúdo inválido."));
    EXPECT_FALSE(contem(alertasValidando(nfe, false), "/IE("));

    nfe.Emit.IE = "110.042.490.114";
    nfe.Dest.IE = "99.999.99-3";
    nfe.Transp.Transporta.IE = "ISENTO";
    EXPECT_FALSE(contem(alertasValidando(nfe, true), "/IE("));
}

} // namespace
} // namespace zel::nfe
