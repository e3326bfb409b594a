#pragma once

#include "common/db/connection.h"
#include "module/boundary/ferrant_settings.h"
#include "module/boundary/nfce_header.h"
#include "payments/pix/pix_cd.h"
#include "payments/pix/psp_bancos.h"
#include "payments/tef/tef_componente.h"
#include "payments/tef/tef_dm_handlers.h"
#include "module/printer/pos_printer.h"
#include "module/receipts/danfce_fortes.h"
#include "module/scale/zar_bal.h"
#include "nfe/component/zar_nfe.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zel::ferrant {

/// The fiscal-printer state the library reports to the TEF component,
/// which expects a fiscal printer.
using TEstadoECFSimulado = tef::TEstadoECFSimulado;

/// The library's own connection to the checkout's database: its path comes
/// from SetConnection, the credentials are the database administrator's
/// settings (db::ConnectionParams). The first voucher attaches; the
/// attachment is kept for the next ones, and dropped when a voucher fails
/// or the path changes.
class TConexaoModulo {
public:
    void SetDatabase(const std::string &path);
    const db::ConnectionParams &Params() const { return m_params; }
    /// The open connection, attached now when closed. Without a database
    /// path this fails with the driver's error.
    db::Connection &Abrir();
    void Fechar() noexcept;
    bool Aberta() const noexcept { return m_connection.has_value(); }

private:
    db::ConnectionParams m_params;
    std::optional<db::Connection> m_connection;
};

/// The CPF/CNPJ validator: the document type (0 CPF, 1 CNPJ) and the
/// document, with the characters it ignores.
struct TZarValidador {
    int TipoDocto = 0;
    std::string Documento;
    std::string IgnorarChar = "./-";
    [[nodiscard]] bool Validar() const;
};

/// The library's one data module: every component the interface objects
/// drive, for the whole process. Made at the first factory call and never
/// destroyed.
///
/// The checkout calls the library from several threads, so each group of
/// components has its lock. Whoever needs more than one takes them in the
/// order they are declared here (documentos, impressora, balanca, tef,
/// pix); the error slot's lock comes last.
class TDMNFCe {
public:
    explicit TDMNFCe(TFerrantSettings settings);
    TDMNFCe(const TDMNFCe &) = delete;
    TDMNFCe &operator=(const TDMNFCe &) = delete;

    const TFerrantSettings Settings;

    // Documents and the database: ZarNFe with its receipt layout
    // DANFeNFCe, conexao, ZarValidador.
    std::mutex mtxDocumentos;
    nfe::TZarNFe ZarNFe;
    TZarNFeDANFCeFortes DANFeNFCe;
    TConexaoModulo conexao;
    TZarValidador ZarValidador;

    // The receipt printer (ZarPosPrinter1): Bematech, status read before
    // printing, no feed lines between vouchers.
    std::mutex mtxImpressora;
    printer::TZarPosPrinter ZarPosPrinter1;

    // The scale (BALANCA): port "COM1" unless [Balanca] Porta says
    // otherwise, serial numbers mapped by [Portas].
    std::mutex mtxBalanca;
    scale::TZarBAL BALANCA;

    // TEF: the component and, in TefDM, the handlers of its events (the
    // simulated fiscal printer, the request hook, the wait handler), the
    // state the card service keeps and the voucher list ViasTef.
    std::mutex mtxTef;
    std::unique_ptr<tef::TZarTEFD> ZarTEFD;
    tef::TDMNFCeTef TefDM;
    /// Each entry is the whole text of one TEF voucher copy.
    TStringList &ViasTef = TefDM.ViasTef;
    /// The ITef whose callbacks are bound on the component; null for none.
    const void *DonoCallbacksTef = nullptr;

    // PIX: the component with its eight bank providers.
    std::mutex mtxPix;
    std::unique_ptr<pix::TZarPixCD> ZarPixCD;
    std::unique_ptr<pix::TZarPSPBancoDoBrasil> ZarPSPBancoDoBrasilV1;
    std::unique_ptr<pix::TZarPSPBancoDoBrasil> ZarPSPBancoDoBrasilV2;
    std::unique_ptr<pix::TZarPSPSicoob> ZarPSPSicoob1;
    std::unique_ptr<pix::TZarPSPSantander> ZarPSPSantander;
    std::unique_ptr<pix::TZarPSPItau> ZarPSPItau;
    std::unique_ptr<pix::TZarPSPSicredi> ZarPSPSicredi;
    std::unique_ptr<pix::TZarPSPInter> ZarPSPInter;
    std::unique_ptr<pix::TZarPSPBradesco> ZarPSPBradesco;

    /// The Banco do Brasil API version 1 answers: folds the payer of each
    /// received PIX into its "infoPagador" (GET 200 on a "/pix" URL only).
    static void ZarPSPBancoDoBrasilV1QuandoReceberRespostaHttp(const std::string &AURL, const std::string &AMethod,
                                                                int AResultCode, std::string &RespostaHttp);

    /// Where receipts and vouchers print: the [Impressora] Destino setting
    /// (a CUPS queue or "PDF:<folder>"), else the system's default printer.
    std::string DestinoImpressao() const;

    /// The TEF component.
    tef::TZarTEFD &Tef();
    /// The PIX component.
    pix::TZarPixCD &Pix();

private:
    void DataModuleCreate();
    void CriarTef();
    void CriarPix();
};

/// The one data module, made (with Ferrant.ini of the host's home folder)
/// at the first call. A failure raises and leaves nothing made, so the next
/// call tries again.
TDMNFCe &DMNFCe();

} // namespace zel::ferrant
