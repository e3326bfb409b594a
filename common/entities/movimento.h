/*
 * Declares the columns of four tables once each, as macro lists, and builds an entity class from
 * every list. A list calls the macro F it is given once per column, with the nullable type, the
 * name and the role flags, and the class passes the list and its table name to the field-declaring
 * macro. Sale and items travel together, since TMovimento is itself the list of its items;
 * TLancamento and TNFe point to the sale by MovimentoId only. A new entity class must also be
 * added to EntityTypes, or ForEachEntity passes over it.
 */
#pragma once

#include "common/meta/class_meta.h"
#include "common/nullable/nullable.h"
#include "common/persist/data_object.h"
#include "common/persist/data_object_list.h"

// The sale: its header, item lines, payment and instalment entries (which
// also record the cash-session operations) and the invoice service's
// answer for its NFC-e. Columns in the tables' order.
namespace zel::entities {

// One line of a sale, matched by (SEQUENCIAL, MOVIMENTOID, PRODUTOID) when
// posted as an item of its sale.
#define ZEL_MOVIMENTOITEM_FIELDS(F)                                  \
    F(NullableInteger, Id, meta::Primary)                            \
    F(NullableInteger, Sequencial, meta::Reference)                  \
    F(NullableInteger, MovimentoId, meta::Foreign | meta::Reference) \
    F(NullableInteger, ProdutoId, meta::Reference)                   \
    F(NullableString, ProdutoCodigo, meta::None)                     \
    F(NullableDouble, Quantidade, meta::None)                        \
    F(NullableDouble, PrecoUnitario, meta::None)                     \
    F(NullableDouble, PrecoTotal, meta::None)                        \
    F(NullableDouble, DescontoItem, meta::None)                      \
    F(NullableDouble, PercentualDesconto, meta::None)                \
    F(NullableString, NaturezaCodigo, meta::None)                    \
    F(NullableDouble, ValorDesconto, meta::None)                     \
    F(NullableDouble, BaseCalculoIcms, meta::None)                   \
    F(NullableDouble, AliquotaIcms, meta::None)                      \
    F(NullableDouble, ValorIcms, meta::None)                         \
    F(NullableDouble, BaseCalculoPis, meta::None)                    \
    F(NullableDouble, AliquotaPis, meta::None)                       \
    F(NullableDouble, ValorPis, meta::None)                          \
    F(NullableDouble, BaseCalculoCofins, meta::None)                 \
    F(NullableDouble, AliquotaCofins, meta::None)                    \
    F(NullableDouble, ValorCofins, meta::None)                       \
    F(NullableString, Status, meta::None)                            \
    F(NullableDouble, CustoUnitario, meta::None)                     \
    F(NullableInteger, PromocaoCodigo, meta::None)                   \
    F(NullableDouble, RateioDespesa, meta::None)                     \
    F(NullableTime, HoraInsercao, meta::None)

// The sale header; its item list (inherited `Items`) holds its detail
// rows, posted after it with MOVIMENTOID set from its ID.
#define ZEL_MOVIMENTO_FIELDS(F)                               \
    F(NullableInteger, Id, meta::Primary)                     \
    F(NullableDate, DataEmissao, meta::None)                  \
    F(NullableString, Serie, meta::None)                      \
    F(NullableString, Numero, meta::None)                     \
    F(NullableString, VendedorCodigo, meta::None)             \
    F(NullableString, ClienteCodigo, meta::None)              \
    F(NullableString, CondicaoPagamentoCodigo, meta::None)    \
    F(NullableString, CpfClienteMovimento, meta::None)        \
    F(NullableString, NaturezaCodigo, meta::None)             \
    F(NullableString, PontoVendaCodigo, meta::None)           \
    F(NullableDouble, Desconto, meta::None)                   \
    F(NullableDouble, PercentualDesconto, meta::None)         \
    F(NullableDouble, ValorBruto, meta::None)                 \
    F(NullableDouble, ValorLiquido, meta::None)               \
    F(NullableString, Status, meta::None)                     \
    F(NullableInteger, ClienteId, meta::None)                 \
    F(NullableInteger, CondicaoPagamentoId, meta::None)       \
    F(NullableInteger, PontoVendaId, meta::None)              \
    F(NullableInteger, SessaoCaixaId, meta::None)             \
    F(NullableString, Integrado, meta::None)                  \
    F(NullableInteger, UsuarioId, meta::None)                 \
    F(NullableDouble, Despesa, meta::None)                    \
    F(NullableTime, HoraInsercao, meta::None)                 \
    F(NullableInteger, TabelaPrecoCodigo, meta::None)         \
    F(NullableString, CanceladoRetaguarda, meta::None)        \
    F(NullableDateTime, DataHoraAbertura, meta::None)

// A payment or instalment entry of a sale, or a cash-session operation.
#define ZEL_LANCAMENTO_FIELDS(F)                                          \
    F(NullableInteger, Id, meta::Primary)                                 \
    F(NullableInteger, Sequencial, meta::Reference)                       \
    F(NullableString, NumeroLancamento, meta::None)                       \
    F(NullableInteger, MovimentoId, meta::Foreign | meta::Reference)      \
    F(NullableInteger, ClienteId, meta::None)                             \
    F(NullableDate, DataEmissao, meta::None)                              \
    F(NullableDate, DataBaixa, meta::None)                                \
    F(NullableDate, DataVencimento, meta::None)                           \
    F(NullableDouble, ValorOriginal, meta::None)                          \
    F(NullableDouble, ValorBaixado, meta::None)                           \
    F(NullableDouble, ValorLancamento, meta::None)                        \
    F(NullableString, Status, meta::None)                                 \
    F(NullableInteger, Parcela, meta::None)                               \
    F(NullableInteger, NumeroParcelas, meta::None)                        \
    F(NullableInteger, ContaCaixaId, meta::None)                          \
    F(NullableString, NumeroAutorizacao, meta::None)                      \
    F(NullableString, NumeroNSU, meta::None)                              \
    F(NullableInteger, FormaPagamentoId, meta::Foreign | meta::Reference) \
    F(NullableInteger, SessaoCaixaId, meta::Foreign | meta::Reference)    \
    F(NullableString, SessaoCaixaOperacao, meta::None)                    \
    F(NullableString, CodigoBanco, meta::None)                            \
    F(NullableString, CodigoAgencia, meta::None)                          \
    F(NullableString, ContaCorrente, meta::None)                          \
    F(NullableString, NumeroCheque, meta::None)                           \
    F(NullableDate, DataVencimentoCheque, meta::None)                     \
    F(NullableString, NominalCheque, meta::None)                          \
    F(NullableString, CnpjCpfCheque, meta::None)                          \
    F(NullableString, TelefoneCheque, meta::None)                         \
    F(NullableInteger, NumeroParcelaCartao, meta::None)                   \
    F(NullableInteger, ParcelaCartao, meta::None)                         \
    F(NullableTime, HoraInsercao, meta::None)                             \
    F(NullableString, IdTransacaoPix, meta::None)                         \
    F(NullableString, Historico, meta::None)                              \
    F(NullableString, EndToEndIdPix, meta::None)                          \
    F(NullableInteger, IdBandeiraCartaoSefaz, meta::None)                 \
    F(NullableString, TerminalTef, meta::None)

// The invoice service's answer for one sale: one row per sale, replaced
// by a later answer (UPDATE OR INSERT matching MOVIMENTOID).
#define ZEL_NFE_FIELDS(F)                            \
    F(NullableInteger, Id, meta::Primary)            \
    F(NullableInteger, MovimentoId, meta::Reference) \
    F(NullableString, ChaveAcesso, meta::None)       \
    F(NullableString, NumeroLote, meta::None)        \
    F(NullableString, NumeroRecibo, meta::None)      \
    F(NullableString, CStat, meta::None)             \
    F(NullableString, XMotivo, meta::None)           \
    F(NullableString, Protocolo, meta::None)         \
    F(NullableInteger, StatusNFe, meta::None)        \
    F(NullableString, DigestValue, meta::None)       \
    F(NullableInteger, IdLote, meta::None)           \
    F(NullableInteger, TipoEmissao, meta::None)      \
    F(NullableString, NProtEpec, meta::None)         \
    F(NullableDateTime, DHRectoEpec, meta::None)     \
    F(NullableDateTime, DataAutorizacao, meta::None) \
    F(NullableBytes, XmlNFe, meta::None)

// Its Id takes no part in the match, only the three Reference columns do. Sequencial keeps
// repeated products apart: product 7 sold twice in sale 10 gives (1, 10, 7) and (2, 10, 7), two
// rows, while posting (1, 10, 7) again meets the first one. The class stands before TMovimento
// because that class derives from the list of these items.
class TMovimentoItem : public persist::TDataObject {
    // To add a column, extend the list, not this class. Each line of the list but the last needs
    // its closing backslash, so a column put after HoraInsercao means adding one there. The fields
    // are nullable, so an amount that was not set stays distinct from 0.
    ZEL_DECLARE_FIELDS(TMovimentoItem, ZEL_MOVIMENTOITEM_FIELDS, .table = "MOVIMENTOITEM")

public:
    using TDataObject::TDataObject;
};

using TMovimentoItemList = persist::TDataObjectList<TMovimentoItem>;

/// The sale header. Being the list of its own item lines, it posts its
/// pending items after itself and loads them with it (MOVIMENTOID = its ID).
/// It has no Reference column: it is posted with the reference mode off.
class TMovimento : public TMovimentoItemList {
    // This form of the macro also names the base class, because the header's own columns come on
    // top of what the item list brings. The baseRoles entry gives the inherited Items the Detail
    // role, and the string must match that inherited name. Table has to stay before baseRoles, as
    // C++ wants designated initializers in the order of the members. Id must have its value before
    // the items are posted, since their MOVIMENTOID is taken from it.
    ZEL_DECLARE_DERIVED_FIELDS(TMovimento, TMovimentoItemList, ZEL_MOVIMENTO_FIELDS, .table = "MOVIMENTO",
                               .baseRoles = {{"Items", meta::Detail}})

public:
    using TMovimentoItemList::TMovimentoItemList;
};

// TMovimento has no field that holds these entries, so posting a sale through it covers the item
// lines and not the payments. They are matched by four columns: number, sale, payment form and
// cash session. A sale 10 in session 5 paid in two forms gives, for example, (1, 10, 1, 5) and (2,
// 10, 3, 5).
class TLancamento : public persist::TDataObject {
    // Sale, payment form and session are each Foreign and Reference at once: they link to another
    // row and also identify this one. Removing Reference from one of them would make entries that
    // differ only there count as the same row.
    ZEL_DECLARE_FIELDS(TLancamento, ZEL_LANCAMENTO_FIELDS, .table = "LANCAMENTO")

public:
    using TDataObject::TDataObject;
};

// The sale is the only Reference column, which is what limits a sale to one row: a second answer
// for sale 10 lands on the first one's row even if its access key or protocol differs. A further
// Reference column would let both rows stand.
class TNFe : public persist::TDataObject {
    // XmlNFe is a bytes field, not a string, so the document goes to a binary blob and its bytes
    // are kept as they came. Unlike the item's, this MovimentoId is not marked Foreign.
    ZEL_DECLARE_FIELDS(TNFe, ZEL_NFE_FIELDS, .table = "NFE")

public:
    using TDataObject::TDataObject;
};

// Query lists; NFE is read row by row and through the join lists.
class TPesMovimento : public persist::TDataObjectList<TMovimento> {
public:
    using TDataObjectList::TDataObjectList;
};

// Has the same base as TMovimentoItemList, but is a class of its own where that one is an alias,
// so it can be forward-declared and the two do not convert into each other. It reads item lines
// without a sale header around them; TMovimento is the type to use where the items belong to a
// header being posted.
class TPesMovimentoItem : public persist::TDataObjectList<TMovimentoItem> {
public:
    using TDataObjectList::TDataObjectList;
};

// Payments and cash-session operations share one table, so a query that wants only one kind has to
// say so in its condition.
class TPesLancamento : public persist::TDataObjectList<TLancamento> {
public:
    using TDataObjectList::TDataObjectList;
};

} // namespace zel::entities
