/*
 * Declares the tables that describe the checkout itself, by the same scheme as the sale's
 * entities: one macro list per table, one class built from it and one list class for queries. The
 * flags in the lists carry the behaviour: Reference columns say which stored row an object stands
 * for, and Secret columns are masked and encrypted. The classes add no methods or state of their
 * own, so a change to a table is a change to its list. Links between them are plain integer or
 * code columns without the Foreign flag.
 */
#pragma once

#include "common/meta/class_meta.h"
#include "common/nullable/nullable.h"
#include "common/persist/data_object.h"
#include "common/persist/data_object_list.h"

// What the checkout knows about itself and its operators: the active
// configuration row, the point of sale with its issuing branch and devices,
// the operators, the structure's version, the cash accounts and sessions.
namespace zel::entities {

// Ativo is the Reference column, so two objects with the same Ativo stand for the same row,
// whatever their ID. The key is spelled ID here, as in the two session lists, and Id in the
// others; C++ code that uses the field has to follow the spelling of its list.
#define ZEL_CONFIG_FIELDS(F)                        \
    F(NullableInteger, ID, meta::Primary)           \
    F(NullableString, Ativo, meta::Reference)       \
    F(NullableString, PathBancoServer, meta::None)  \
    F(NullableString, IpServer, meta::None)         \
    F(NullableInteger, PontoVendaId, meta::None)

// The certificate and its password, the CSC and the payment-terminal
// password and key are the store's secrets: masked in error texts and
// stored encrypted.
#define ZEL_PONTOVENDA_FIELDS(F)                                   \
    F(NullableInteger, Id, meta::Primary)                          \
    F(NullableString, Codigo, meta::Reference)                     \
    F(NullableString, Descricao, meta::None)                       \
    F(NullableString, ContaCaixaCodigo, meta::None)                \
    F(NullableInteger, ContaCaixaId, meta::None)                   \
    F(NullableString, Serie, meta::None)                           \
    F(NullableString, UltimoNumero, meta::None)                    \
    F(NullableString, FilialRazaoSocial, meta::None)               \
    F(NullableString, FilialNomeFantasia, meta::None)              \
    F(NullableString, FilialInscricaoEstadual, meta::None)         \
    F(NullableString, FilialCnpj, meta::None)                      \
    F(NullableString, FilialRua, meta::None)                       \
    F(NullableString, FilialNumero, meta::None)                    \
    F(NullableString, FilialBairro, meta::None)                    \
    F(NullableString, FilialComplemento, meta::None)               \
    F(NullableString, FilialCidadeNome, meta::None)                \
    F(NullableString, FilialCidadeIbge, meta::None)                \
    F(NullableString, FilialEstado, meta::None)                    \
    F(NullableString, FilialCep, meta::None)                       \
    F(NullableString, FilialTelefone, meta::None)                  \
    F(NullableString, FilialEmail, meta::None)                     \
    F(NullableBytes, FilialCertificadoDigitalPfx, meta::Secret)    \
    F(NullableString, FilialSenhaCertificado, meta::Secret)        \
    F(NullableString, CodigoClienteConsumidor, meta::None)         \
    F(NullableString, TipoDocumentoFinanceiro, meta::None)         \
    F(NullableString, CodigoToken, meta::Secret)                   \
    F(NullableInteger, NumeroToken, meta::None)                    \
    F(NullableString, CondicaoPagamentoCodigo, meta::None)         \
    F(NullableString, TipoRetornoBalanca, meta::None)              \
    F(NullableString, Fiscal, meta::None)                          \
    F(NullableDate, DataIbpt, meta::None)                          \
    F(NullableString, UsaTef, meta::None)                          \
    F(NullableDouble, ValorMaximoSemCpf, meta::None)               \
    F(NullableInteger, FilialCodigoRegimeTributario, meta::None)   \
    F(NullableInteger, FilialAmbienteNFe, meta::None)              \
    F(NullableString, UltimoUsuarioLogado, meta::None)             \
    F(NullableString, UsaAnimacao, meta::None)                     \
    F(NullableInteger, TempoAutoSinc, meta::None)                  \
    F(NullableString, Serie2, meta::None)                          \
    F(NullableString, UltimoNumero2, meta::None)                   \
    F(NullableString, ConfirmaImpressao, meta::None)               \
    F(NullableString, ImpressoraPadrao, meta::None)                \
    F(NullableString, SessaoVisualizaDiferenca, meta::None)        \
    F(NullableBytes, FilialLogoMarca, meta::None)                  \
    F(NullableInteger, BalancaModelo, meta::None)                  \
    F(NullableInteger, BalancaPorta, meta::None)                   \
    F(NullableInteger, BalancaBaudRate, meta::None)                \
    F(NullableInteger, BalancaDataBits, meta::None)                \
    F(NullableInteger, BalancaParity, meta::None)                  \
    F(NullableInteger, BalancaStopBits, meta::None)                \
    F(NullableInteger, BalancaHandShaking, meta::None)             \
    F(NullableInteger, TempoAutoSincAlterados, meta::None)         \
    F(NullableString, FilialDadosProcon, meta::None)               \
    F(NullableString, VerificaLimiteCredito, meta::None)           \
    F(NullableString, UltimoNumeroAlterado, meta::None)            \
    F(NullableInteger, OperadoraTef, meta::None)                   \
    F(NullableInteger, UltIdVendaRetaguarda, meta::None)           \
    F(NullableString, ModImpressoraNaoFiscal, meta::None)          \
    F(NullableDate, DataInicioEventoFiscal, meta::None)            \
    F(NullableString, UfVigenciaEventoFiscal, meta::None)          \
    F(NullableInteger, NumViasSangria, meta::None)                 \
    F(NullableInteger, NumViasSuprimento, meta::None)              \
    F(NullableInteger, NumViasSessao, meta::None)                  \
    F(NullableString, TefCaminhoArquivo, meta::None)               \
    F(NullableInteger, TefNumeroVias, meta::None)                  \
    F(NullableString, TefCodigoLojaSitef, meta::None)              \
    F(NullableString, TefEnderecoIpSitef, meta::None)              \
    F(NullableString, TefNumeroTerminalSitef, meta::None)          \
    F(NullableInteger, TefMaxCartoes, meta::None)                  \
    F(NullableString, TefConfirmarAntesDaImpressao, meta::None)    \
    F(NullableString, BloqueioSaldoTipo, meta::None)               \
    F(NullableInteger, BloqueioSaldoNumAviso, meta::None)          \
    F(NullableInteger, BloqueioSaldoQtdAviso, meta::None)          \
    F(NullableDouble, BloqueioSaldoValorMax, meta::None)           \
    F(NullableString, SenhaPosControle, meta::Secret)              \
    F(NullableString, UsuarioPosControle, meta::Secret)            \
    F(NullableString, IdProdutoPosControle, meta::None)            \
    F(NullableString, PkPosControle, meta::Secret)                 \
    F(NullableString, BloqueioCargaCompleta, meta::None)           \
    F(NullableDate, DataCargaCompleta, meta::None)                 \
    F(NullableInteger, UltIdSessaoRetaguarda, meta::None)

// SENHA holds the password's digest, which the login compares in SQL: it
// is not encrypted (a fresh nonce per write would defeat the lookup).
#define ZEL_USUARIO_FIELDS(F)                                  \
    F(NullableInteger, Id, meta::Primary)                      \
    F(NullableInteger, Codigo, meta::Reference)                \
    F(NullableString, Nome, meta::None)                        \
    F(NullableString, Senha, meta::None)                       \
    F(NullableString, Supervisor, meta::None)                  \
    F(NullableDouble, PercentualDescontoMovimento, meta::None) \
    F(NullableDouble, PercentualDescontoItem, meta::None)

// No column has the Reference role, so nothing but Id tells two rows apart: the same Versao
// recorded twice is two rows. Date and time are separate columns, so ordering the rows in time
// takes both.
#define ZEL_VERSAO_FIELDS(F)              \
    F(NullableInteger, Id, meta::Primary) \
    F(NullableDate, Data, meta::None)     \
    F(NullableTime, Hora, meta::None)     \
    F(NullableString, Versao, meta::None)

// Matched by Codigo, a text, so "1" and "01" are two accounts. TPontoVenda has a column for a cash
// account's code and another for its id, and these must be kept in step when either changes.
#define ZEL_CONTACAIXA_FIELDS(F)                          \
    F(NullableInteger, Id, meta::Primary)                 \
    F(NullableString, Codigo, meta::Reference)            \
    F(NullableString, Descricao, meta::None)              \
    F(NullableString, ControlaSessao, meta::None)         \
    F(NullableInteger, UsuarioAberturaCodigo, meta::None) \
    F(NullableString, UsuarioExclusivoSessao, meta::None)

// ID is both key and Reference, so it must already be set when a session is posted by reference;
// the match is on ID and cash account together. Opening and closing are separate nullable moments,
// so a session without a closing has null there and not a zero date.
#define ZEL_SESSAOCAIXA_FIELDS(F)                          \
    F(NullableInteger, ID, meta::Primary | meta::Reference) \
    F(NullableInteger, LancamentoIdAbertura, meta::None)   \
    F(NullableDateTime, SessaoAbertura, meta::None)        \
    F(NullableDateTime, SessaoFechamento, meta::None)      \
    F(NullableString, Status, meta::None)                  \
    F(NullableInteger, ContaCaixaId, meta::Reference)      \
    F(NullableInteger, UsuarioSessaoId, meta::None)        \
    F(NullableString, Integrado, meta::None)

// Holds one row per session and payment form: session 5 with forms 1 and 3 has the rows (5, 1) and
// (5, 3), and posting (5, 1) again meets the first. ID takes no part in the match. All four
// amounts are stored columns, and nothing in this declaration derives ValorDiferenca from the
// others.
#define ZEL_SESSAOCAIXAFECHAMENTO_FIELDS(F)                \
    F(NullableInteger, ID, meta::Primary)                  \
    F(NullableInteger, SessaoCaixaId, meta::Reference)     \
    F(NullableInteger, FormaPagamentoId, meta::Reference)  \
    F(NullableDouble, ValorMovimentado, meta::None)        \
    F(NullableDouble, ValorFechamento, meta::None)         \
    F(NullableDouble, ValorAbertura, meta::None)           \
    F(NullableDouble, ValorDiferenca, meta::None)

// PontoVendaId is a bare number, so the point of sale it refers to is a separate object that has
// to be loaded on its own.
class TConfig : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TConfig, ZEL_CONFIG_FIELDS, .table = "CONFIG")

public:
    using TDataObject::TDataObject;
};

// Matched by Codigo, so the branch data, the numbering and the device settings can all change and
// still belong to the same row. A new column with a credential needs meta::Secret in the list,
// since masking and encryption follow from that flag. Such a column cannot also serve as Reference
// or in a WHERE condition: encryption with a fresh nonce gives a different stored value at each
// write, so equal values no longer compare equal.
class TPontoVenda : public persist::TDataObject {
    // Document numbers, postal code and the last invoice numbers are strings, which keeps leading
    // zeros: "01001000" would come back from an integer as 1001000. Code that counts UltimoNumero
    // or UltimoNumero2 up has to convert it and restore the width. Each of the two belongs to its
    // own series, Serie and Serie2.
    ZEL_DECLARE_FIELDS(TPontoVenda, ZEL_PONTOVENDA_FIELDS, .table = "PONTOVENDA")

public:
    using TDataObject::TDataObject;
};

// Matched by Codigo, so operator 12 stays the same row after a change of name or password.
class TUsuario : public persist::TDataObject {
    // Both percentages are nullable. Read through Value::asDouble, a null comes out as 0, so code
    // that treats "not set" and "zero" differently has to test for null first.
    ZEL_DECLARE_FIELDS(TUsuario, ZEL_USUARIO_FIELDS, .table = "USUARIO")

public:
    using TDataObject::TDataObject;
};

// Since no column is a Reference, this class has to be posted with the reference mode off, as
// TMovimento is.
class TVersao : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TVersao, ZEL_VERSAO_FIELDS, .table = "VERSAO")

public:
    using TDataObject::TDataObject;
};

// Codigo identifies the account when it is posted, while sessions point to it by the number in
// ContaCaixaId.
class TContaCaixa : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TContaCaixa, ZEL_CONTACAIXA_FIELDS, .table = "CONTACAIXA")

public:
    using TDataObject::TDataObject;
};

// Sales and payment entries carry this ID in their SessaoCaixaId, so changing the ID of a stored
// session would cut them off from it.
class TSessaoCaixa : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TSessaoCaixa, ZEL_SESSAOCAIXA_FIELDS, .table = "SESSAOCAIXA")

public:
    using TDataObject::TDataObject;
};

// The closing rows are objects of their own: TSessaoCaixa is no list and has no Detail field, so
// posting a session does not post them.
class TSessaoCaixaFechamento : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TSessaoCaixaFechamento, ZEL_SESSAOCAIXAFECHAMENTO_FIELDS, .table = "SESSAOCAIXAFECHAMENTO")

public:
    using TDataObject::TDataObject;
};

// Query lists.
class TPesConfig : public persist::TDataObjectList<TConfig> {
public:
    using TDataObjectList::TDataObjectList;
};

class TPesPontoVenda : public persist::TDataObjectList<TPontoVenda> {
public:
    using TDataObjectList::TDataObjectList;
};

class TPesUsuario : public persist::TDataObjectList<TUsuario> {
public:
    using TDataObjectList::TDataObjectList;
};

// The table has no Reference column, so the list may hold several rows with the same version text.
class TPesVersao : public persist::TDataObjectList<TVersao> {
public:
    using TDataObjectList::TDataObjectList;
};

class TPesContaCaixa : public persist::TDataObjectList<TContaCaixa> {
public:
    using TDataObjectList::TDataObjectList;
};

// Sessions of different cash accounts share the table; ContaCaixaId in each element tells which
// account it belongs to.
class TPesSessaoCaixa : public persist::TDataObjectList<TSessaoCaixa> {
public:
    using TDataObjectList::TDataObjectList;
};

// A closed session appears here as several elements, one for each payment form recorded, so totals
// for a session are sums over the elements with its SessaoCaixaId.
class TPesSessaoCaixaFechamento : public persist::TDataObjectList<TSessaoCaixaFechamento> {
public:
    using TDataObjectList::TDataObjectList;
};

} // namespace zel::entities
