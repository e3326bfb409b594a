/*
 * Describes a sale as three plain record types whose fields are written once, in list macros, and
 * then expanded inside the class bodies. Each list hands a type, a name and a meta attribute to
 * whatever macro is passed as F, so the members and their metadata come from the same line and
 * cannot drift apart. The sale record holds the other two through owning arrays, which a caller
 * fills one entry at a time and then completes through the returned reference. Nothing here
 * computes or checks a value: the totals are ordinary fields that the caller sets.
 */
#pragma once

#include "common/meta/class_meta.h"

#include <cstdint>
#include <memory>
#include <string>

// The sale as the checkout hands it to the invoice service ("EnviaNFCe"):
// the issuing branch with its certificate and CSC, the buyer, the totals, the
// item lines with their taxes and the payments. The JSON keys are the field
// names in this order; dates are dd/mm/yyyy.
namespace zel::sale {

// The order of the entries is the order of the JSON keys, and renaming an entry renames its key
// unless meta::JsonKey supplies another one. A new entry needs a backslash on the line before it,
// and a // comment inside the list would swallow the entries after it, because lines are joined
// before comments are removed. Codes such as CstIcms are strings so that leading zeros survive:
// "00" as a number would become 0.
#define ZEL_TITENSNOTA_FIELDS(F)                  \
    F(std::string, CFOP, meta::None)              \
    F(std::string, ProdutoCodigo, meta::None)     \
    F(std::string, ProdutoNomeFantasia, meta::None) \
    F(std::string, OrigemMercadoria, meta::None)  \
    F(std::string, Cest, meta::None)              \
    F(double, Quantidade, meta::None)             \
    F(double, PrecoUnitario, meta::None)          \
    F(double, ValorDesc, meta::None)              \
    F(double, PrecoTotal, meta::None)             \
    F(std::string, Unidade, meta::None)           \
    F(std::string, CodigoBarras, meta::None)      \
    F(std::string, NaturezaCodigo, meta::None)    \
    F(std::string, TipoNatIcms, meta::None)       \
    F(double, BaseCalculoIcms, meta::None)        \
    F(double, AliquotaIcms, meta::None)           \
    F(std::string, CstIcms, meta::None)           \
    F(double, ValorIcms, meta::None)              \
    F(double, BaseCalculoPis, meta::None)         \
    F(double, AliquotaPis, meta::None)            \
    F(double, ValorPis, meta::None)               \
    F(std::string, CstPis, meta::None)            \
    F(double, BaseCalculoCofins, meta::None)      \
    F(double, AliquotaCofins, meta::None)         \
    F(double, ValorCofins, meta::None)            \
    F(std::string, NCM, meta::None)               \
    F(double, ValorTributoNacional, meta::None)   \
    F(double, ValorTributoImportado, meta::None)  \
    F(double, ValorTributoEstadual, meta::None)   \
    F(double, ValorTributoMunicipal, meta::None)  \
    F(std::string, ChaveIbpt, meta::None)         \
    F(double, ValorRateioDespesa, meta::None)

/// One item line of the sale.
class TItensNota {
    // The class has no access specifier of its own, so callers reach the fields directly thanks to
    // the access that the macro sets up.
    ZEL_DECLARE_FIELDS(TItensNota, ZEL_TITENSNOTA_FIELDS)
};

// NumeroAutorizacao and NumeroNSU are strings, so their digits pass through exactly as given,
// leading zeros included. The Tipo and Bandeira entries are plain integers with no enum behind
// them, so the compiler will not catch a value from the wrong code list.
#define ZEL_TPAGAMENTO_FIELDS(F)                     \
    F(double, ValorBaixado, meta::None)              \
    F(std::int32_t, TipoPrimitivo, meta::None)       \
    F(std::int32_t, TipoTransacaoCartao, meta::None) \
    F(std::int32_t, TipoGpTef, meta::None)           \
    F(std::string, NumeroAutorizacao, meta::None)    \
    F(std::string, NumeroNSU, meta::None)            \
    F(std::int32_t, BandeiraCartao, meta::None)      \
    F(double, ValorOriginal, meta::None)             \
    F(std::string, CnpjAdmCartao, meta::None)        \
    F(std::string, EndToEndIdPix, meta::None)        \
    F(std::int32_t, IdBandeiraCartaoSefaz, meta::None) \
    F(std::string, IntegracaoSmart, meta::None)      \
    F(std::string, TerminalTef, meta::None)

/// One payment entry of the sale.
class TPagamento {
    // Amounts are doubles, so sums over payments can carry binary rounding; 0.1 + 0.2 is not
    // exactly 0.3, for instance. Compare totals with a tolerance or after rounding.
    ZEL_DECLARE_FIELDS(TPagamento, ZEL_TPAGAMENTO_FIELDS)
};

using TItensNotaArray = meta::ObjectArray<TItensNota>;
using TPagamentoArray = meta::ObjectArray<TPagamento>;

// The certificate, its password and FilialCodigoToken carry meta::Secret; keep that mark when
// moving or renaming these entries. FilialCodigoClienteConsumidor and FilialCodClienteConsumidor
// are two separate fields with separate keys, so setting one leaves the other unchanged. Itens and
// Pagamento use aliases that must be declared before the list is expanded in the class. Both are
// meta::ObjectArray, which the JSON writer leaves out when empty, so a sale without payments has
// no Pagamento key rather than an empty list.
#define ZEL_TNOTA_FIELDS(F)                                  \
    F(std::string, FilialRazaoSocial, meta::None)            \
    F(std::string, FilialNomeFantasia, meta::None)           \
    F(std::string, FilialInscricaoEstadual, meta::None)      \
    F(std::string, FilialInscricaoEstadualST, meta::None)    \
    F(std::string, FilialInscricaoMunicipal, meta::None)     \
    F(std::int32_t, FilialCRT, meta::None)                   \
    F(std::string, FilialCnpj, meta::None)                   \
    F(std::string, FilialRua, meta::None)                    \
    F(std::string, FilialNumero, meta::None)                 \
    F(std::string, FilialBairro, meta::None)                 \
    F(std::string, FilialComplemento, meta::None)            \
    F(std::string, FilialCidadeNome, meta::None)             \
    F(std::string, FilialCidadeIbge, meta::None)             \
    F(std::string, FilialEstado, meta::None)                 \
    F(std::string, FilialCep, meta::None)                    \
    F(std::string, FilialTelefone, meta::None)               \
    F(std::string, FilialEmail, meta::None)                  \
    F(std::string, FilialCertificadoDigitalPfx, meta::Secret) \
    F(std::string, FilialSenhaCertificado, meta::Secret)     \
    F(std::string, FilialCodigoClienteConsumidor, meta::None) \
    F(std::string, FilialTipoDocumentoFinanceiro, meta::None) \
    F(std::string, FilialCodigoToken, meta::Secret)          \
    F(std::int32_t, FilialNumeroToken, meta::None)           \
    F(std::string, FilialCNAE, meta::None)                   \
    F(std::string, FilialCodClienteConsumidor, meta::None)   \
    F(std::string, PontoVendaCodigo, meta::None)             \
    F(std::string, FilialSerie, meta::None)                  \
    F(std::int32_t, FilialAmbienteNFe, meta::None)           \
    F(std::string, FilialDadosProcon, meta::None)            \
    F(TDate, FilialDataEventoFiscal, meta::None)             \
    F(std::string, FilialUfEventoFiscal, meta::None)         \
    F(std::string, ClienteCodigo, meta::None)                \
    F(std::string, ClienteRazaoSocial, meta::None)           \
    F(std::string, ClienteCpf, meta::None)                   \
    F(std::string, ClienteRua, meta::None)                   \
    F(std::string, ClienteNumero, meta::None)                \
    F(std::string, ClienteBairro, meta::None)                \
    F(std::string, ClienteComplemento, meta::None)           \
    F(std::string, ClienteCidadeNome, meta::None)            \
    F(std::string, ClienteCidadeIbge, meta::None)            \
    F(std::string, ClienteEstado, meta::None)                \
    F(std::string, ClienteCep, meta::None)                   \
    F(std::string, ClientePais, meta::None)                  \
    F(std::string, ClienteTelefone, meta::None)              \
    F(std::string, ClienteEmail, meta::None)                 \
    F(std::int32_t, Id, meta::None)                          \
    F(TDate, DataEmissao, meta::None)                        \
    F(std::string, Serie, meta::None)                        \
    F(std::string, Numero, meta::None)                       \
    F(std::string, CondicaoPagamentoCodigo, meta::None)      \
    F(bool, EAvista, meta::None)                             \
    F(double, Desconto, meta::None)                          \
    F(double, PercentualDesconto, meta::None)                \
    F(double, ValorBruto, meta::None)                        \
    F(double, ValorLiquido, meta::None)                      \
    F(TItensNotaArray, Itens, meta::None)                    \
    F(TPagamentoArray, Pagamento, meta::None)                \
    F(double, Despesa, meta::None)                           \
    F(std::string, NomeUsuario, meta::None)                  \
    F(std::string, DataHoraAbertura, meta::None)

/// The sale document; it owns its items and payments.
class TNota {
    // The explicit public label after the macro keeps the two methods callable whatever access
    // level the expansion ends with.
    ZEL_DECLARE_FIELDS(TNota, ZEL_TNOTA_FIELDS)

public:
    /// Appends a new item (or payment) and returns it; the note keeps it.
    TItensNota &AddItem() { return *Itens.emplace_back(std::make_unique<TItensNota>()); }
    // Each entry is its own heap object held by a unique_ptr, so a returned reference stays valid
    // while later calls grow the array; it dies with the entry or the note. Entries keep the order
    // of the calls. Adding one does not touch ValorBruto, ValorLiquido or any other total, so the
    // caller must keep them in step.
    TPagamento &AddPagto() { return *Pagamento.emplace_back(std::make_unique<TPagamento>()); }
};

} // namespace zel::sale
