#pragma once

// A sale as the checkout sends it, for the tests of the invoice service.

#include "common/json/basic_json.h"
#include "common/sale/nota.h"
#include "common/util/base64.h"
#include "common/util/datetime.h"
#include "common/util/cript_senha.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <functional>
#include <string>

namespace zel::cobrel::test {

/// A walk-in consumer's sale in homologation in SP, one item of 45.00 paid
/// in cash, from the test store (CNPJ 11222333000181).
inline sale::TNota vendaBasica()
{
    sale::TNota n;
    n.FilialRazaoSocial = "ZEL COMERCIO LTDA";
    n.FilialNomeFantasia = "ZEL";
    n.FilialInscricaoEstadual = "111111111111";
    n.FilialCRT = 1;
    n.FilialCnpj = "11.222.333/0001-81";
    n.FilialRua = "Rua das Flores";
    n.FilialNumero = "100";
    n.FilialBairro = "Centro";
    n.FilialCidadeNome = "Sao Paulo";
    n.FilialCidadeIbge = "3550308";
    n.FilialEstado = "SP";
    n.FilialCep = "01001-000";
    n.FilialTelefone = "1133334444";
    n.FilialCodigoClienteConsumidor = "1";
    n.FilialCodigoToken = "0123456789ABCDEF";
    n.FilialNumeroToken = 1;
    n.FilialSerie = "";
    n.FilialAmbienteNFe = 2;
    n.FilialDadosProcon = "PROCON: 151";
    n.ClienteCodigo = "1";
    n.ClienteRazaoSocial = "CONSUMIDOR";
    n.Id = 4321;
    n.DataEmissao = TDate(EncodeDate(2025, 5, 20));
    n.Serie = "1";
    n.Numero = "57";
    n.CondicaoPagamentoCodigo = "001";
    n.ValorBruto = 45;
    n.ValorLiquido = 45;
    n.NomeUsuario = "MARIA";
    auto &item = n.AddItem();
    item.CFOP = "5.102";
    item.ProdutoCodigo = "10";
    item.ProdutoNomeFantasia = "CAFE 500G";
    item.OrigemMercadoria = "0";
    item.Quantidade = 3;
    item.PrecoUnitario = 15;
    item.PrecoTotal = 45;
    item.Unidade = "UN";
    item.CodigoBarras = "7891234567895";
    item.NCM = "0901.21.00";
    item.CstIcms = "102";
    item.CstPis = "49";
    item.ValorTributoNacional = 4.5;
    item.ValorTributoEstadual = 8.1;
    item.ChaveIbpt = "A1B2C3";
    auto &cash = n.AddPagto();
    cash.TipoPrimitivo = 1;
    cash.ValorBaixado = 45;
    cash.ValorOriginal = 45;
    return n;
}

/// The basic sale as JSON with the test store's PFX and its password
/// scrambled (another password makes the certificate fail), changed first.
inline std::string vendaJson(const std::string &senha = zel::testing::testCertificates().password,
                             const std::function<void(sale::TNota &)> &change = {})
{
    auto nota = vendaBasica();
    nota.FilialCertificadoDigitalPfx = EncodeBase64(zel::testing::readFile(zel::testing::testCertificates().storePfx));
    nota.FilialSenhaCertificado = CriptSenha(senha);
    if (change)
        change(nota);
    return json::ObjectToBasicJson(&nota)->ToJson();
}

/// One member of a reply as text; empty when the reply is not JSON (a
/// service that died sent none) or has no such member.
inline std::string campo(const std::string &json, const std::string &key)
{
    const auto tree = json::StrToBasicJson(json);
    const json::TBasicJson *v = tree ? tree->Find(key) : nullptr;
    return v ? v->AsString() : std::string();
}

} // namespace zel::cobrel::test
