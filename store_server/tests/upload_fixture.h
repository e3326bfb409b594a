#pragma once

// The sales upload's tests: a checkout database seeded with one batch,
// turned into the upload payload by the checkout's own data module, and sent
// by the command client to a store server over a seeded back office.

#include "common/datamodule/dm_conexao.h"
#include "common/db/script_runner.h"
#include "common/net/server_listener.h"
#include "store_server/grava_vendas.h"
#include "store_server/tests/halvex_fixture.h"
#include "testing/fake_invoice_service.h"
#include "testing/store_key.h"
#include "testing/temp_database.h"

#include <future>

namespace zel::halvex::test {

/// The XML of the fiscal sale as the checkout stored it (UTF-8, accents).
inline const std::string kXmlVenda =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><infNFe><emit><xNome>Zel Comércio</xNome></emit>"
    "<det nItem=\"1\"><prod><xProd>Cerveja 350ml</xProd></prod></det></infNFe></NFe>";

/// The back office's counters before the batch: receivables up to 100
/// (the seeded ones use the low ids).
inline const char *kSeedUpload = R"SQL(
INSERT INTO GAUTOINC (TABELA, CAMPO, CODEMPRESA, VALOR) VALUES ('FLAN', 'IDLAN', 1, 100);
COMMIT;
)SQL";

/// Checkout "003": two cash sessions (1 closed with a cash closing 100 /
/// 50 / -5 and a withdrawal, payment row 123; 2 open with its opening);
/// sale 10, fiscal (series 1, number 45), two items, paid in cash 70 with
/// 20 change, card 30 (brand 20001) and PIX 20 on a total of 100; sale 11,
/// a pre-sale (series 2), one item, 40 by a pre-dated cheque and 60 on credit.
inline void seedCheckout(db::Connection &c)
{
    const char *const rows[] = {
        "INSERT INTO USUARIO (ID, CODIGO, NOME) VALUES (1, 2, 'CAIXA')",
        "INSERT INTO CONTACAIXA (ID, CODIGO, DESCRICAO) VALUES (1, '01', 'CAIXA 01')",
        "INSERT INTO PONTOVENDA (ID, CODIGO, SERIE, SERIE2, FILIALCODIGOREGIMETRIBUTARIO) VALUES (1, '003', '1', '2', 3)",
        "UPDATE CONFIG SET PONTOVENDAID = 1",
        "INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME) VALUES (1, '01', 'DINHEIRO')",
        "INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME) VALUES (3, '03', 'CARTAO')",
        "INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME) VALUES (4, '04', 'CHEQUE')",
        "INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME) VALUES (14, '14', 'PIX')",
        "INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE, CSTPISCOFINS, CSTICMS) VALUES (1, 'P001', 'CERVEJA', 'UN', '01', '00')",
        "INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE, CSTPISCOFINS, CSTICMS) VALUES (2, 'P002', 'CERVEJA CX', 'CX', '01', '00')",
        "INSERT INTO SESSAOCAIXA (ID, SESSAOABERTURA, SESSAOFECHAMENTO, STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO)"
        " VALUES (1, '2026-12-16 08:00:00', '2026-12-16 18:30:00', 'F', 1, 1, 'F')",
        "INSERT INTO SESSAOCAIXA (ID, SESSAOABERTURA, STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO)"
        " VALUES (2, '2026-12-17 08:00:00', 'A', 1, 1, 'F')",
        "INSERT INTO SESSAOCAIXAFECHAMENTO (ID, SESSAOCAIXAID, FORMAPAGAMENTOID, VALORMOVIMENTADO, VALORFECHAMENTO,"
        " VALORABERTURA, VALORDIFERENCA) VALUES (1, 1, 1, 100, 95, 50, -5)",
        // The withdrawal of session 1 and the opening of session 2.
        "INSERT INTO LANCAMENTO (ID, DATABAIXA, VALORBAIXADO, STATUS, FORMAPAGAMENTOID, SESSAOCAIXAID,"
        " SESSAOCAIXAOPERACAO, HISTORICO) VALUES (123, '2026-12-16', 30, 'B', 1, 1, 'S', 'Banco')",
        "INSERT INTO LANCAMENTO (ID, DATABAIXA, VALORBAIXADO, STATUS, FORMAPAGAMENTOID, SESSAOCAIXAID,"
        " SESSAOCAIXAOPERACAO) VALUES (124, '2026-12-17', 50, 'B', 1, 2, 'A')",
        // The sales.
        "INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, CLIENTECODIGO, CONDICAOPAGAMENTOCODIGO, PONTOVENDACODIGO,"
        " VALORBRUTO, VALORLIQUIDO, STATUS, PONTOVENDAID, SESSAOCAIXAID, INTEGRADO, USUARIOID, HORAINSERCAO,"
        " CPFCLIENTEMOVIMENTO) VALUES (10, '2026-12-16', '1', '45', 'C0001', 'AV', '003', 100, 100, 'F', 1, 1, 'F',"
        " 1, '14:05:09', '12345678909')",
        "INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, CLIENTECODIGO, CONDICAOPAGAMENTOCODIGO, PONTOVENDACODIGO,"
        " VALORBRUTO, VALORLIQUIDO, STATUS, PONTOVENDAID, SESSAOCAIXAID, INTEGRADO, USUARIOID, HORAINSERCAO)"
        " VALUES (11, '2026-12-17', '2', '7', 'C0001', '30D', '003', 100, 100, 'F', 1, 2, 'F', 1, '09:10:00')",
        "INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO,"
        " PRECOTOTAL, STATUS, NATUREZACODIGO, BASECALCULOICMS, ALIQUOTAICMS, VALORICMS, BASECALCULOPIS, ALIQUOTAPIS,"
        " VALORPIS, BASECALCULOCOFINS, ALIQUOTACOFINS, VALORCOFINS)"
        " VALUES (1, 10, 1, 'P001', 3, 20, 60, 'F', '5102123', 60, 18, 10.8, 60, 1.65, 0.99, 60, 7.6, 4.56)",
        "INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO,"
        " PRECOTOTAL, STATUS, NATUREZACODIGO) VALUES (2, 10, 2, 'P002', 0.5, 80, 40, 'F', '5405')",
        "INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO,"
        " PRECOTOTAL, STATUS) VALUES (1, 11, 1, 'P001', 1, 100, 100, 'F')",
        // Sale 10: one instalment settled by four payment rows (one change).
        "INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO, VALORORIGINAL,"
        " VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID)"
        " VALUES (201, '45', 10, '2026-12-16', '2026-12-16', '2026-12-16', 100, 70, 'B', 1, 1, 1, 1)",
        "INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO, VALORORIGINAL,"
        " VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID)"
        " VALUES (202, '45', 10, '2026-12-16', '2026-12-16', '2026-12-16', 100, -20, 'B', 1, 1, 1, 1)",
        "INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO, VALORORIGINAL,"
        " VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID, IDBANDEIRACARTAOSEFAZ,"
        " NUMEROAUTORIZACAO, NUMERONSU) VALUES (203, '45', 10, '2026-12-16', '2026-12-16', '2026-12-16', 100, 30, 'B',"
        " 1, 1, 3, 1, 20001, 'AUT1', 'NSU1')",
        "INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO, VALORORIGINAL,"
        " VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID, ENDTOENDIDPIX)"
        " VALUES (204, '45', 10, '2026-12-16', '2026-12-16', '2026-12-16', 100, 20, 'B', 1, 1, 14, 1, 'E1234PIX')",
        // Sale 11: 40 by a cheque due in January, 60 left on credit.
        "INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO, VALORORIGINAL,"
        " VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID, CODIGOBANCO, CODIGOAGENCIA,"
        " CONTACORRENTE, NUMEROCHEQUE, DATAVENCIMENTOCHEQUE, NOMINALCHEQUE, CNPJCPFCHEQUE)"
        " VALUES (211, '7', 11, '2026-12-17', '2026-12-17', '2027-01-17', 40, 40, 'B', 1, 2, 4, 2, '001', '1234',"
        " '55555', '000321', '2027-01-17', 'MARIA SILVA', '12345678909')",
        "INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATAVENCIMENTO, VALORORIGINAL, STATUS,"
        " PARCELA, NUMEROPARCELAS) VALUES (212, '7', 11, '2026-12-17', '2027-01-17', 60, 'A', 2, 2)",
    };
    for (const char *sql : rows)
        c.execute(sql);
    const std::string &xml = kXmlVenda;
    c.execute("INSERT INTO NFE (MOVIMENTOID, CHAVEACESSO, CSTAT, XMOTIVO, STATUSNFE, TIPOEMISSAO, PROTOCOLO, XMLNFE)"
              " VALUES (10, '35261211222333000181650010000000451000000451', '100', 'Autorizado o uso da NF-e', 1, 1,"
              " '135260000000001', ?)",
              db::Params{db::Bytes(xml.begin(), xml.end())});
}

/// The checkout's upload payload, made by its data module.
inline std::string payloadDoCheckout(const zel::testing::TempDatabase &checkout)
{
    zel::TDMConexao dm;
    dm.ConexaoParams() = checkout.params();
    dm.Conectar();
    return dm.EnviaVendas();
}

/// Sends one upload with the checkout's command client and answers the
/// reply frame's payload (empty when none came within the time-out).
/// `identidade`: the copy of the checkout the request names (none: an
/// agent of the previous release).
inline std::string enviaPorListener(std::uint16_t port, const std::string &pdv, const std::string &database,
                                    const std::string &payload, const std::string &identidade = {})
{
    net::TServerListener listener;
    listener.SetHost("127.0.0.1");
    listener.SetPort(port);
    listener.SetStoreKey(testing::testStoreKey());   // the store servers of the tests ask for it
    auto promise = std::make_shared<std::promise<std::string>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    listener.SetOnListener([promise, done](const std::string &command, const std::string &reply) {
        if (command == "enviar_vendas_retaguarda" && !done->exchange(true))
            promise->set_value(reply);
    });
    auto future = promise->get_future();
    listener.Start();
    if (!nettest::waitUntil([&] { return listener.IsConnected(); }))
        return {};
    std::string linha = "enviar_vendas_retaguarda;" + argumento(pdv, database);
    if (!identidade.empty())
        linha.insert(linha.size() - 1, ",\"IDPDV\":\"" + identidade + "\"");
    listener.Write(linha, payload);
    std::string reply;
    if (future.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
        reply = future.get();
    listener.Terminate();
    return reply;
}

/// What an upload test stands on: the back office seeded for uploads, the
/// checkout's database with its sales, the invoice service a double on
/// loopback (the checkout's port points at it while this lives), and the
/// store server writing uploads into the back office.
struct UploadWorld {
    UploadWorld()
    {
        db::Connection c = bo.connect();
        db::runScript(c, kSeedUpload);
        seedCheckout(checkout.connection());
        halvex.module().SetGravaVendasRetaguarda(GravaVendasRetaguarda);
    }

    nettest::TempLog log;
    zel::testing::FakeInvoiceService invoice{};
    struct PortaNota {
        explicit PortaNota(std::uint16_t port) { SetInvoiceServicePort(port); }
        ~PortaNota() { SetInvoiceServicePort(2525); }
    } portaNota{invoice.port()};
    zel::testing::TempDatabase checkout{zel::testing::TempDatabase::Schema::Checkout};
    BackOffice bo;
    RunningHalvex halvex{settingsFor({bo.path()})};
};

} // namespace zel::halvex::test
