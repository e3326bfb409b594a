#pragma once

#include "common/persist/data_object.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The sales upload between the sync agent and the store server: one record
// set of nine arrays (sessions, closings, sales, items, receivables, cash
// statement lines, invoice data, cost-centre splits, tax rows). The agent
// sends the first seven; the store server completes the back-office keys,
// adds rows, writes every record into its table and sends the whole set back
// with the flags the agent reads. Each record class maps one back-office
// table; Ignore members travel in the JSON only.
namespace zel::retorno {

namespace meta = zel::meta;
using persist::TDataObject;

#define ZEL_RETORNO_SESSAOCAIXA_FIELDS(F)                         \
    F(NullableInteger, CodEmpresa, meta::Reference)                \
    F(NullableInteger, IdSessao, meta::None)                       \
    F(NullableString, CodCaixa, meta::None)                        \
    F(NullableInteger, CodFilial, meta::Reference)                 \
    F(NullableDateTime, DataHoraAbertura, meta::None)              \
    F(NullableDateTime, DataHoraFechamento, meta::None)            \
    F(NullableDouble, SaldoInicial, meta::None)                    \
    F(NullableDouble, SaldoBaixadoRecebido, meta::None)            \
    F(NullableDouble, SaldoBaixadoPago, meta::None)                \
    F(NullableInteger, IdUsuAbertura, meta::None)                  \
    F(NullableInteger, IdUsuFechamento, meta::None)                \
    F(NullableInteger, IdUsuOperador, meta::None)                  \
    F(NullableDouble, SuprimentoFinal, meta::None)                 \
    F(NullableString, Integrado, meta::Ignore)                     \
    F(NullableString, ErroIntegracao, meta::Ignore)                \
    F(NullableDateTime, DataHoraUltimaAtividade, meta::Primary)    \
    F(NullableString, KeyPdv, meta::Reference)                     \
    F(NullableInteger, Id, meta::Ignore)                           \
    F(NullableString, CodPdv, meta::Ignore)                        \
    F(NullableString, CodPontoVenda, meta::None)                   \
    F(NullableInteger, IdTessik, meta::None)                       \
    F(NullableString, IdUsadoPorOutraSessao, meta::Ignore)         \
    F(NullableInteger, UltIdSessaoRetaguarda, meta::Ignore)

/// A cash session (FSESSAOCAIXA); `Id` is the session's id at the checkout.
/// In the reply, `IdUsadoPorOutraSessao` "T" says the back office holds
/// another session under that id (the session was refused), and
/// `UltIdSessaoRetaguarda` is then the point of sale's last id there.
class TRetornoSessaoCaixa : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoSessaoCaixa, ZEL_RETORNO_SESSAOCAIXA_FIELDS, .table = "FSESSAOCAIXA")

public:
    using TDataObject::TDataObject;
};

#define ZEL_RETORNO_SESSAOFECHAMENTO_FIELDS(F)       \
    F(NullableInteger, CodEmpresa, meta::Reference)   \
    F(NullableInteger, IdSessao, meta::Reference)     \
    F(NullableString, CodForma, meta::Reference)      \
    F(NullableDouble, ValorCalculado, meta::None)     \
    F(NullableDouble, ValorInformado, meta::None)     \
    F(NullableDouble, ValorAbertura, meta::None)      \
    F(NullableDouble, Diferenca, meta::None)          \
    F(NullableDouble, Saldo, meta::None)              \
    F(NullableInteger, RetPdv, meta::Primary)         \
    F(NullableInteger, SessaoCaixaId, meta::Ignore)

/// The closing amount of one payment form in a session (FSESSAOCAIXAFECHAMENTO).
class TRetornoSessaoFechamento : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoSessaoFechamento, ZEL_RETORNO_SESSAOFECHAMENTO_FIELDS,
                       .table = "FSESSAOCAIXAFECHAMENTO")

public:
    using TDataObject::TDataObject;
};

#define ZEL_RETORNO_MOV_FIELDS(F)                          \
    F(NullableInteger, IdMov, meta::Reference)              \
    F(NullableString, NumeroMov, meta::None)                \
    F(NullableString, Serie, meta::None)                    \
    F(NullableInteger, CodFilial, meta::None)               \
    F(NullableString, CodLoc, meta::None)                   \
    F(NullableString, CodCfo, meta::None)                   \
    F(NullableString, CodTmv, meta::None)                   \
    F(NullableDate, DataEmissao, meta::None)                \
    F(NullableDate, DataSaida, meta::None)                  \
    F(NullableString, CodCpg, meta::None)                   \
    F(NullableDouble, ValorLiquido, meta::None)             \
    F(NullableDouble, ValorBruto, meta::None)               \
    F(NullableDouble, ValorDesc, meta::None)                \
    F(NullableDouble, PercentualDesc, meta::None)           \
    F(NullableString, CodCaixa, meta::None)                 \
    F(NullableString, Status, meta::None)                   \
    F(NullableString, GerarNfe, meta::None)                 \
    F(NullableInteger, Id, meta::Ignore)                    \
    F(NullableInteger, CodEmpresa, meta::Reference)         \
    F(NullableInteger, IdMovCompos, meta::Primary)          \
    F(NullableString, Integrado, meta::Ignore)              \
    F(NullableString, Tipo, meta::None)                     \
    F(NullableDate, DataMovimento, meta::None)              \
    F(NullableString, FreteCifOuFob, meta::None)            \
    F(NullableString, CodVen1, meta::None)                  \
    F(NullableString, CodNat, meta::None)                   \
    F(NullableDouble, ValorTotalProduto, meta::None)        \
    F(NullableDouble, ValorRecebido, meta::None)            \
    F(NullableString, NfeFinalidaDeEmissao, meta::None)     \
    F(NullableString, ChaveAcesso, meta::None)              \
    F(NullableString, Emitente, meta::None)                 \
    F(NullableString, ModeloDocumento, meta::None)          \
    F(NullableDouble, ValorSemPromocao, meta::None)         \
    F(NullableDouble, TotProdutoSemPromocao, meta::None)    \
    F(NullableInteger, IdTessik, meta::Reference)           \
    F(NullableString, CodPontoVenda, meta::None)            \
    F(NullableString, ErroIntegracao, meta::Ignore)         \
    F(NullableInteger, IdSessao, meta::None)                \
    F(NullableInteger, IndicadorPresenca, meta::None)       \
    F(NullableString, CodUsuario, meta::Ignore)             \
    F(NullableString, CgcConsumidor, meta::None)            \
    F(NullableString, CodCCusto, meta::None)                \
    F(NullableString, TipoPessoaConsumidor, meta::None)     \
    F(NullableString, Fiscal, meta::Ignore)                 \
    F(NullableDouble, PercentualDesp, meta::None)           \
    F(NullableDouble, ValorDesp, meta::None)                \
    F(NullableString, VendaJaIntegrada, meta::Ignore)       \
    F(NullableDateTime, HorarioEmissao, meta::None)         \
    F(NullableString, IdUsadoPorOutraVenda, meta::Ignore)   \
    F(NullableInteger, UltIdVendaRetaguarda, meta::Ignore)  \
    F(NullableString, VendaRecusadaDaCopia, meta::Ignore)

/// A sale document (TMOV); `Id` and `IdTessik` are the sale's id at the checkout.
/// In the reply, `IdUsadoPorOutraVenda` "T" says the back office holds
/// another sale under that id (the sale was refused), and
/// `UltIdVendaRetaguarda` is then the point of sale's last id there.
/// `VendaRecusadaDaCopia` "T": a copy's sale refused for good (its number
/// is another sale's); its agent keeps it, marked refused, and sends it no
/// more.
class TRetornoMov : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoMov, ZEL_RETORNO_MOV_FIELDS, .table = "TMOV")

public:
    using TDataObject::TDataObject;
};

#define ZEL_RETORNO_MOVITENS_FIELDS(F)                  \
    F(NullableInteger, IdMov, meta::Reference)           \
    F(NullableInteger, NSeq, meta::Reference)            \
    F(NullableString, CodPrd, meta::None)                \
    F(NullableDouble, Quantidade, meta::None)            \
    F(NullableDouble, PrecoUnitario, meta::None)         \
    F(NullableDouble, PercentualDesc, meta::None)        \
    F(NullableDouble, ValorDesc, meta::None)             \
    F(NullableDateTime, DataEmissao, meta::None)         \
    F(NullableString, CodNat, meta::None)                \
    F(NullableDouble, ValorTotalItem, meta::None)        \
    F(NullableString, FlagEfeitoSaldo, meta::None)       \
    F(NullableString, Descricao, meta::None)             \
    F(NullableString, Status, meta::None)                \
    F(NullableInteger, MovimentoId, meta::Ignore)        \
    F(NullableInteger, IdGarantia, meta::Primary)        \
    F(NullableInteger, CodEmpresa, meta::Reference)      \
    F(NullableDouble, QuantidadeOriginal, meta::None)    \
    F(NullableDouble, ValorLiquido, meta::None)          \
    F(NullableDouble, CustoUnitario, meta::None)         \
    F(NullableString, CodUnd, meta::None)                \
    F(NullableInteger, IdPromocao, meta::None)           \
    F(NullableDouble, BaseCalculoIcms, meta::Ignore)     \
    F(NullableDouble, AliquotaIcms, meta::Ignore)        \
    F(NullableDouble, ValorIcms, meta::Ignore)           \
    F(NullableDouble, BaseCalculoPis, meta::Ignore)      \
    F(NullableDouble, AliquotaPis, meta::Ignore)         \
    F(NullableDouble, ValorPis, meta::Ignore)            \
    F(NullableDouble, BaseCalculoCofins, meta::Ignore)   \
    F(NullableDouble, AliquotaCofins, meta::Ignore)      \
    F(NullableDouble, ValorCofins, meta::Ignore)         \
    F(NullableString, CstPisCofins, meta::Ignore)        \
    F(NullableString, CodProduto, meta::None)            \
    F(NullableString, CodSit, meta::None)                \
    F(NullableDouble, RateioDesc, meta::None)            \
    F(NullableDouble, RateioDesp, meta::None)            \
    F(NullableString, Cst, meta::None)                   \
    F(NullableDouble, PrecoBase, meta::None)             \
    F(NullableDouble, PrecoTabela, meta::None)           \
    F(NullableDouble, ValorUnitario, meta::None)

/// A sale item (TMOVITENS); its taxes reach the back office as tax rows only.
class TRetornoMovItens : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoMovItens, ZEL_RETORNO_MOVITENS_FIELDS, .table = "TMOVITENS")

public:
    using TDataObject::TDataObject;
};

#define ZEL_RETORNO_RBMOV_FIELDS(F)                       \
    F(NullableInteger, CodEmpresa, meta::Reference)        \
    F(NullableInteger, IdMov, meta::Reference)             \
    F(NullableInteger, NSeqItmMov, meta::Reference)        \
    F(NullableString, CodTrb, meta::Reference)             \
    F(NullableDouble, BaseDeCalculo, meta::None)           \
    F(NullableDouble, Aliquota, meta::None)                \
    F(NullableDouble, Valor, meta::None)                   \
    F(NullableDouble, BaseDeCalculoCalculada, meta::None)  \
    F(NullableInteger, Sequencial, meta::None)             \
    F(NullableString, Editado, meta::None)                 \
    F(NullableInteger, MotDesIcms, meta::Primary)          \
    F(NullableString, SitTributaria, meta::None)

/// One tax of one sale item (TTRBMOV).
class TRetornoRbMov : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoRbMov, ZEL_RETORNO_RBMOV_FIELDS, .table = "TTRBMOV")

public:
    using TDataObject::TDataObject;
};

#define ZEL_RETORNO_LANCAMENTO_FIELDS(F)              \
    F(NullableInteger, IdLan, meta::Reference)         \
    F(NullableInteger, CodFilial, meta::None)          \
    F(NullableString, CodCfo, meta::None)              \
    F(NullableString, CodTdo, meta::None)              \
    F(NullableString, NumeroDocumento, meta::None)     \
    F(NullableInteger, Parcela, meta::None)            \
    F(NullableInteger, IdMov, meta::None)              \
    F(NullableString, PagRec, meta::None)              \
    F(NullableDate, DataVencimento, meta::None)        \
    F(NullableDate, DataEmissao, meta::None)           \
    F(NullableDate, DataBaixa, meta::None)             \
    F(NullableString, CodCaixa, meta::None)            \
    F(NullableDouble, ValorOriginal, meta::None)       \
    F(NullableDouble, ValorBaixado, meta::None)        \
    F(NullableString, StatusLan, meta::None)           \
    F(NullableInteger, NParcela, meta::None)           \
    F(NullableInteger, MovimentoId, meta::Ignore)      \
    F(NullableInteger, Id, meta::Ignore)               \
    F(NullableInteger, CodEmpresa, meta::Reference)    \
    F(NullableInteger, IdConsorcio, meta::Primary)     \
    F(NullableString, Historico, meta::None)           \
    F(NullableString, CCusto, meta::None)              \
    F(NullableString, CodVen, meta::None)

/// A receivable (FLAN).
class TRetornoLancamento : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoLancamento, ZEL_RETORNO_LANCAMENTO_FIELDS, .table = "FLAN")

public:
    using TDataObject::TDataObject;
};

#define ZEL_RETORNO_EXTRATO_FIELDS(F)                     \
    F(NullableInteger, IdExtrato, meta::Reference)         \
    F(NullableString, CodCaixa, meta::None)                \
    F(NullableDate, Data, meta::None)                      \
    F(NullableDouble, Valor, meta::None)                   \
    F(NullableString, Tipo, meta::None)                    \
    F(NullableString, NumeroDocumento, meta::None)         \
    F(NullableInteger, CodFilial, meta::None)              \
    F(NullableString, CodForma, meta::None)                \
    F(NullableString, NumAutoriz, meta::None)              \
    F(NullableInteger, Parcela, meta::None)                \
    F(NullableInteger, NParcela, meta::None)               \
    F(NullableString, NSu_Doc, meta::None)                 \
    F(NullableInteger, MovimentoId, meta::Ignore)          \
    F(NullableInteger, LancamentoId, meta::Ignore)         \
    F(NullableInteger, CodEmpresa, meta::Reference)        \
    F(NullableInteger, IdExtratoRepasse, meta::Primary)    \
    F(NullableString, Compensado, meta::None)              \
    F(NullableDate, DataCompensacao, meta::None)           \
    F(NullableInteger, IdSessao, meta::None)               \
    F(NullableString, Historico, meta::None)               \
    F(NullableString, SessaoCaixaOperacao, meta::Ignore)   \
    F(NullableInteger, Id, meta::Ignore)                   \
    F(NullableInteger, SessaoCaixaId, meta::Ignore)        \
    F(NullableString, KeyPdv, meta::Reference)             \
    F(NullableInteger, ParcelaCartao, meta::Ignore)        \
    F(NullableInteger, NumeroParcelaCartao, meta::Ignore)  \
    F(NullableString, CodigoBanco, meta::None)             \
    F(NullableString, CodigoAgencia, meta::None)           \
    F(NullableString, ContaCorrente, meta::None)           \
    F(NullableString, NumeroCheque, meta::None)            \
    F(NullableDate, DataVencimento, meta::None)            \
    F(NullableString, CnpjCpf, meta::None)                 \
    F(NullableString, TelEmitente, meta::None)             \
    F(NullableString, NomeEmitente, meta::None)            \
    F(NullableString, ECheque, meta::None)                 \
    F(NullableString, CodUsuario, meta::None)              \
    F(NullableInteger, IdExtTransf, meta::None)            \
    F(NullableString, CodCaixaTransf, meta::None)          \
    F(NullableInteger, CodFilialTransf, meta::None)        \
    F(NullableDate, DataDigitacao, meta::None)             \
    F(NullableString, Predatado, meta::None)               \
    F(NullableString, Flag_SessaoCaixa, meta::None)        \
    F(NullableString, CCusto, meta::None)                  \
    F(NullableString, FlagTransferido, meta::None)         \
    F(NullableDate, DataVencimentoCheque, meta::Ignore)    \
    F(NullableString, TipoPessoa, meta::None)              \
    F(NullableString, IdTransacaoPix, meta::None)          \
    F(NullableString, EndToEndLdPix, meta::None)           \
    F(NullableString, EndToEndIdPix, meta::Ignore)         \
    F(NullableInteger, IdBandeiraCartaoSefaz, meta::Ignore) \
    F(NullableString, CodBandeira, meta::None)             \
    F(NullableString, TerminalTef, meta::None)

/// A cash statement line (FEXTRATO): a payment, a session operation or a transfer.
class TRetornoExtrato : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoExtrato, ZEL_RETORNO_EXTRATO_FIELDS, .table = "FEXTRATO")

public:
    using TDataObject::TDataObject;
};

#define ZEL_RETORNO_NFE_FIELDS(F)                      \
    F(NullableInteger, IdMov, meta::Reference)          \
    F(NullableString, ChaveAcesso, meta::None)          \
    F(NullableString, NumeroLote, meta::None)           \
    F(NullableString, CStat, meta::None)                \
    F(NullableString, XMotivo, meta::None)              \
    F(NullableDateTime, DataAutorizacao, meta::None)    \
    F(NullableInteger, StatusNfe, meta::None)           \
    F(NullableString, DigestValue, meta::None)          \
    F(NullableBytes, XmlNfe, meta::None)                \
    F(NullableInteger, IdLote, meta::None)              \
    F(NullableInteger, TipoEmissao, meta::None)         \
    F(NullableString, NProtEpec, meta::None)            \
    F(NullableDateTime, DhRectoEpec, meta::None)        \
    F(NullableString, NumeroRecibo, meta::None)         \
    F(NullableString, NProt, meta::None)                \
    F(NullableString, CodEmpresa, meta::Reference)      \
    F(NullableInteger, MovimentoID, meta::Ignore)       \
    F(NullableString, IdIntegracao, meta::Primary)

/// The NFC-e data of a sale (TNFE). The XML arrives as Base64 text and is
/// written as its bytes; the reply carries it as null.
class TRetornoNfe : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoNfe, ZEL_RETORNO_NFE_FIELDS, .table = "TNFE")

public:
    using TDataObject::TDataObject;
};

#define ZEL_RETORNO_FLANRATCCUSTO_FIELDS(F)          \
    F(NullableString, Origem, meta::Reference)        \
    F(NullableInteger, IdLan, meta::Reference)        \
    F(NullableInteger, CodEmpresa, meta::Reference)   \
    F(NullableInteger, CodFilial, meta::None)         \
    F(NullableString, CCusto, meta::None)             \
    F(NullableDate, Data, meta::None)                 \
    F(NullableDouble, Valor, meta::None)              \
    F(NullableString, Historico, meta::None)          \
    F(NullableString, DC, meta::None)                 \
    F(NullableString, Inativo, meta::None)            \
    F(NullableDate, DataDigitacao, meta::None)        \
    F(NullableString, Efetivado, meta::Primary)

/// A cost-centre split of a receivable ("L") or a statement line ("E")
/// (FLANRATCCUSTO); written as a plain insert.
class TRetornoFlanRatCCusto : public TDataObject {
    ZEL_DECLARE_FIELDS(TRetornoFlanRatCCusto, ZEL_RETORNO_FLANRATCCUSTO_FIELDS, .table = "FLANRATCCUSTO")

public:
    explicit TRetornoFlanRatCCusto(db::Connection *connection = nullptr) : TDataObject(connection)
    {
        UsingReference(false);
    }
};

using TSessaoCaixaArray = meta::ObjectArray<TRetornoSessaoCaixa>;
using TSessaoFechamentoArray = meta::ObjectArray<TRetornoSessaoFechamento>;
using TMovArray = meta::ObjectArray<TRetornoMov>;
using TMovItensArray = meta::ObjectArray<TRetornoMovItens>;
using TLancamentoArray = meta::ObjectArray<TRetornoLancamento>;
using TExtratoArray = meta::ObjectArray<TRetornoExtrato>;
using TNfeArray = meta::ObjectArray<TRetornoNfe>;
using TRatCCustoArray = meta::ObjectArray<TRetornoFlanRatCCusto>;
using TRbMovArray = meta::ObjectArray<TRetornoRbMov>;

#define ZEL_SETCLASSESRETORNO_FIELDS(F)               \
    F(TSessaoCaixaArray, SessaoCaixa, meta::None)      \
    F(TSessaoFechamentoArray, SessaoFechamento, meta::None) \
    F(TMovArray, Movimento, meta::None)                \
    F(TMovItensArray, MovimentoItem, meta::None)       \
    F(TLancamentoArray, Lancamento, meta::None)        \
    F(TExtratoArray, Extrato, meta::None)              \
    F(TNfeArray, Nota, meta::None)                     \
    F(TRatCCustoArray, RatCCusto, meta::None)          \
    F(TRbMovArray, RbMov, meta::None)

/// The whole upload, request and reply; it owns the elements of its arrays.
class TSetClassesRetorno : public TDataObject {
    ZEL_DECLARE_FIELDS(TSetClassesRetorno, ZEL_SETCLASSESRETORNO_FIELDS)

public:
    using TDataObject::TDataObject;

    /// Reads a request ({"dados":[{"SessaoCaixa":[rows]}, ...]}): keys
    /// matched without regard to case, unknown keys ignored, dates as the
    /// checkout writes them (day first). Null when the text cannot be read.
    static std::unique_ptr<TSetClassesRetorno> FromRequest(std::string_view text);

    /// Reads a reply (the sync agent's side): dates month first. Null when
    /// the text cannot be read.
    static std::unique_ptr<TSetClassesRetorno> FromReply(std::string_view text);

    /// The reply: {"dados":{"SessaoCaixa":[...], ...}} compact, empty arrays
    /// left out, dates "MM/DD/YYYY" (plus " hh:nn:ss" when not midnight),
    /// the invoice XML as null, characters outside ASCII escaped; with
    /// `erro`, why the batch was refused, as "erro" beside the arrays, and
    /// the text members `membros` beside them too.
    std::string ToReply(const std::string &erro = {},
                        const std::vector<std::pair<std::string, std::string>> &membros = {}) const;
};

} // namespace zel::retorno
