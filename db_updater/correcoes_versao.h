#pragma once

#include "common/db/checkout_schema.h"

#include <string>
#include <string_view>
#include <vector>

namespace zel::db_updater {

/// The version this updater brings a database to, and that the checkout
/// and the sync agent require before they work.
inline constexpr std::string_view VersaoPrograma = db::kVersaoEstrutura;

/// A data fix that belongs to a version: it runs on every database whose
/// recorded version is not past `versao`.
struct TCorrecaoVersao {
    std::string versao;
    std::string erro;                // the log's line when a statement fails
    std::vector<std::string> comandos;
};

/// The gates in the order they run: "23.04.01" (MOVIMENTO_BI), "25.03.01"
/// (SESSAOCAIXA_BI), "25.05.01" (the CANCELADORETAGUARDA flags). The two
/// triggers are written exactly as the checkout database's script declares
/// them, so a fixed database and a new one hold the same trigger.
const std::vector<TCorrecaoVersao> &CorrecoesVersao();

/// Whether a gate's fix runs for the recorded version `versao`: when none is
/// recorded, or when it is not above the gate (character codes compared).
bool CorrecaoAplicavel(std::string_view versao, std::string_view gate);

/// The statement of the checkout script that creates `trigger`, turned into
/// "CREATE OR ALTER TRIGGER". Throws std::logic_error when the script lacks it.
std::string TriggerDoScript(std::string_view trigger);

} // namespace zel::db_updater
