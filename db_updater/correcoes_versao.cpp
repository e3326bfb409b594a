/*
 * Supplies the version-bound fixes as ready SQL and decides which of them a database still needs.
 * The trigger fixes are cut out of the checkout schema script when the list is first asked for,
 * while the flag updates are written out here.
 */
#include "db_updater/correcoes_versao.h"

#include "common/db/checkout_schema.h"
#include "common/db/script_runner.h"

#include <stdexcept>

namespace zel::db_updater {

std::string TriggerDoScript(std::string_view trigger)
{
    const std::string inicio = "CREATE TRIGGER " + std::string{trigger};
    for (const auto &comando : db::splitScript(db::checkoutSchemaScript())) {
        const std::size_t pos = comando.text.find(inicio);
        if (pos == std::string::npos)
            continue;
        const std::size_t depois = pos + inicio.size();
        if (depois < comando.text.size() && comando.text[depois] != ' ' && comando.text[depois] != '\n' &&
            comando.text[depois] != '\r')
            continue; // another trigger whose name starts the same way
        // Text before the match is dropped, and the new opening lets the statement replace a
        // trigger that already exists.
        return "CREATE OR ALTER TRIGGER " + comando.text.substr(pos + std::string_view{"CREATE TRIGGER "}.size());
    }
    throw std::logic_error("the checkout database script lacks the trigger " + std::string{trigger});
}

const std::vector<TCorrecaoVersao> &CorrecoesVersao()
{
    // Built once, on the first call; if a trigger is lacking, the exception leaves here and the
    // next call tries again.
    static const std::vector<TCorrecaoVersao> correcoes{
        {"23.04.01", "Erro Alterando a trigger \"MOVIMENTO_BI\"", {TriggerDoScript("MOVIMENTO_BI")}},
        {"25.03.01", "Erro Alterando a trigger \"SESSAOCAIXA_BI\"", {TriggerDoScript("SESSAOCAIXA_BI")}},
        {"25.05.01",
         "Erro alterando Movimentos, campo canceladoretaguarda.",
         {"UPDATE MOVIMENTO M SET M.CANCELADORETAGUARDA = 'T' WHERE SUBSTRING(M.NUMERO FROM 1 FOR 1) <> 'C' AND "
          "M.STATUS = 'C' ",
          "UPDATE MOVIMENTO M SET M.CANCELADORETAGUARDA = 'F' WHERE M.STATUS <> 'C' OR  (SUBSTRING(M.NUMERO FROM 1 "
          "FOR 1) = 'C' AND M.STATUS = 'C') "}},
    };
    return correcoes;
}

bool CorrecaoAplicavel(std::string_view versao, std::string_view gate)
{
    // The gate itself is included: "25.03.01" still runs gates "25.03.01" and "25.05.01" but not
    // "23.04.01". Comparing text works because each part has two digits.
    return versao.empty() || versao <= gate;
}

} // namespace zel::db_updater
