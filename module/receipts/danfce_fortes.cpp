/*
 * Turns one consumer note into a receipt document and sends it to the printer. The public print
 * methods share one private routine, which picks the note, has MontarRecibo build the document and
 * passes the result to the report renderer. MontarRecibo appends named blocks to a single list, so
 * the order of the appends is the order on paper: issuer, items, totals and payments, access key,
 * consumer and QR code, footer. It changes neither the note nor the layout object, so settings
 * such as the cancelled mark and the tax values must be filled in before printing starts. The
 * small helpers ahead of it format values and add blocks, and the public formatters serve the
 * document and contact numbers.
 */
#include "module/receipts/danfce_fortes.h"

#include "common/report/receipt_render.h"
#include "common/util/datetime.h"
#include "common/util/text.h"
#include "nfe/base/chave_acesso.h"
#include "nfe/base/dfe_exception.h"

namespace zel::ferrant {

using report::Alinhamento;
using report::Bloco;
using report::Celula;
using report::Fonte;
using report::Linha;
using report::Texto;

namespace {

constexpr const char *kArial = "Arial";

// Applies the mask only when the digit count is exactly `tamanho`. Any other length comes back as
// it was passed in, so an incomplete number is shown plain instead of being forced into the wrong
// groups.
std::string mascara(const std::string &digitos, const char *mask, std::size_t tamanho)
{
    if (digitos.size() != tamanho)
        return digitos;
    return ApplyMask(mask, digitos);
}

std::string valor(Currency v) { return FormatarMascara(v.toDouble(), ",0.00"); }

std::string dataHora(TDateTime d) { return FormatDateTime("dd/mm/yyyy hh:nn:ss", d.value); }

// Joins the parts with single spaces after trimming each one. Blank parts are skipped, so {"Rua
// A", "", " 10 "} gives "Rua A 10" without a double space.
std::string juntar(std::initializer_list<std::string> partes)
{
    std::string out;
    for (const auto &p : partes) {
        const std::string t = Trim(p);
        if (t.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += t;
    }
    return out;
}

std::string substituir(std::string texto, const std::string &de, const std::string &para)
{
    // An empty search text matches at every position, so without this exit the loop below would
    // keep finding it.
    if (de.empty())
        return texto;
    // The search resumes after the inserted text, not at its start. A replacement that contains
    // the searched text is therefore not replaced again, and the loop ends.
    for (std::size_t pos = texto.find(de); pos != std::string::npos; pos = texto.find(de, pos + para.size()))
        texto.replace(pos, de.size(), para);
    return texto;
}

// Appends one text block. `nome` is carried as the block's name, and the text is moved in, which
// is why `t` is taken by value.
void texto(std::vector<Bloco> &out, const std::string &nome, std::string t, Fonte f,
           Alinhamento al = Alinhamento::Esquerda, std::uint32_t cor = report::kPreto)
{
    out.push_back(Texto{std::move(t), std::move(f), al, cor, nome});
}

// Appends a label at the left and a value at the right as one row, the value in a cell of width
// 90. The totals and payment lines go through here, so their values share one column.
void par(std::vector<Bloco> &out, const std::string &nome, const std::string &rotulo, const std::string &v,
         bool negrito = false)
{
    Fonte f{kArial, 9, negrito};
    out.push_back(Linha{{Celula{rotulo, 0, Alinhamento::Esquerda}, Celula{v, 90, Alinhamento::Direita}}, f, nome});
}

} // namespace

// Punctuation is stripped before the length is checked, so masked and bare input give the same
// result. With other than 14 digits the bare digits are returned.
std::string FormatarCNPJ(const std::string &cnpj)
{
    return mascara(OnlyDigits(cnpj), "##.###.###/####-##", 14);
}

std::string FormatarCPF(const std::string &cpf)
{
    return mascara(OnlyDigits(cpf), "###.###.###-##", 11);
}

// The CEP arrives as an integer and has lost its leading zeros, so it is padded to 8 digits before
// masking: 1310100 becomes "01310100" and then "01310-100".
std::string FormatarCEP(int cep)
{
    return ApplyMask("#####-###", PadZerosLeft(std::to_string(cep), 8));
}

// The number of digits selects the mask: 8 or 9 for a number without area code, 10 or 11 for one
// with it. For any other length the trimmed original is returned, not the digits, so its own
// punctuation is kept.
std::string FormatarFone(const std::string &fone)
{
    const std::string d = OnlyDigits(fone);
    switch (d.size()) {
    case 8: return ApplyMask("####-####", d);
    case 9: return ApplyMask("#####-####", d);
    case 10: return ApplyMask("(##)####-####", d);
    case 11: return ApplyMask("(##)#####-####", d);
    default: return Trim(fone);
    }
}

report::ReceiptDoc TZarNFeDANFCeFortes::MontarRecibo(const nfe::TNFe &NFe, bool resumido) const
{
    const bool resumo = resumido || !ImprimeItens;
    const bool homologacao = NFe.Ide.tpAmb == nfe::TdfeTipoAmbiente::taHomologacao;
    const bool normal = NFe.Ide.tpEmis == nfe::TdfeTipoEmissao::teNormal;
    // A blank protocol counts as "not authorized yet". This flag later decides the
    // pending-authorization text, the copy label after the number, and whether the protocol lines
    // appear.
    const bool semProtocolo = Trim(NFe.procNFe.nProt).empty();

    report::ReceiptDoc doc;
    doc.larguraPx = LarguraBobina;
    doc.margemSuperior = MargemSuperior;
    doc.margemInferior = MargemInferior;
    doc.margemEsquerda = MargemEsquerda;
    doc.margemDireita = MargemDireita;
    doc.alturaMaximaMm = FormularioContinuo ? 0 : 400;
    doc.titulo = !NomeDocumento.empty() ? NomeDocumento : OnlyDigits(NFe.infNFe.ID) + "-nfe.xml";
    // The roll width is in pixels and the margins are in millimetres, so the margins are converted
    // at 96 pixels per inch. With 302 pixels and two margins of 5 mm, 10 * 96 / 25.4 is about
    // 37.8, which leaves about 264.2 for the text.
    const double largura = LarguraBobina - (MargemEsquerda + MargemDireita) * 96.0 / 25.4;
    auto &b = doc.blocos;

    // Issuer (rlbDadosCliche), with the logo on top or at the left.
    const auto &emi = NFe.Emit;
    const auto &end = emi.EnderEmit;
    std::string endereco = Trim(end.xLgr);
    // Each part adds its own separator only when it is filled in, so a missing complement or
    // district leaves no stray comma or dash.
    if (!Trim(end.nro).empty()) endereco += ", " + Trim(end.nro);
    if (!Trim(end.xCpl).empty()) endereco += " " + Trim(end.xCpl);
    if (!Trim(end.xBairro).empty()) endereco += " " + Trim(end.xBairro);
    if (!Trim(end.xMun).empty()) endereco += " - " + Trim(end.xMun);
    if (!Trim(end.UF).empty()) endereco += " - " + Trim(end.UF);
    if (end.CEP > 0) endereco += " " + FormatarCEP(end.CEP);
    if (!Trim(end.fone).empty()) endereco += " Fone: " + FormatarFone(end.fone);
    if (!Trim(emi.IE).empty()) endereco += " I.E.: " + Trim(emi.IE);

    std::string logo;
    const bool temLogo = TDFeReportFortes::CarregarLogo(logo, Logo);
    // The issuer lines are left-aligned only when a logo was really loaded and goes at the side. A
    // side-logo setting without a logo still gives centred text.
    const Alinhamento alEmitente = temLogo && ImprimeLogoLateral ? Alinhamento::Esquerda : Alinhamento::Centro;
    // The issuer lines are collected apart first, because they end up either in the second column
    // next to the logo or directly in the document.
    std::vector<Bloco> emitente;
    if (ImprimeNomeFantasia)
        texto(emitente, "lNomeFantasia", emi.xFant, {kArial, 12, true}, alEmitente);
    texto(emitente, "lRazaoSocial", "CNPJ: " + FormatarCNPJ(emi.CNPJCPF) + " " + emi.xNome, {kArial, 9}, alEmitente);
    texto(emitente, "lEndereco", endereco, {kArial, 9}, alEmitente);
    if (temLogo) {
        const double w = ExpandeLogoMarca ? 0 : TamanhoLogoWidth;
        const double h = ExpandeLogoMarca ? 0 : TamanhoLogoHeight;
        report::Imagem imagem{logo, w, h, Alinhamento::Centro};
        if (ImprimeLogoLateral) {
            b.push_back(report::DuasColunas{{imagem}, std::move(emitente), static_cast<double>(TamanhoLogoWidth),
                                            "pLogo"});
            // The lines were moved into the two-column block, and a moved-from vector has no
            // guaranteed content. Clearing it makes sure that the loop below adds nothing a second
            // time.
            emitente.clear();
        } else {
            b.push_back(imagem);
        }
    }
    for (auto &e : emitente)
        b.push_back(std::move(e));

    texto(b, "lMsgDANFCe", "DOCUMENTO AUXILIAR DA NOTA FISCAL DE CONSUMIDOR ELETRÔNICA", {kArial, 7, true},
          Alinhamento::Centro);

    // Contingency band: homologation and/or contingency without protocol.
    std::string contingencia;
    // This text is set only for a contingency note still without protocol. It is used twice: in
    // the band here and again below the note number.
    if (!normal && semProtocolo)
        contingencia = "EMITIDA EM CONTINGÊNCIA\nPendente de Autorização";
    if (!normal || homologacao) {
        std::string linhas;
        if (homologacao)
            linhas = "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO\nSEM VALOR FISCAL";
        if (!contingencia.empty())
            linhas += (linhas.empty() ? "" : "\n") + contingencia;
        // The text can still be empty here: a contingency note in production that already has its
        // protocol enters the outer branch but contributes no line, so no band is added.
        if (!linhas.empty())
            texto(b, "lMsgContingencia", linhas, {kArial, 9, true}, Alinhamento::Centro);
    }

    // Items.
    const Fonte fonteItem = FonteLinhaItem;
    if (!resumo) {
        texto(b, "lLegendaItens",
              TDFeReportFortes::EspacejarTextoGrafico("#|Cód|Descrição|Qtd|Un|Vl Unit.|Vl Total", largura - 10,
                                                      {fonteItem.familia, fonteItem.tamanhoPx, true}),
              {fonteItem.familia, fonteItem.tamanhoPx, true});
        // The printed item number is the position in the list plus one, padded to three digits, so
        // the first item starts with "001" whatever number the note itself carries.
        for (int i = 0; i < NFe.Det.Count(); ++i) {
            const auto &prod = NFe.Det[i].Prod;
            const std::string total = valor(prod.vProd);
            const std::string qtd = FormatarQuantidade(prod.qCom.toDouble(), false);
            const std::string linha1 = PadZerosLeft(std::to_string(i + 1), 3) + " " +
                                       ManterCodigo(prod.cEAN, prod.cProd) + " " + Trim(prod.xProd) +
                                       ManterinfAdProd(NFe, i);
            if (ImprimeEmUmaLinha()) {
                texto(b, "mLinhaItem", linha1 + " " + qtd + " " + Trim(prod.uCom) + " X " +
                                           FormatarValorUnitario(prod.vUnCom) + " " + total, fonteItem);
                // In one-line mode the item ends here, so the discount, freight and surcharge rows
                // below are not printed, even with ImprimeDescAcrescItem on.
                continue;
            }
            texto(b, "mLinhaItem", linha1, fonteItem);
            // The total is measured first and gets its own right-aligned cell. The quantity and
            // price text is then spaced out over what remains, so a long total narrows that text
            // instead of running into it.
            const double larguraTotal = report::LarguraTexto(total, fonteItem) + 4;
            const std::string linha2 = TDFeReportFortes::EspacejarTextoGrafico(
                "| " + qtd + "|" + Trim(prod.uCom) + " X " + FormatarValorUnitario(prod.vUnCom) + "|",
                largura - larguraTotal - 10, fonteItem);
            b.push_back(Linha{{Celula{linha2, 0}, Celula{total, larguraTotal, Alinhamento::Direita}}, fonteItem,
                              "mLinhaTotalItem"});
            if (ImprimeDescAcrescItem) {
                const double desc = CalcularValorDescontoItem(NFe, i);
                // The net value should appear once, after the item's last adjustment row. For
                // 100.00 with discount 10.00 and freight 5.00, the discount row is followed by the
                // freight row and then by 95.00. Adding insurance of 2.00 moves the net value to
                // after the surcharge row, as 97.00. A new kind of adjustment must be added to
                // these checks too.
                const bool temOutros = prod.vFrete.raw() > 0 || prod.vSeg.raw() > 0 || prod.vOutro.raw() > 0;
                if (desc > 0) {
                    b.push_back(Linha{{Celula{"Desconto"}, Celula{FormatarMascara(desc, "-,0.00"), 80, Alinhamento::Direita}},
                                      fonteItem, "rlbDescItem"});
                    if (!temOutros)
                        b.push_back(Linha{{Celula{"Valor Líquido"},
                                           Celula{FormatarMascara(CalcularValorLiquidoItem(
                                                                      NFe, i, parte(TdfePorcentagem::pdfeDesconto)),
                                                                  ",0.00"),
                                                  80, Alinhamento::Direita}},
                                          fonteItem, "rlbDescItem"});
                }
                if (prod.vFrete.raw() > 0) {
                    b.push_back(Linha{{Celula{"Frete"}, Celula{FormatarMascara(prod.vFrete.toDouble(), "+,0.00"), 80,
                                                               Alinhamento::Direita}},
                                      fonteItem, "rlbFreteItem"});
                    // With no insurance or other costs, freight is the last adjustment, so the net
                    // value is printed here from the discount and freight parts. Otherwise the
                    // surcharge rows below print it.
                    if (prod.vSeg.raw() <= 0 && prod.vOutro.raw() <= 0)
                        b.push_back(Linha{{Celula{"Valor Líquido"},
                                           Celula{FormatarMascara(CalcularValorLiquidoItem(
                                                                      NFe, i,
                                                                      parte(TdfePorcentagem::pdfeFrete) |
                                                                          parte(TdfePorcentagem::pdfeDesconto)),
                                                                  ",0.00"),
                                                  80, Alinhamento::Direita}},
                                          fonteItem, "rlbFreteItem"});
                }
                if ((prod.vSeg + prod.vOutro).raw() > 0) {
                    b.push_back(Linha{{Celula{"Acréscimo"},
                                       Celula{FormatarMascara((prod.vSeg + prod.vOutro).toDouble(), "+,0.00"), 80,
                                              Alinhamento::Direita}},
                                      fonteItem, "rlbOutroItem"});
                    // This is the last possible adjustment, so the net value takes in every part.
                    b.push_back(Linha{{Celula{"Valor Líquido"},
                                       Celula{FormatarMascara(CalcularValorLiquidoItem(NFe, i), ",0.00"), 80,
                                              Alinhamento::Direita}},
                                      fonteItem, "rlbOutroItem"});
                }
            }
        }
        b.push_back(report::Espaco{2});
    }

    // Totals and payments.
    const auto &tot = NFe.Total.ICMSTot;
    // This counts the note's item lines, not the quantities sold: one line with quantity 12 prints
    // as "001".
    par(b, "lQtdItens", "QTD. TOTAL DE ITENS", PadZerosLeft(std::to_string(NFe.Det.Count()), 3), true);
    // Goods and services are held in separate totals, so both are added. Discounts, freight and
    // surcharges are not in this figure; they follow on their own rows.
    par(b, "lTotal", "VALOR TOTAL R$", valor(tot.vProd + NFe.Total.ISSQNtot.vServ), true);
    const double desconto = CalcularValorDescontoTotal(NFe);
    if (desconto > 0)
        par(b, "lTotalDesconto", "Descontos R$", "-" + FormatarMascara(desconto, ",0.00"));
    if (tot.vFrete.raw() > 0)
        par(b, "lTotalFrete", "Frete R$", "+" + valor(tot.vFrete));
    if ((tot.vSeg + tot.vOutro).raw() > 0)
        par(b, "lTotalAcrescimo", "Acréscimos R$", "+" + valor(tot.vSeg + tot.vOutro));
    // The payable amount, taken from the note's own total, is printed only when at least one
    // adjustment is above zero. A sale without adjustments shows just the total above.
    if (tot.vFrete.raw() > 0 || tot.vSeg.raw() > 0 || tot.vOutro.raw() > 0 || desconto > 0)
        par(b, "lTotalAPagar", "VALOR A PAGAR R$", valor(tot.vNF), true);
    par(b, "lPagamentoTitulo", "FORMA DE PAGAMENTO", "Valor Pago");
    for (int i = 0; i < NFe.pag.Count(); ++i)
        par(b, "lPagamento", ManterDescricaoPagamentos(NFe.pag[i]), valor(NFe.pag[i].vPag));
    // The change recorded in the note wins. The layout's own vTroco is used only when the note
    // holds zero, and the row is left out unless the result is positive.
    const Currency troco = NFe.pag.vTroco.isZero() ? vTroco : NFe.pag.vTroco;
    if (troco.raw() > 0)
        par(b, "lTroco", "Troco R$", valor(troco));

    // Key, consultation address, number and fiscal messages.
    texto(b, "lTitConsulteChave", "Consulte pela Chave de Acesso em", {kArial, 9, true}, Alinhamento::Centro);
    std::string url = Trim(NFe.infNFeSupl.urlChave);
    // The address stored in the note has priority. Without it, the linked component looks one up
    // by state, environment and layout version; with no component linked, the address stays empty.
    if (url.empty() && ZarNFe())
        url = ZarNFe()->GetURLConsultaNFCe(NFe.Ide.cUF, NFe.Ide.tpAmb, NFe.infNFe.Versao);
    const int tamanhoUrl = TDFeReportFortes::DiminuirFonteSeNecessario(url, largura, {kArial, 13}, 5);
    texto(b, "lURLConsulta", url, {kArial, tamanhoUrl}, Alinhamento::Centro);
    // A normally issued note with status 0 shows a red "not sent" warning in place of its key. A
    // contingency note shows its key even with status 0, since it is handed over before
    // authorization.
    if (normal && NFe.procNFe.cStat == 0)
        texto(b, "lChaveDeAcesso", "NFC-E NÃO ENVIADA PARA SEFAZ", {kArial, 9, true}, Alinhamento::Centro,
              report::kVermelho);
    else
        texto(b, "lChaveDeAcesso", nfe::AgruparChaveAcesso(OnlyDigits(NFe.infNFe.ID)), {kArial, 9},
              Alinhamento::Centro);

    // The consumer or company copy label is added only while there is no protocol; an authorized
    // note carries no such label.
    const std::string via = semProtocolo ? std::string(" Via ") + (ViaConsumidor ? "Consumidor" : "Empresa") : "";
    std::string mensagemFiscal;
    if (homologacao)
        mensagemFiscal = "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO\nSEM VALOR FISCAL";
    if (!Trim(NFe.procNFe.xMsg).empty())
        mensagemFiscal += (mensagemFiscal.empty() ? "" : "\n") + Trim(NFe.procNFe.xMsg);
    const std::string numero = FormatarNumeroDocumento ? PadZerosLeft(std::to_string(NFe.Ide.nNF), 9)
                                                       : std::to_string(NFe.Ide.nNF);
    const std::string serie = PadZerosLeft(std::to_string(NFe.Ide.serie), 3);
    // Beside the QR code the text column is narrow, so number, series, date and copy label go on
    // separate lines. In the other layout they share one: number 42 of series 1 reads "NFC-e nº
    // 000000042 Série 001", followed by the date and time.
    const std::string quebra = ImprimeQRCodeLateral ? "\n" : "";
    const std::string linhaNumero = "NFC-e nº " + numero + " " + quebra + "Série " + serie + " " + quebra +
                                    dataHora(NFe.Ide.dEmi) + quebra + via;

    // Consumer.
    const auto &dest = NFe.Dest;
    std::string consumidor;
    bool identificado = true;
    // A foreign identification takes precedence over CNPJCPF, and only when both are blank is the
    // consumer unidentified. In that last case the name is left out below, but a filled-in address
    // is still printed.
    if (!Trim(dest.idEstrangeiro).empty()) {
        consumidor = "CONSUMIDOR Id. Estrangeiro: " + Trim(dest.idEstrangeiro);
    } else if (!Trim(dest.CNPJCPF).empty()) {
        const std::string doc = Trim(dest.CNPJCPF);
        // A bare CPF has 11 digits and a bare CNPJ has 14, so a length below 12 tells them apart.
        consumidor = doc.size() < 12 ? "CONSUMIDOR CPF: " + FormatarCPF(doc) : "CONSUMIDOR CNPJ: " + FormatarCNPJ(doc);
    } else {
        consumidor = "CONSUMIDOR NÃO IDENTIFICADO";
        identificado = false;
    }
    const auto &ed = dest.EnderDest;
    const std::string enderecoConsumidor = juntar({ed.xLgr, ed.nro, ed.xCpl, ed.xBairro, ed.xMun});
    std::string protocolo, dataAutorizacao;
    if (!semProtocolo) {
        protocolo = "Protocolo de Autorização: " + Trim(NFe.procNFe.nProt);
        // A date value of 0 means that no receipt time was filled in, so the authorization line is
        // omitted instead of showing the zero date.
        if (NFe.procNFe.dhRecbto.value != 0)
            dataAutorizacao = "Data de Autorização " + dataHora(NFe.procNFe.dhRecbto);
    }

    std::string qr = Trim(NFe.infNFeSupl.qrCode);
    // As with the consultation address, the QR text stored in the note is preferred, and the
    // component builds one only when that is blank.
    if (qr.empty() && ZarNFe())
        qr = ZarNFe()->GetURLQRCode(NFe);

    const std::string sufixo = ImprimeQRCodeLateral ? "1" : "";
    const Fonte fonteBloco{kArial, ImprimeQRCodeLateral ? 8 : 9};
    // These lines are gathered apart from the document because the side layout needs them as the
    // second column of one block, while the other layout places them above the QR code. The suffix
    // "1" gives the side layout's blocks their own names.
    std::vector<Bloco> bloco;
    texto(bloco, "lConsumidor" + sufixo, consumidor, {kArial, fonteBloco.tamanhoPx, true});
    if (identificado && !Trim(dest.xNome).empty())
        texto(bloco, "lNomeConsumidor" + sufixo, Trim(dest.xNome), fonteBloco);
    if (!enderecoConsumidor.empty())
        texto(bloco, "lEnderecoConsumidor" + sufixo, enderecoConsumidor, fonteBloco);
    texto(bloco, "lNumeroSerie" + sufixo, linhaNumero, {kArial, fonteBloco.tamanhoPx, true});
    if (!protocolo.empty())
        texto(bloco, "lProtocolo" + sufixo, protocolo, fonteBloco);
    if (!dataAutorizacao.empty())
        texto(bloco, "lDataAutorizacao" + sufixo, dataAutorizacao, fonteBloco);
    if (!Trim(contingencia).empty())
        texto(bloco, "lContingencia" + sufixo, contingencia, {kArial, fonteBloco.tamanhoPx, true});

    // The two layouts differ in order as well as in shape. At the side, the fiscal message joins
    // the text column and the cancelled mark stands above the whole block. Otherwise the sequence
    // is text, cancelled mark, fiscal message, QR code.
    if (ImprimeQRCodeLateral) {
        if (!Trim(mensagemFiscal).empty())
            texto(bloco, "lMensagemFiscal1", mensagemFiscal, {kArial, 8, true});
        if (Cancelada)
            texto(b, "lCancelada", "NFC-e CANCELADA", {kArial, 9, true}, Alinhamento::Centro);
        b.push_back(report::DuasColunas{{report::QRCode{qr, 144, 120}}, std::move(bloco), 144, "rlbQRLateral"});
    } else {
        for (auto &x : bloco)
            b.push_back(std::move(x));
        if (Cancelada)
            texto(b, "lCancelada", "NFC-e CANCELADA", {kArial, 9, true}, Alinhamento::Centro);
        if (!Trim(mensagemFiscal).empty())
            texto(b, "lMensagemFiscal", mensagemFiscal, {kArial, 9, true}, Alinhamento::Centro);
        b.push_back(report::QRCode{qr, largura, 160});
    }

    // Footer: taxes, observations, delivery, system.
    if (ImprimeTributos != TdfeTributos::trbNenhum) {
        std::string tributos;
        // The split by federal, state and municipal tax comes from the layout's own values, not
        // from the note. When they add up to zero, even the separate setting falls back to the
        // note's single total, and nothing is printed if that is zero too.
        const Currency soma = vTribFed + vTribEst + vTribMun;
        if (ImprimeTributos == TdfeTributos::trbSeparadamente && soma.raw() > 0)
            tributos = "Tributos Incidentes Lei Federal 12.741/12 - Total R$ " + valor(soma) + " Federal R$ " +
                       valor(vTribFed) + " Estadual R$ " + valor(vTribEst) + " Municipal R$ " + valor(vTribMun);
        else if (tot.vTotTrib.raw() > 0)
            tributos = "Tributos Totais Incidentes(Lei Federal 12.741/12): R$ " + valor(tot.vTotTrib);
        if (!tributos.empty())
            texto(b, "lTitLei12741", tributos, {kArial, 8}, Alinhamento::Centro);
    }
    std::vector<std::string> obs;
    // Notes carry line breaks as a marker text, which is turned into real breaks here. With the
    // marker "|", "a|b" prints as two lines.
    const std::string quebraLinha = CaractereQuebraDeLinha();
    if (ImprimeInfContr)
        for (int i = 0; i < NFe.InfAdic.obsCont.Count(); ++i)
            obs.push_back(substituir(NFe.InfAdic.obsCont[i].xCampo + ": " + NFe.InfAdic.obsCont[i].xTexto,
                                     quebraLinha, "\n"));
    if (!Trim(NFe.InfAdic.infCpl).empty())
        obs.push_back(substituir(NFe.InfAdic.infCpl, quebraLinha, "\n"));
    const auto &ent = NFe.Entrega;
    // The street decides whether there is a delivery section: without it, neither the heading nor
    // the recipient's name is added.
    if (!Trim(ent.xLgr).empty()) {
        obs.push_back("INFORMAÇÕES SOBRE A ENTREGA");
        if (!Trim(ent.xNome).empty())
            obs.push_back(Trim(ent.xNome));
        const std::string e = juntar({ent.xLgr, ent.nro, ent.xCpl, ent.xBairro, ent.xMun, ent.UF});
        if (!e.empty())
            obs.push_back(e);
    }
    // All observations become one block with a line break between entries; with none, no empty
    // block is added.
    if (!obs.empty()) {
        std::string t;
        for (const auto &o : obs)
            t += (t.empty() ? "" : "\n") + o;
        texto(b, "lObservacoes", t, {kArial, 8});
    }
    texto(b, "lSistema", (Sistema.empty() ? std::string("Zel") : Sistema) + "        ", {kArial, 8, true, true},
          Alinhamento::Direita);
    b.push_back(report::Espaco{static_cast<double>(EspacoFinal)});
    return doc;
}

// Without a note from the caller, the first one loaded in the linked component is used, and later
// ones are not printed. Both failures are raised before a document is built, so nothing reaches
// the printer.
void TZarNFeDANFCeFortes::imprimir(const nfe::TNFe *NFe, bool resumido)
{
    const nfe::TNFe *nota = NFe;
    if (!nota) {
        if (!ZarNFe())
            throw nfe::EZarDFeException("Componente ZarNFe não atribuído");
        if (ZarNFe()->NotasFiscais().Count() == 0)
            throw nfe::EZarDFeException("Nenhuma NF-e carregada para impressão.");
        nota = &ZarNFe()->NotasFiscais().Items(0).NFe;
    }
    report::Imprimir(MontarRecibo(*nota, resumido), Impressora, NumCopias());
}

void TZarNFeDANFCeFortes::ImprimirDANFE(const nfe::TNFe *NFe) { imprimir(NFe, false); }
void TZarNFeDANFCeFortes::ImprimirDANFEResumido(const nfe::TNFe *NFe) { imprimir(NFe, true); }

} // namespace zel::ferrant
