/*
 * Runs TFerrantSettings::Load against temporary folders and checks the struct it returns, section
 * by section. Without a Ferrant.ini the built-in values stand; with one, the keys it names replace
 * them and the others stay as they were. A value that does not fit its key makes Load throw, with
 * the section, key and text in the message. Each load gets a folder of its own, so no test sees
 * another's file.
 */
#include "module/boundary/ferrant_settings.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using zel::ferrant::TFerrantSettings;
using zel::testing::TempDir;
using zel::testing::writeFile;

TEST(FerrantSettings, WithoutAFileTheComponentsKeepTheirDesignValues)
{
    TempDir dir("ferrant-settings");
    // Nothing is written to the folder first, so a missing Ferrant.ini is a normal start and not
    // an error.
    const TFerrantSettings s = TFerrantSettings::Load(dir.path());
    EXPECT_EQ(s.nfe.FormatoAlerta, "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
    EXPECT_EQ(s.nfe.UF, "SP");
    EXPECT_EQ(s.nfe.AguardarConsultaRet, 0);
    EXPECT_EQ(s.nfe.QuebradeLinha, "|");
    EXPECT_EQ(s.danfe.MargemSuperior, 8);
    EXPECT_EQ(s.danfe.MargemInferior, 8);
    EXPECT_EQ(s.danfe.MargemEsquerda, 6);
    EXPECT_DOUBLE_EQ(s.danfe.MargemDireita, 5.1);
    EXPECT_EQ(s.danfe.TamanhoFonteItens, 9);
    EXPECT_EQ(s.impressora.Destino, "");
    EXPECT_EQ(s.impressora.PortaTef, "");
    EXPECT_EQ(s.balanca.Porta, "COM1");
    EXPECT_TRUE(s.tef.MultiplosCartoes);
    EXPECT_EQ(s.tef.NumeroMaximoCartoes, 5);
    EXPECT_EQ(s.tef.EsperaSTS, 7);
    EXPECT_DOUBLE_EQ(s.tef.TrocoMaximo, 1.0);
    EXPECT_EQ(s.tef.VeSPaguePorta, "60906");
    EXPECT_EQ(s.tef.VeSPagueTransacaoCRT, "Cartao Vender");
    EXPECT_EQ(s.pix.CodCategoriaComerciante, 0);
    EXPECT_EQ(s.validador.IgnorarChar, "./-");
}

TEST(FerrantSettings, FileOverridesWhatItNamesAndKeepsTheRest)
{
    TempDir dir("ferrant-settings");
    // The text mixes the forms the reader must accept: CRLF line ends, a comment line, a section
    // and key in another case ([nfe], uf), blanks around the equals sign, and both a decimal comma
    // (4,5) and a point (2.50).
    writeFile(dir / "Ferrant.ini", "; loja 12\r\n[nfe]\r\nuf = PR\r\n[DANFE]\r\nMargemDireita=4,5\r\nSistema=Loja X\r\n"
                                   "[TEF]\r\nMultiplosCartoes=N\r\nTrocoMaximo=2.50\r\nEsperaSTS=\r\n");
    const TFerrantSettings s = TFerrantSettings::Load(dir.path());
    EXPECT_EQ(s.nfe.UF, "PR");
    EXPECT_DOUBLE_EQ(s.danfe.MargemDireita, 4.5);
    EXPECT_EQ(s.danfe.Sistema, "Loja X");
    EXPECT_FALSE(s.tef.MultiplosCartoes);
    EXPECT_DOUBLE_EQ(s.tef.TrocoMaximo, 2.5);
    EXPECT_EQ(s.tef.EsperaSTS, 7);  // empty keeps the default
    EXPECT_EQ(s.danfe.MargemSuperior, 8);
}

TEST(FerrantSettings, AValueThatDoesNotFitItsKeyIsRefusedByName)
{
    struct Case {
        const char *text;
        const char *named;
    };
    // The rows cover text that is no number, a negative count, two decimal points, nan, an unknown
    // yes/no word, values beyond the key's range or integer size, an unknown state, and port
    // mappings with a bad COM number or a device that is no full path.
    const Case cases[] = {
        {"[TEF]\nNumeroMaximoCartoes=cinco\n", "[TEF] NumeroMaximoCartoes=cinco"},
        {"[TEF]\nNumeroMaximoCartoes=-1\n", "[TEF] NumeroMaximoCartoes=-1"},
        {"[TEF]\nTrocoMaximo=1.0.0\n", "[TEF] TrocoMaximo=1.0.0"},
        {"[TEF]\nTrocoMaximo=nan\n", "[TEF] TrocoMaximo=nan"},
        {"[TEF]\nMultiplosCartoes=talvez\n", "[TEF] MultiplosCartoes=talvez"},
        {"[DANFE]\nCasasDecimaisQuantidade=7\n", "[DANFE] CasasDecimaisQuantidade=7"},
        {"[NFe]\nIdCSRT=99999999999\n", "[NFe] IdCSRT=99999999999"},
        {"[NFe]\nUF=XX\n", "[NFe] UF=XX"},
        {"[Portas]\nCOMx=/dev/ttyUSB0\n", "[Portas] COMx=/dev/ttyUSB0"},
        {"[Portas]\nCOM0=/dev/ttyS0\n", "[Portas] COM0=/dev/ttyS0"},
        {"[Portas]\nCOM2=ttyUSB0\n", "[Portas] COM2=ttyUSB0"},
    };
    for (const Case &c : cases) {
        TempDir dir("ferrant-settings");
        writeFile(dir / "Ferrant.ini", c.text);
        try {
            TFerrantSettings::Load(dir.path());
            // Reached only when Load accepted the text. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error &e) {
            // Looks for the file name and the entry inside the message, so the wording around them
            // may change without breaking the test.
            EXPECT_NE(std::string(e.what()).find(std::string("Ferrant.ini: ") + c.named), std::string::npos)
                << e.what();
        }
    }
}

} // namespace
