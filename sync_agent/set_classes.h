#pragma once

#include "common/entities/entities.h"
#include "common/meta/class_meta.h"
#include "common/persist/data_object.h"
#include "common/retorno/ids_conferidos.h"

#include <functional>
#include <memory>
#include <string_view>

// One load answer of the store server read into the checkout's own
// entities: fifteen arrays, one per local table, in the order in which they
// are read, posted and listed.
namespace zel::lumaro {

using namespace zel::entities;

#define ZEL_SETCLASSES_FIELDS(F)                                                       \
    F(meta::ObjectArray<TCondicaoPagamento>, Condicao_de_Pagamento, meta::None)        \
    F(meta::ObjectArray<TCliente>, Clientes, meta::None)                               \
    F(meta::ObjectArray<TTabelaPreco>, Tabela_Preco, meta::None)                       \
    F(meta::ObjectArray<TProduto>, Produtos, meta::None)                               \
    F(meta::ObjectArray<TPromocaoItem>, Promocao, meta::None)                          \
    F(meta::ObjectArray<TFormaPagamento>, Forma_Pagamento, meta::None)                 \
    F(meta::ObjectArray<TPontoVenda>, Ponto_de_Venda, meta::None)                      \
    F(meta::ObjectArray<TRegraPreco>, Regra_de_Preco, meta::None)                      \
    F(meta::ObjectArray<TUsuario>, Usuarios, meta::None)                               \
    F(meta::ObjectArray<TContaCaixa>, Conta_Caixa, meta::None)                         \
    F(meta::ObjectArray<TIbpt>, Ibpt, meta::None)                                      \
    F(meta::ObjectArray<TBanco>, Banco, meta::None)                                    \
    F(meta::ObjectArray<TBandeiraCartao>, Bandeira_Cartao, meta::None)                 \
    F(meta::ObjectArray<TMovimento>, Movimento, meta::None)                            \
    F(meta::ObjectArray<TVersao>, Versao, meta::None)

struct TParteCarga;

/// A load answer. It has no table: posting it writes only the rows of its
/// arrays, each matched on its reference columns. It owns its elements.
class TSetClasses : public persist::TDataObject {
    ZEL_DECLARE_FIELDS(TSetClasses, ZEL_SETCLASSES_FIELDS)

public:
    using TDataObject::TDataObject;

    /// Reads a load answer ({"dados":[{"Produtos":[rows]}, ...]}): names
    /// compared without regard to case, absent datasets left empty, dates
    /// day first. Null when the text is no JSON. With `idCarga`, also the id
    /// a changed-only answer carries beside "dados" ("IDCARGA") when the
    /// store server awaits its confirmation; empty when it has none.
    static std::unique_ptr<TSetClasses> Ler(std::string_view text, std::string *idCarga = nullptr);
    /// Reads one frame of a load sent in parts.
    static TParteCarga LerParte(std::string_view text);

    /// Writes the rows of every array, in declaration order, each matched on
    /// its reference columns, as Post does, but through one prepared
    /// UPDATE OR INSERT per table with bound values; in whatever transaction
    /// the connection holds. Secret columns are stored encrypted.
    /// `aposTabela`, when set, is called with each table's name once its
    /// rows are written.
    void PostRapido(db::Connection &connection,
                    const std::function<void(const std::string &tabela)> &aposTabela = {});

};

/// One frame of a full load sent in parts:
/// {"PARTE":n,"dados":[...]} and, on the last, "FIM":"T" and the ids the
/// back office lacks of those the request asked about
/// (retorno::kMembroVendasFaltantes, kMembroSessoesFaltantes; none from a
/// store server of the previous release, and none read from a text that
/// is not such a list).
struct TParteCarga {
    std::unique_ptr<TSetClasses> carga; // null when the text is no load
    int numero = 0;
    bool fim = false;
    std::vector<retorno::TFaixaIds> vendasFaltantes;
    std::vector<retorno::TFaixaIds> sessoesFaltantes;
};

} // namespace zel::lumaro
