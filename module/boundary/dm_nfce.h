#pragma once

#include "common/db/connection.h"
#include "module/boundary/ferrant_settings.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/pix_componente.h"
#include "module/boundary/tef_componente.h"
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
enum class TEstadoECFSimulado : std::uint8_t {
    tpsLivre,
    tpsVenda,
    tpsSubTotal,
    tpsTotalPagar,
    tpsPagamento,
    tpsRelatorio,
};

/// The library's own connection to the checkout's database: its path comes
/// from SetConnection, the credentials are the database administrator's
/// settings (db::ConnectionParams). Closed at rest; a voucher opens it with
/// its first query and closes it at the end.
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

    // TEF: the component, its state and the voucher list.
    std::mutex mtxTef;
    std::unique_ptr<ITefComponente> ZarTEFD;
    bool StatusTef = false;
    TEstadoECFSimulado EstadoEcfTEF = TEstadoECFSimulado::tpsLivre;
    int IndiceTransacaoTef = -1;
    double ValorSubTotalTef = 0;
    double ValorJaPago = 0;
    /// Each entry is the whole text of one TEF voucher.
    TStringList ViasTef;
    /// Set by the operator to abandon a TEF operation; read while waiting
    /// for the TEF client, without the TEF lock.
    std::atomic<bool> CancelarOperacaoTef{false};
    int vOperadoraTef = 0;
    std::int16_t _TefDialTipoFormaPag = 0;
    std::int16_t _TefDialTipoTransacao = 0;
    std::int16_t _TefDialOperadoraTef = 0;
    std::string _TefDialCNPJEmpresa;
    std::string _TefDialCNPJSoftwareHouse;
    int _TefDialQtdParcelas = 0;

    // PIX: the component with its bank providers.
    std::mutex mtxPix;
    std::unique_ptr<IPixComponente> ZarPixCD;

    /// Where receipts and vouchers print: the [Impressora] Destino setting
    /// (a CUPS queue or "PDF:<folder>"), else the system's default printer.
    std::string DestinoImpressao() const;

    /// The TEF component; raises when none is installed.
    ITefComponente &Tef();
    /// The PIX component; raises when none is installed.
    IPixComponente &Pix();

private:
    void DataModuleCreate();
};

/// The one data module, made (with Ferrant.ini of the host's home folder)
/// at the first call. A failure raises and leaves nothing made, so the next
/// call tries again.
TDMNFCe &DMNFCe();

} // namespace zel::ferrant
