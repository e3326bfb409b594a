/*
 * Reads and writes the checkout's own settings, kept in the active CONFIG row and in the
 * PONTOVENDA row it names, and holds back a change while unsent sales or sessions would be
 * misplaced by it. The connection test and the save both ask MudancaRecusada first and write
 * nothing when it answers a text. The test has to succeed before the first save, because the save
 * refuses while the active row holds no back office path. The scale settings go through two
 * parallel tables, one of choices and one of columns, joined by position.
 */
#include "sync_agent/config_pdv.h"

#include "common/datamodule/upload_queries.h"
#include "common/db/connection.h"
#include "common/log/log.h"

#include <algorithm>

namespace zel::lumaro {

// The place of a text is what the database holds, so inserting or reordering entries changes the
// meaning of settings already stored; a new choice goes at the end of its list. "9600" sits at
// index 6 and is stored as 7.
const std::array<std::vector<const char *>, 7> kListasBalanca = {{
    {"Nenhuma", "Filizola", "Toledo", "Toledo_2090", "Toledo_2180", "Lider", "Urano", "Magna"},
    {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"},
    {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600"},
    {"5", "6", "7", "8"},
    {"none", "odd", "even", "mark", "space"},
    {"s1", "s1,5", "s2"},
    {"Nenhum", "XON/XOFF", "RTS/CTS", "DTR/DSR"},
}};

// These names are joined into the UPDATE text as they stand, so they have to stay constants of the
// program.
const std::array<const char *, 7> kColunasBalanca = {"BALANCAMODELO",   "BALANCAPORTA",    "BALANCABAUDRATE",
                                                     "BALANCADATABITS", "BALANCAPARITY",   "BALANCASTOPBITS",
                                                     "BALANCAHANDSHAKING"};

namespace {

std::string aparado(const std::string &t)
{
    const auto b = t.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
}

// An empty text passes, since all_of over nothing is true. SalvarConfigPDV relies on that to let a
// number field be left blank.
bool soDigitos(const std::string &t)
{
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Looks for waiting sales and sessions only after finding that something really changes, so saving
// the same settings again is not held up by pending work.
std::string MudancaRecusada(db::Connection &local, const std::string &ip, const std::string &path, int idPontoVenda)
{
    const db::ResultSet config =
        local.execute("SELECT FIRST 1 IPSERVER, PATHBANCOSERVER, PONTOVENDAID FROM CONFIG WHERE ATIVO = 'T' ORDER BY ID");
    if (config.empty())
        return {};
    const auto guardado = [&](const char *coluna) {
        return config.value(coluna).isNull() ? std::string() : aparado(config.value(coluna).asString());
    };
    const int atual = config.value("PONTOVENDAID").isNull() ? 0 : static_cast<int>(config.value("PONTOVENDAID").asInt64());
    // A change needs a value on both sides: filling in a setting for the first time, or passing an
    // empty text, is not one. Both sides are compared trimmed but with letter case: "loja" and "
    // loja " are equal, "Loja" is different.
    const auto muda = [](const std::string &antes, const std::string &depois) {
        return !antes.empty() && !aparado(depois).empty() && antes != aparado(depois);
    };
    const bool mudaPontoVenda = atual > 0 && idPontoVenda > 0 && idPontoVenda != atual;
    const bool mudaLoja = muda(guardado("IPSERVER"), ip) || muda(guardado("PATHBANCOSERVER"), path);
    if (!mudaPontoVenda && !mudaLoja)
        return {};

    std::int64_t vendas = 0;
    std::string codigo;
    if (atual > 0) {
        // The pending sales (MOVIMENTO_IDX1), then their point of sale: by
        // MOVIMENTO_IDX3 it would read every sale the point of sale kept.
        vendas = local
                     .execute(std::string(upload::kPendingCountSql) + " AND M.PONTOVENDAID + 0 = ?", db::Params{atual})
                     .getInt64(std::size_t{0});
        // The code is wanted for the message alone; when the row is missing the refusal still
        // stands, with the name left blank.
        const db::ResultSet pv = local.execute("SELECT CODIGO FROM PONTOVENDA WHERE ID = ?", db::Params{atual});
        if (!pv.empty() && !pv.value("CODIGO").isNull())
            codigo = pv.value("CODIGO").asString();
    }
    // The sessions still to send, as the upload finds them (open ones travel
    // until their closing is in the back office). Set back to the point of
    // sale whose sales alone a session holds (a checkout an agent of the
    // previous release moved with it open), the session is that one's again:
    // the checkout then starts, and the session is closed and sent.
    bool aberta = false, naoEnviada = false;
    // ALGUMA is not NULL when the session has at least one sale, OUTRA when at least one of its
    // sales belongs to another point of sale than the wanted one, or to none.
    for (db::ResultSet s = local.execute(
             "SELECT S.STATUS, (SELECT FIRST 1 1 FROM MOVIMENTO M WHERE M.SESSAOCAIXAID = S.ID) AS ALGUMA,"
             " (SELECT FIRST 1 1 FROM MOVIMENTO M WHERE M.SESSAOCAIXAID = S.ID AND (M.PONTOVENDAID IS NULL OR"
             " M.PONTOVENDAID + 0 <> ?)) AS OUTRA"
             " FROM SESSAOCAIXA S WHERE (S.INTEGRADO = 'F' OR (S.INTEGRADO = 'T' AND S.STATUS = 'A'))",
             db::Params{idPontoVenda});
         !s.eof(); s.next()) {
        // Moving from 3 to 5, a session whose sales are all of 5 is passed over; one holding a
        // sale of 3, or no sale, still blocks. When the store changes too, no session is passed
        // over.
        if (!mudaLoja && !s.value("ALGUMA").isNull() && s.value("OUTRA").isNull())
            continue;
        if (!s.value("STATUS").isNull() && s.value("STATUS").asString() == "A")
            aberta = true;
        else
            naoEnviada = true;
    }
    if (vendas == 0 && !aberta && !naoEnviada)
        return {};
    std::string espera;
    if (vendas > 0)
        espera = std::to_string(vendas) + " venda(s) do ponto de venda " + codigo + " ainda não enviada(s) à retaguarda";
    // An open session takes precedence in the text over a closed one, so at most one of the two is
    // named even when both wait.
    if (aberta)
        espera += std::string(espera.empty() ? "" : " e ") + "uma sessão de caixa aberta";
    else if (naoEnviada)
        espera += std::string(espera.empty() ? "" : " e ") + "uma sessão de caixa fechada ainda não enviada";
    return "O ponto de venda, o servidor e o banco da retaguarda deste PDV não podem mudar agora: há " + espera +
           ", que iriam para os livros de outro ponto de venda ou de outra loja. Feche a sessão de caixa no PDV,"
           " envie as vendas (Comunicação, \"Enviar Vendas\") até não restar nenhuma e só então mude.";
}

std::string TestaConexaoRetaguarda(db::Connection &local, const TLumaroSettings &settings, const std::string &ip,
                                   const std::string &path)
{
    if (aparado(ip).empty() || aparado(path).empty())
        return "Obrigatório informar todos os Dados de configuração do PDV !!";
    // The 0 keeps the point of sale out of the comparison, so address and path alone are judged.
    if (std::string recusa = MudancaRecusada(local, ip, path, 0); !recusa.empty())
        return recusa;
    try {
        // The connection is a temporary, gone at the end of the statement: what counts is whether
        // opening it throws. Nothing is stored before this point, so a failed test leaves the old
        // settings in place.
        db::Connection::open(settings.ParamsRetaguarda(ip, path));
    } catch (const std::exception &e) {
        WriteLog(std::string("Teste de conexão com o retaguarda: ") + e.what());
        return "Erro ao Conectar com o Banco Retaguarda. Verifique o caminho informado !!";
    }
    const db::ResultSet r = local.execute("UPDATE CONFIG SET PATHBANCOSERVER = ?, IPSERVER = ?, ATIVO = 'T' "
                                          "WHERE ATIVO = 'T'",
                                          db::Params{path, ip});
    // No row touched means there is no active configuration yet. The new row names no point of
    // sale; SalvarConfigPDV fills that in.
    if (r.rowsAffected() == 0)
        local.execute("INSERT INTO CONFIG (ATIVO, PATHBANCOSERVER, IPSERVER) VALUES ('T', ?, ?)",
                      db::Params{path, ip});
    return {};
}

// Callers recognise a miss by the empty code, not by the description, which can be empty for a
// point of sale that exists.
std::pair<std::string, std::string> PontoVendaPorCodigo(db::Connection &local, const std::string &codigo)
{
    const db::ResultSet r =
        local.execute("SELECT FIRST 1 CODIGO, DESCRICAO FROM PONTOVENDA WHERE CODIGO = ?", db::Params{codigo});
    if (r.empty())
        return {};
    return {r.value("CODIGO").asString(), r.value("DESCRICAO").isNull() ? "" : r.value("DESCRICAO").asString()};
}

std::vector<std::pair<std::string, std::string>> PesquisaPontoVenda(db::Connection &local, const std::string &texto)
{
    db::ResultSet r = local.execute("SELECT FIRST 10 CODIGO, DESCRICAO FROM PONTOVENDA "
                                    "WHERE (DESCRICAO CONTAINING ? OR CODIGO CONTAINING ?) AND CODIGO IS NOT NULL "
                                    "ORDER BY CODIGO",
                                    db::Params{texto, texto});
    std::vector<std::pair<std::string, std::string>> linhas;
    for (; !r.eof(); r.next())
        linhas.emplace_back(r.value("CODIGO").asString(),
                            r.value("DESCRICAO").isNull() ? "" : r.value("DESCRICAO").asString());
    return linhas;
}

// Checks everything before writing, and the order of the checks decides which message is shown
// when several things are wrong.
TResultadoSalvar SalvarConfigPDV(db::Connection &local, const TDadosConfigPDV &d)
{
    const db::ResultSet config =
        local.execute("SELECT FIRST 1 ID, PATHBANCOSERVER FROM CONFIG WHERE ATIVO = 'T' ORDER BY ID");
    if (config.empty() || config.value("PATHBANCOSERVER").isNull() ||
        config.value("PATHBANCOSERVER").asString().empty())
        return {false, "Informar caminho do banco de dados no servidor e clicar em testar conexão !!"};
    // A number with other characters would break every later load of the
    // point of sale: refused before anything is written.
    if (d.alterarNumeros && (!soDigitos(d.ultimoNumero) || !soDigitos(d.ultimoNumero2)))
        return {false, "Último número inválido. Informe apenas números !!"};
    const db::ResultSet pv =
        local.execute("SELECT FIRST 1 ID FROM PONTOVENDA WHERE CODIGO = ?", db::Params{d.codigoPontoVenda});
    if (pv.empty() || pv.value("ID").isNull())
        return {false, "Ponto de Venda Inválido. Verifique !!"};
    const int idPv = static_cast<int>(pv.value("ID").asInt64());
    const int idConfig = static_cast<int>(config.value("ID").asInt64());
    // The path goes in empty, and so uncompared, because this save does not write it.
    if (std::string recusa = MudancaRecusada(local, d.ip, {}, idPv); !recusa.empty())
        return {false, recusa};

    db::Params p;
    // The SET list and the parameters grow side by side: each "?" added to the text needs its
    // value added at the same point, with the row's ID last.
    std::string sql = "UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ?, ULTIMONUMEROALTERADO = ?";
    p.add(d.impressora.empty() ? db::Value(nullptr) : db::Value(d.impressora));
    p.add(d.alterarNumeros ? "T" : "F");
    // A blank number leaves the stored one as it is, while ULTIMONUMEROALTERADO still becomes 'T'.
    if (d.alterarNumeros && !d.ultimoNumero.empty()) {
        sql += ", ULTIMONUMERO = ?";
        p.add(d.ultimoNumero);
    }
    if (d.alterarNumeros && !d.ultimoNumero2.empty()) {
        sql += ", ULTIMONUMERO2 = ?";
        p.add(d.ultimoNumero2);
    }
    for (std::size_t i = 0; i < kColunasBalanca.size(); ++i) {
        sql += std::string(", ") + kColunasBalanca[i] + " = ?";
        p.add(d.balanca[i] >= 0 ? db::Value(d.balanca[i] + 1) : db::Value(nullptr));
    }
    sql += " WHERE ID = ?";
    p.add(idPv);

    // One transaction for both rows, so that CONFIG cannot name the new point of sale without its
    // settings having been written too.
    db::Transaction t(local);
    local.execute("UPDATE CONFIG SET IPSERVER = ?, PONTOVENDAID = ? WHERE ID = ?", db::Params{d.ip, idPv, idConfig});
    local.execute(sql, p);
    t.commit();
    return {true, "Ponto de Venda Configurado com Sucesso !!"};
}

std::array<int, 7> BalancaPontoVenda(db::Connection &local, const std::string &codigo)
{
    std::array<int, 7> r{-1, -1, -1, -1, -1, -1, -1};
    const db::ResultSet pv = local.execute("SELECT * FROM PONTOVENDA WHERE CODIGO = ?", db::Params{codigo});
    if (pv.empty())
        return r;
    for (std::size_t i = 0; i < kColunasBalanca.size(); ++i) {
        const db::Value &v = pv.value(kColunasBalanca[i]);
        const int n = v.isNull() ? 0 : static_cast<int>(v.asInt64());
        // A stored 7 for the baud rate gives index 6, "9600". NULL, 0 or a position past the end
        // of the list stays -1, so the screen is not handed an index its list lacks.
        if (n >= 1 && n <= static_cast<int>(kListasBalanca[i].size()))
            r[i] = n - 1;
    }
    return r;
}

} // namespace zel::lumaro
