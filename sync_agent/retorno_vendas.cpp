#include "sync_agent/retorno_vendas.h"

#include "common/db/connection.h"
#include "common/expr/text_format.h"
#include "common/log/log.h"

namespace zel::lumaro {

namespace {

bool iguala(const NullableString &flag, const char *value)
{
    return flag.GetHasValue() && expr::SameTextAscii(flag.GetValue(), value);
}

// Marks one row; false (and a log line) when the checkout has no such row.
bool marca(db::Connection &conexao, const char *tabela, const NullableInteger &id)
{
    const std::string nome(tabela);
    if (!id.GetHasValue()) {
        WriteLog("Retorno de integração sem id em " + nome + ": ignorado");
        return false;
    }
    db::ResultSet linha =
        conexao.execute("SELECT ID FROM " + nome + " WHERE ID = ?", db::Params{id.GetValue()});
    if (linha.empty()) {
        WriteLog("Retorno de integração com id " + std::to_string(id.GetValue()) + " desconhecido em " + nome +
                 ": ignorado");
        return false;
    }
    conexao.execute("UPDATE " + nome + " SET INTEGRADO = 'T' WHERE ID = ?", db::Params{id.GetValue()});
    return true;
}

} // namespace

TResultadoRetorno MarcaRetornoVendas(const retorno::TSetClassesRetorno &retorno,
                                     const std::function<db::Connection &()> &conexao)
{
    TResultadoRetorno resultado;
    bool comErro = false;
    bool algumErro = false;

    for (const auto &sessao : retorno.SessaoCaixa) {
        if (!sessao)
            continue;
        if (sessao->Integrado.GetHasValue() && sessao->Integrado.GetValue() != "T")
            continue;
        if (sessao->ErroIntegracao.GetHasValue()) {
            comErro = sessao->ErroIntegracao.GetValue() == "T";
            algumErro = algumErro || comErro;
            if (comErro)
                continue;
        }
        if (marca(conexao(), "SESSAOCAIXA", sessao->Id))
            ++resultado.sessoesMarcadas;
    }

    if (!comErro) {
        for (const auto &venda : retorno.Movimento) {
            if (!venda || venda->Integrado.GetValue() != "T")
                continue;
            if (venda->ErroIntegracao.GetHasValue()) {
                if (!comErro)
                    comErro = venda->ErroIntegracao.GetValue() == "T";
                algumErro = algumErro || venda->ErroIntegracao.GetValue() == "T";
                if (comErro && iguala(venda->VendaJaIntegrada, "F"))
                    continue;
            }
            if (marca(conexao(), "MOVIMENTO", venda->Id))
                ++resultado.vendasMarcadas;
        }
    }
    resultado.comErro = comErro || algumErro;
    return resultado;
}

} // namespace zel::lumaro
