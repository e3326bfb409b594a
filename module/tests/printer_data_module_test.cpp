// The data module's receipt printer as the module stores it.

#include "module/boundary/dm_nfce.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::printer;

// Constructs the data module from default settings and checks the state its printer component
// holds right after construction, before any printing.
TEST(PrinterDataModule, StoredSettings)
{
    zel::ferrant::TDMNFCe dm{zel::ferrant::TFerrantSettings{}};
    const TZarPosPrinter &p = dm.ZarPosPrinter1;
    EXPECT_EQ(p.Modelo(), ppEscBematech);
    EXPECT_TRUE(p.VerificarImpressora);
    EXPECT_EQ(p.LinhasEntreCupons, 0);
    // Without port control, Imprimir raises on an inactive printer and clears the buffer, so
    // callers must run Ativar first.
    EXPECT_FALSE(p.ControlePorta);
    EXPECT_EQ(p.PaginaDeCodigo, pc850);
    EXPECT_EQ(p.ColunasFonteNormal, 48);
    EXPECT_EQ(p.ConfigQRCode.Tipo(), 2);
    EXPECT_EQ(p.ConfigQRCode.LarguraModulo(), 4);
    EXPECT_EQ(p.ConfigQRCode.ErrorLevel(), 0);
    EXPECT_EQ(p.TipoCorte, ctTotal);
    EXPECT_TRUE(p.TraduzirTags());
    EXPECT_EQ(p.Device.TimeOut, 300);
    EXPECT_FALSE(p.Ativo());
}

} // namespace
