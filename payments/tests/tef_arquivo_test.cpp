// The exchange file: typed values, lines, and the reading of answers.
#include "common/util/datetime.h"
#include "payments/tef/tef_arquivo.h"
#include "payments/tef/tef_erros.h"
#include "payments/tef/tef_resp.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace zel::tef;
using zel::EncodeDate;
using zel::EncodeTime;

TEST(TefValorTest, AmountsAreWrittenInCentsAndReadWithEitherSeparator)
{
    // Zero is written as an empty string and other amounts with at least three digits, so 0.05
    // gives "005". The exact half 0.125, 12.5 cents, goes up to "013" here, unlike in the response
    // totals, which round halves to even.
    struct Caso {
        double valor;
        const char *texto;
    };
    for (const Caso &c : {Caso{0.05, "005"}, Caso{0.0, ""}, Caso{1234.5, "123450"}, Caso{12.34, "1234"},
                          Caso{0.125, "013"}, Caso{50.0, "5000"}})
        EXPECT_EQ(valor::ValorParaTexto(c.valor), c.texto) << c.valor;
    // Text without a separator is taken as cents, so "1234" and "12,34" both read as 12.34. Blanks
    // around the number are ignored.
    for (const char *texto : {"1234", "12,34", "12.34", " 1234 "})
        EXPECT_DOUBLE_EQ(valor::TextoParaValor(texto), 12.34) << texto;
    // Unreadable text gives zero instead of raising, so a caller cannot tell it from a real zero.
    EXPECT_DOUBLE_EQ(valor::TextoParaValor("abc"), 0.0);
    EXPECT_EQ(valor::InteiroParaTexto(0), "");
    EXPECT_EQ(valor::TextoParaInteiro("x1"), 0);
}

TEST(TefValorTest, SixDigitDatesTakeTheCenturyOfTheClocksYear)
{
    // The year 2026 supplies the century 20, which turns the two digits "24" into 2024.
    zel::testing::ManualClock relogio{EncodeDate(2026, 3, 5) + EncodeTime(9, 0, 0)};
    EXPECT_DOUBLE_EQ(valor::TextoParaData("311224", relogio.currentYear()), EncodeDate(2024, 12, 31));
    // Eight digits carry their own year, so the 1999 passed here has no effect.
    EXPECT_DOUBLE_EQ(valor::TextoParaData("31122024", 1999), EncodeDate(2024, 12, 31));
    EXPECT_DOUBLE_EQ(valor::TextoParaData("310224", 2026), 0.0); // no 31 February
    // These ten digits are day, month, hour, minute and second. They hold no year, so the argument
    // supplies it.
    EXPECT_DOUBLE_EQ(valor::TextoParaDataHora("3112235959", 2026),
                     EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 59));
    EXPECT_EQ(valor::DataParaTexto(EncodeDate(2024, 12, 31)), "31122024");
}

TEST(TefValorTest, TotalsRoundHalvesToEven)
{
    TZarTEFDRespostasPendentes lista;
    // Both amounts lie halfway between two cents: 12.5 goes down to the even 12 and 13.5 goes up
    // to the even 14.
    for (double v : {0.125, 0.135}) {
        // Clearing first leaves one response in the list, so each total is a single rounded
        // amount.
        lista.Clear();
        auto r = std::make_unique<TZarTEFDRespTXT>();
        r->ValorTotal = v;
        lista.Add(std::move(r));
        EXPECT_DOUBLE_EQ(lista.TotalPago(), v == 0.125 ? 0.12 : 0.14);
    }
    // The response of 0.135 from the last pass is still in the list and counts as 0.14, hence
    // 10.00 - 0.14 = 9.86.
    lista.SaldoAPagar = 10.0;
    EXPECT_DOUBLE_EQ(lista.SaldoRestante(), 9.86);
}

TEST(TefLinhaTest, SplitsKeyAndValue)
{
    struct Caso {
        const char *linha;
        int id;
        int seq;
        const char *valor;
    };
    // The line is cut at its first equals sign, so "a = b" survives as a value. A key that is not
    // numeric reads as 0-0 but keeps its value, while a line with no equals sign yields nothing.
    for (const Caso &c : {Caso{"001-000 = 123", 1, 0, "123"}, Caso{"029-012 = a = b", 29, 12, "a = b"},
                          Caso{"1002-000 = x", 1002, 0, "x"}, Caso{"002-000 =", 2, 0, ""},
                          Caso{"lixo", 0, 0, ""}, Caso{"abc-def = v", 0, 0, "v"}}) {
        const TZarTEFLinha l{c.linha};
        EXPECT_EQ(l.Identificacao, c.id) << c.linha;
        EXPECT_EQ(l.Sequencia, c.seq) << c.linha;
        EXPECT_EQ(l.Informacao, c.valor) << c.linha;
    }
}

TEST(TefArquivoTest, KeepsFieldsSortedReadsAbsentAsBlankAndNeverSplitsAValue)
{
    TZarTEFArquivo a;
    a.GravaInformacao(999, 999, "0");
    a.GravaInformacao(1, 0, "7");
    // The line break inside the value becomes two blanks. Were it written as it stands, the rest
    // would read back as a separate 999-999 line.
    a.GravaInformacao(12, 0, "123\r\n999-999 = X");
    a.GravaInformacao(3, 0, "");
    EXPECT_EQ(a.Texto(), "001-000 = 7\r\n012-000 = 123  999-999 = X\r\n999-999 = 0\r\n");
    // An absent field reads as one blank, not as an empty string, so presence has to be asked of
    // Existe.
    EXPECT_EQ(a.LeInformacao(40, 0), " ");
    // Writing an empty value over an existing field removes it.
    a.GravaInformacao(1, 0, "");
    EXPECT_FALSE(a.Existe(1, 0));

    zel::testing::TempDir dir{"tef-arq"};
    // Text is UTF-8 in memory and CP1252 on disk, so the file must hold one byte for each accented
    // letter and the reading must convert it back.
    a.GravaInformacao(30, 0, "Operação");
    a.GravarArquivoSeguro(dir / "x.001");
    EXPECT_NE(zel::testing::readFile(dir / "x.001").find("030-000 = Opera\xE7\xE3o\r\n"), std::string::npos); // CP1252
    TZarTEFArquivo b;
    b.LeArquivo(dir / "x.001");
    EXPECT_EQ(b.LeInformacao(30, 0), "Operação");
    EXPECT_THROW(b.LeArquivo(dir / "nada"), EZarTEFArquivo);
}

// Builds a response from raw file text. SetTexto fills only the fields; ConteudoToProperty then
// derives the properties the tests look at, so it has to come second.
TZarTEFDRespTXT ler(const std::string &texto, zel::Clock *relogio = nullptr)
{
    TZarTEFDRespTXT r{relogio};
    r.Conteudo.SetTexto(texto);
    r.ConteudoToProperty();
    return r;
}

TEST(TefRespostaTest, VoucherCopiesComeFromTheLineCount)
{
    const std::string base = "000-000 = CRT\r\n009-000 = 0\r\n028-000 = 3\r\n029-001 = \"  A  \"\r\n"
                             "029-002 = \"B\"\r\n029-003 = C\r\n";
    const TZarTEFDRespTXT seis = ler(base + "029-004 =  \"D\" \r\n029-005 = \"E\"\r\n029-006 = \"F\"\r\n");
    EXPECT_EQ(seis.ImagemComprovante1aVia, (std::vector<std::string>{"  A  ", "B", "C"}));
    EXPECT_EQ(seis.ImagemComprovante2aVia, (std::vector<std::string>{"D", "E", "F"}));
    EXPECT_TRUE(seis.Confirmar);
    // With only the three announced lines, the second copy repeats the first.
    const TZarTEFDRespTXT tres = ler(base);
    EXPECT_EQ(tres.ImagemComprovante2aVia, tres.ImagemComprovante1aVia);
}

TEST(TefRespostaTest, ABrokenAnswerCannotHangTheReadingOrOverflowItsKeys)
{
    // A line count or an instalment count no file can hold (sequences have
    // three digits), and an identifier past what a key multiplies into.
    const auto inicio = std::chrono::steady_clock::now();
    const TZarTEFDRespTXT r = ler("009-000 = 0\r\n011-000 = 11\r\n018-000 = 2000000000\r\n"
                                  "028-000 = 2000000000\r\n029-001 = \"A\"\r\n1468588920-000 = x\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
    // The two billion announced lines are cut to the 999 a three-digit sequence can number, while
    // QtdLinhasComprovante keeps the announced figure. The size is asserted because element 0 is
    // read next.
    ASSERT_EQ(r.ImagemComprovante1aVia.size(), 999u);
    EXPECT_EQ(r.ImagemComprovante1aVia[0], "A");
    EXPECT_EQ(r.QtdLinhasComprovante, 2000000000);
    EXPECT_TRUE(r.Confirmar);
}

TEST(TefRespostaTest, StatusDecidesApprovalAndSuccess)
{
    struct Caso {
        const char *status;
        bool aprovada;
        bool sucesso;
    };
    // Approval accepts zeros and P1 in either case, but only the exact text "0" sets Sucesso.
    for (const Caso &c : {Caso{"0", true, true}, Caso{"00", true, false}, Caso{"P1", true, false},
                          Caso{"p1", true, false}, Caso{"5", false, false}, Caso{"FF", false, false}}) {
        const TZarTEFDRespTXT r = ler(std::string("009-000 = ") + c.status + "\r\n");
        EXPECT_EQ(r.TransacaoAprovada(), c.aprovada) << c.status;
        EXPECT_EQ(r.Sucesso, c.sucesso) << c.status;
    }
}

TEST(TefRespostaTest, ReadsCardDataInstalmentsAndKinds)
{
    zel::testing::ManualClock relogio{EncodeDate(2026, 6, 1)};
    const TZarTEFDRespTXT r =
        ler("010-003 = 01\r\n132-000 = 02\r\n011-000 = 11\r\n017-000 = 0\r\n018-000 = 2\r\n"
            "019-001 = 010726\r\n020-001 = 5000\r\n021-001 = N1\r\n019-002 = 01082026\r\n020-002 = 50,00\r\n"
            "022-000 = 311224\r\n023-000 = 235900\r\n565-010 = xx1112345678901\r\n"
            "715-018 =  123456X4321 \r\n899-001 = s\r\n899-002 = 0\r\n",
            &relogio);
    EXPECT_EQ(r.CodigoBandeiraPadrao, "02"); // the later field wins
    EXPECT_TRUE(r.Credito);
    EXPECT_EQ(r.TipoOperacao, TZarTEFRespTipoOperacao::opParcelado);
    EXPECT_EQ(r.ParceladoPor, TZarTEFRespParceladoPor::parcLoja);
    ASSERT_EQ(r.Parcelas.size(), 2u);
    // 010726 has a two-digit year and takes its century from the clock; the second due date is
    // written with all eight digits.
    EXPECT_DOUBLE_EQ(r.Parcelas[0].Vencimento, EncodeDate(2026, 7, 1));
    // The instalments write the same amount in two ways, "5000" in cents and "50,00" with a
    // separator.
    EXPECT_DOUBLE_EQ(r.Parcelas[1].Valor, 50.0);
    EXPECT_EQ(r.Parcelas[0].NSUParcela, "N1");
    // The date of field 022 and the time of field 023 are joined into one value.
    EXPECT_DOUBLE_EQ(r.DataHoraTransacaoComprovante, EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 0));
    // The first four characters, "xx11", are dropped, which leaves the eleven digits of the
    // document.
    EXPECT_EQ(r.DocumentoPessoa, "12345678901");
    // The value is trimmed first; its first six characters then give the Bin and its last four the
    // final digits.
    EXPECT_EQ(r.Bin, "123456");
    EXPECT_EQ(r.NFCeSAT.UltimosQuatroDigitos, "4321");
    EXPECT_TRUE(r.CNFEnviado);
    EXPECT_EQ(r.IndiceFPG_ECF, "0");
}

} // namespace
