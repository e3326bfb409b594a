/*
 * Describes the catalogue rows as macro field lists, one per table, and builds from each a row
 * class and, for most of them, a typed query list. A field list calls F once per column with the
 * value type, the member name and a meta flag. The matching class hands that list and its table
 * name to ZEL_DECLARE_FIELDS and inherits the base constructors. The query lists then name one row
 * class, or two when the query joins tables. A column is therefore added or changed in the macro,
 * not in the class body.
 */
#pragma once

#include "common/meta/class_meta.h"
#include "common/nullable/nullable.h"
#include "common/persist/data_object.h"
#include "common/persist/data_object_list.h"

// The catalogue the checkout sells from, loaded by the sync agent: products,
// promotions, quantity price rules, price tables, customers, payment
// conditions and forms, banks, the tax-burden table and the card brands.
namespace zel::entities {

// The list is one logical line: each row but the last needs its closing backslash, and a //
// comment inside would swallow the entries after it. Ativo, UsaRegraPreco, UsaBalanca and UsaKit
// are text columns, so they have to be compared as strings and not tested like a bool.
#define ZEL_PRODUTO_FIELDS(F)                          \
    F(NullableInteger, Id, meta::Primary)              \
    F(NullableString, Codigo, meta::Reference)         \
    F(NullableString, Descricao, meta::None)           \
    F(NullableDouble, Preco, meta::None)               \
    F(NullableDouble, Saldo, meta::None)               \
    F(NullableString, Fabricante, meta::None)          \
    F(NullableString, FabricanteCodigo, meta::None)    \
    F(NullableString, Ncm, meta::None)                 \
    F(NullableString, Cest, meta::None)                \
    F(NullableInteger, TabelaPrecoCodigo, meta::None)  \
    F(NullableDouble, AliquotaIcms, meta::None)        \
    F(NullableDouble, AliquotaPis, meta::None)         \
    F(NullableDouble, AliquotaCofins, meta::None)      \
    F(NullableString, NaturezaCodigo, meta::None)      \
    F(NullableString, CodigoBarras, meta::None)        \
    F(NullableString, Unidade, meta::None)             \
    F(NullableString, CstPisCofins, meta::None)        \
    F(NullableString, CstIcms, meta::None)             \
    F(NullableString, TipoNatIcms, meta::None)         \
    F(NullableString, OrigemMercadoria, meta::None)    \
    F(NullableString, Cfop, meta::None)                \
    F(NullableDouble, CustoUnitario, meta::None)       \
    F(NullableString, Ativo, meta::None)               \
    F(NullableString, CodigoBalanca, meta::None)       \
    F(NullableString, CSOSNIcms, meta::None)           \
    F(NullableString, UsaRegraPreco, meta::None)       \
    F(NullableDouble, PrecoPrazo, meta::None)          \
    F(NullableString, UsaBalanca, meta::None)          \
    F(NullableDouble, ReducaoBaseIcms, meta::None)     \
    F(NullableString, UsaKit, meta::None)              \
    F(NullableString, ReferenciaFab2, meta::None)

// The Reference flag sits on the product code, not on the promotion's own Codigo, and that product
// code is also what the product search joins on. Both dates are nullable, so code that tests the
// period has to handle an empty start or end.
#define ZEL_PROMOCAOITEM_FIELDS(F)                    \
    F(NullableInteger, Id, meta::Primary)             \
    F(NullableInteger, Codigo, meta::None)            \
    F(NullableString, ProdutoCodigo, meta::Reference) \
    F(NullableDouble, Preco, meta::None)              \
    F(NullableDate, DataInicio, meta::None)           \
    F(NullableDate, DataFim, meta::None)

// This is the one list here with two Reference fields: the product code and Sequencial. The
// quantity bounds are doubles, so a range can start or end at a fraction such as 1.5.
#define ZEL_REGRAPRECO_FIELDS(F)                      \
    F(NullableInteger, Id, meta::Primary)             \
    F(NullableString, ProdutoCodigo, meta::Reference) \
    F(NullableInteger, Sequencial, meta::Reference)   \
    F(NullableDouble, QuantidadeInicial, meta::None)  \
    F(NullableDouble, QuantidadeFinal, meta::None)    \
    F(NullableDouble, Preco, meta::None)

// Codigo is an integer here, unlike the text codes of products and customers. The
// TabelaPrecoCodigo columns of both those tables have the same integer type.
#define ZEL_TABELAPRECO_FIELDS(F)                     \
    F(NullableInteger, Id, meta::Primary)             \
    F(NullableInteger, Codigo, meta::Reference)       \
    F(NullableDouble, AcrescimoDesconto, meta::None)  \
    F(NullableString, Ativo, meta::None)

// TabelaPrecoId and TabelaPrecoCodigo are both integers, matching the types of Id and Codigo in
// the price table, so the compiler does not notice if one is used for the other. LimiteCredito is
// text and must be converted before it is compared with an amount. CpfCnpj, Cep and CidadeCodigo
// are text too, which keeps leading zeros.
#define ZEL_CLIENTE_FIELDS(F)                           \
    F(NullableInteger, Id, meta::Primary)               \
    F(NullableString, Codigo, meta::Reference)          \
    F(NullableString, Nome, meta::None)                 \
    F(NullableString, NomeFantasia, meta::None)         \
    F(NullableString, CpfCnpj, meta::None)              \
    F(NullableString, Ie, meta::None)                   \
    F(NullableString, FisJur, meta::None)               \
    F(NullableString, Rua, meta::None)                  \
    F(NullableString, Numero, meta::None)               \
    F(NullableString, Bairro, meta::None)               \
    F(NullableString, Complemento, meta::None)          \
    F(NullableString, Cep, meta::None)                  \
    F(NullableString, Cidade, meta::None)               \
    F(NullableString, CidadeCodigo, meta::None)         \
    F(NullableString, Estado, meta::None)               \
    F(NullableString, Pais, meta::None)                 \
    F(NullableInteger, TabelaPrecoId, meta::None)       \
    F(NullableString, Ativo, meta::None)                \
    F(NullableInteger, TabelaPrecoCodigo, meta::None)   \
    F(NullableString, LimiteCredito, meta::None)        \
    F(NullableString, TipoVencimento, meta::None)       \
    F(NullableInteger, DiaFixoVencimento, meta::None)   \
    F(NullableString, DiaSemanaVencimento, meta::None)

// The key is spelled ID here and in the bank, tax-burden and card-brand lists, but Id in the
// others. The names become C++ identifiers, where case counts, so code written for one spelling
// does not compile against the other.
#define ZEL_CONDICAOPAGAMENTO_FIELDS(F)                  \
    F(NullableInteger, ID, meta::Primary)                \
    F(NullableString, Codigo, meta::Reference)           \
    F(NullableString, Nome, meta::None)                  \
    F(NullableInteger, NumeroParcelas, meta::None)       \
    F(NullableInteger, IntervaloDiasParcela, meta::None) \
    F(NullableString, DiasUteis, meta::None)             \
    F(NullableString, AVista, meta::None)                \
    F(NullableInteger, DiasParcela1, meta::None)         \
    F(NullableInteger, PrecoCondicao, meta::None)

// The PIX API credentials are the store's secrets: masked in error texts
// and stored encrypted. The store's PIX key (`ChavePix`) is what payers
// send money to, not a credential.
#define ZEL_FORMAPAGAMENTO_FIELDS(F)                          \
    F(NullableInteger, Id, meta::Primary)                     \
    F(NullableString, Codigo, meta::Reference)                \
    F(NullableString, Nome, meta::None)                       \
    F(NullableInteger, TipoPrimitivo, meta::None)             \
    F(NullableInteger, TipoTransacaoCartao, meta::None)       \
    F(NullableInteger, TipoGpTef, meta::None)                 \
    F(NullableInteger, BandeiraCartao, meta::None)            \
    F(NullableString, DiasUteis, meta::None)                  \
    F(NullableInteger, DiasVencimento, meta::None)            \
    F(NullableString, SolicitaCartaoCheque, meta::None)       \
    F(NullableString, CnpjAdmCartao, meta::None)              \
    F(NullableString, Ativo, meta::None)                      \
    F(NullableString, UsaIntegracaoPix, meta::None)           \
    F(NullableInteger, BancoIntegracaoPix, meta::None)        \
    F(NullableString, ChaveBasic, meta::Secret)               \
    F(NullableString, ChaveDeveloperKey, meta::Secret)        \
    F(NullableString, ApiClientId, meta::Secret)              \
    F(NullableString, ApiClientSecret, meta::Secret)          \
    F(NullableString, ChavePix, meta::None)                   \
    F(NullableBytes, ApiCertificadoKey, meta::Secret)         \
    F(NullableInteger, AmbientePix, meta::None)               \
    F(NullableBytes, ApiCertificadoPfx, meta::Secret)         \
    F(NullableString, SenhaCertificadoPfx, meta::Secret)      \
    F(NullableBytes, ApiCertificadoCrt, meta::Secret)         \
    F(NullableString, UsaIntegracaoPosControle, meta::None)   \
    F(NullableString, TerminalPosControle, meta::None)

// CodigoBanco is text, so a code such as 001 keeps its zeros; converting it to a number and back
// would lose them.
#define ZEL_BANCO_FIELDS(F)                         \
    F(NullableInteger, ID, meta::Primary)           \
    F(NullableString, CodigoBanco, meta::Reference) \
    F(NullableString, Nome, meta::None)

// DATAIBPT is read with the row but never written by the generated
// statements.
#define ZEL_IBPT_FIELDS(F)                            \
    F(NullableInteger, ID, meta::Primary)             \
    F(NullableString, NCM, meta::Reference)           \
    F(NullableInteger, EX, meta::None)                \
    F(NullableInteger, Tabela, meta::None)            \
    F(NullableDouble, AliquotaNacional, meta::None)   \
    F(NullableDouble, AliquotaImportada, meta::None)  \
    F(NullableDouble, AliquotaEstadual, meta::None)   \
    F(NullableDouble, AliquotaMunicipal, meta::None)  \
    F(NullableString, Chave, meta::None)              \
    F(NullableDate, DataIbpt, meta::Ignore)

// Codigo is text, while the BandeiraCartao field of a payment form is an integer, so the two
// cannot be compared without a conversion.
#define ZEL_BANDEIRACARTAO_FIELDS(F)           \
    F(NullableInteger, ID, meta::Primary)      \
    F(NullableString, Codigo, meta::Reference) \
    F(NullableString, Nome, meta::None)

// The using-declaration brings in the constructors of TDataObject, so the row classes here are
// built with the base's arguments. A constructor added to the base is picked up without a change
// in this class.
class TProduto : public persist::TDataObject {
    // The field list is passed by its bare name; without parentheses the preprocessor leaves it
    // unexpanded until ZEL_DECLARE_FIELDS applies it to an F of its own. The table name is given
    // as a designated initializer, and C++ requires such options in the order their struct
    // declares them.
    ZEL_DECLARE_FIELDS(TProduto, ZEL_PRODUTO_FIELDS, .table = "PRODUTO")

public:
    using TDataObject::TDataObject;
};

class TPromocaoItem : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TPromocaoItem, ZEL_PROMOCAOITEM_FIELDS, .table = "PROMOCAOITEM")

public:
    using TDataObject::TDataObject;
};

// A rule holds only the code of its product, so a query that needs the description or normal price
// beside the rule uses the joined list at the end.
class TRegraPreco : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TRegraPreco, ZEL_REGRAPRECO_FIELDS, .table = "REGRAPRECO")

public:
    using TDataObject::TDataObject;
};

class TTabelaPreco : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TTabelaPreco, ZEL_TABELAPRECO_FIELDS, .table = "TABELAPRECO")

public:
    using TDataObject::TDataObject;
};

class TCliente : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TCliente, ZEL_CLIENTE_FIELDS, .table = "CLIENTE")

public:
    using TDataObject::TDataObject;
};

class TCondicaoPagamento : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TCondicaoPagamento, ZEL_CONDICAOPAGAMENTO_FIELDS, .table = "CONDICAOPAGAMENTO")

public:
    using TDataObject::TDataObject;
};

// Eight fields carry the Secret flag, and three of them are byte columns for certificate material.
// A new credential needs that flag in the field list as well: listed with None, it would be
// handled like an ordinary column such as Nome.
class TFormaPagamento : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TFormaPagamento, ZEL_FORMAPAGAMENTO_FIELDS, .table = "FORMAPAGAMENTO")

public:
    using TDataObject::TDataObject;
};

class TBanco : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TBanco, ZEL_BANCO_FIELDS, .table = "BANCO")

public:
    using TDataObject::TDataObject;
};

// Because DataIbpt is flagged Ignore, changing it on a loaded row and saving the row leaves the
// stored date as it was. The Reference flag is on NCM alone, so code that looks a rate up by NCM
// should also consider EX and Tabela before it takes a row as the match.
class TIbpt : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TIbpt, ZEL_IBPT_FIELDS, .table = "IBPT")

public:
    using TDataObject::TDataObject;
};

// No query list below is declared over this row type; one would follow the same pattern as the
// others.
class TBandeiraCartao : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TBandeiraCartao, ZEL_BANDEIRACARTAO_FIELDS, .table = "BANDEIRACARTAO")

public:
    using TDataObject::TDataObject;
};

// Query lists (REGRAPRECO is read only through its join with PRODUTO).
class TPesProduto : public persist::TDataObjectList<TProduto> {
public:
    using TDataObjectList::TDataObjectList;
};

// Inside the class, TDataObjectList without template arguments means the base named in the class
// head, so the using-declaration needs no row type repeated. Rows in this list are payment forms
// with their credential fields, so take care before printing or copying them whole.
class TPesFormaPagamento : public persist::TDataObjectList<TFormaPagamento> {
public:
    using TDataObjectList::TDataObjectList;
};

class TPesCliente : public persist::TDataObjectList<TCliente> {
public:
    using TDataObjectList::TDataObjectList;
};

class TPesCondicaoPagamento : public persist::TDataObjectList<TCondicaoPagamento> {
public:
    using TDataObjectList::TDataObjectList;
};

class TPesIbpt : public persist::TDataObjectList<TIbpt> {
public:
    using TDataObjectList::TDataObjectList;
};

// Promotion rows alone, without their products. A product that has no promotion does not appear
// here, whereas the LEFT JOIN of the product search keeps it and leaves the promotion columns
// empty.
class TPesPromocaoItem : public persist::TDataObjectList<TPromocaoItem> {
public:
    using TDataObjectList::TDataObjectList;
};

class TPesBanco : public persist::TDataObjectList<TBanco> {
public:
    using TDataObjectList::TDataObjectList;
};

// Price tables alone; products and customers refer to them by value in their own columns, and no
// list here joins them.
class TPesTabelaPreco : public persist::TDataObjectList<TTabelaPreco> {
public:
    using TDataObjectList::TDataObjectList;
};

/// The product search: products, each with its promotion rows (LEFT JOIN
/// PROMOCAOITEM on the product code).
class TPesquisaProduto : public persist::TDataObjectList<TProduto, TPromocaoItem> {
public:
    using TDataObjectList::TDataObjectList;
};

/// Quantity price rules with their product (LEFT JOIN PRODUTO on the code).
class TPesRegraPrecoProduto : public persist::TDataObjectList<TRegraPreco, TProduto> {
public:
    using TDataObjectList::TDataObjectList;
};

} // namespace zel::entities
