// nfe-write: writes the XML of an NF-e / NFC-e (layout 4.00) described in a
// JSON file, so a document can be produced without writing C++.

#include "nfe/model/nfe_document.h"
#include "nfe/writer/nfe_w.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace zel::nfe;
using json = nlohmann::json;
using zel::Currency;
using zel::TDateTime;

// Printed as it stands by --help, and on stderr when no input file is given. The raw string ends
// at the first closing parenthesis followed directly by a double quote, so that pair must not
// appear inside the text. The readers below look keys up by name and ignore the ones they don't
// know, which makes this text the user's guide to spelling them; a key added to a reader should be
// added here too.
const char *const ajuda = R"(Uso: nfe-write [--saida ARQUIVO] [--estrito] DOCUMENTO.json

Escreve o XML (leiaute 4.00) do documento descrito no arquivo JSON, na saída
padrão ou em ARQUIVO. Os alertas do gerador vão para a saída de erros; com
--estrito, um alerta faz o programa terminar com o código 2.

Forma do JSON (campos ausentes ficam com o valor inicial do modelo; códigos
de enumerações como no leiaute, em texto: "1", "65", "01", "102"...; valores
monetários e quantidades como números; datas "AAAA-MM-DDThh:mm:ss", sem fuso):

{
  "versao": 4.00,
  "opcoes": { "fuso": "-03:00" | "UF" | "sistema", "identar": false,
              "assinatura": "sempre" | "nunca" | "somenteSeAssinada" | "somenteParaNaoAssinada",
              "idCSRT": 0, "CSRT": "" },
  "ide": { "cUF": 35, "cNF": 0 (0 sorteia), "natOp": "VENDA", "mod": 65, "serie": 1, "nNF": 1,
           "dhEmi": "2025-03-01T10:20:30", "dhSaiEnt": "...", "tpNF": "1", "idDest": "1",
           "cMunFG": 3550308, "tpImp": "4", "tpEmis": "1", "tpAmb": "2", "finNFe": "1",
           "indFinal": "1", "indPres": "1", "indIntermed": "", "procEmi": "0", "verProc": "...",
           "dhCont": "...", "xJust": "...", "NFref": [ { "refNFe": "chave" } ] },
  "emit": { "CNPJCPF", "xNome", "xFant", "IE", "IEST", "IM", "CNAE", "CRT": "3",
            "enderEmit": { "xLgr", "nro", "xCpl", "xBairro", "cMun", "xMun", "UF", "CEP", "fone" } },
  "dest": { "CNPJCPF", "idEstrangeiro", "xNome", "indIEDest": "9", "IE", "ISUF", "IM", "email",
            "enderDest": { ... como enderEmit, mais "cPais", "xPais" } },
  "det": [ { "nItem": 1, "infAdProd": "...",
             "prod": { "cProd", "cEAN", "xProd", "NCM", "CEST", "cBenef", "EXTIPI", "CFOP", "uCom",
                       "qCom", "vUnCom", "vProd", "cEANTrib", "uTrib", "qTrib", "vUnTrib", "vFrete",
                       "vSeg", "vDesc", "vOutro", "indTot": "1", "xPed", "nItemPed" },
             "imposto": { "vTotTrib": 0,
                          "ICMS": { "orig": "0", "CST": "00" ou "CSOSN": "102", "modBC": "3",
                                    "modBCST": "4", "motDesICMS": "9", "UFST": "SP",
                                    e qualquer valor do grupo pelo nome: "vBC", "pICMS", "vICMS", ... },
                          "IPI": { "CST": "50", "cEnq": "999", "vBC", "pIPI", "vIPI", "qUnid", "vUnid" },
                          "PIS": { "CST": "01", "vBC", "pPIS", "vPIS", "qBCProd", "vAliqProd" },
                          "COFINS": { "CST": "01", "vBC", "pCOFINS", "vCOFINS", "qBCProd", "vAliqProd" } },
             "obsCont": { "xCampo", "xTexto" }, "obsFisco": { "xCampo", "xTexto" } } ],
  "total": { "ICMSTot": { "vBC", "vICMS", "vProd", "vDesc", "vPIS", "vCOFINS", "vNF", "vTotTrib", ... } },
  "transp": { "modFrete": "9", "transporta": { "CNPJCPF", "xNome", "IE", "xEnder", "xMun", "UF" } },
  "cobr": { "fat": { "nFat", "vOrig", "vDesc", "vLiq" }, "dup": [ { "nDup", "dVenc", "vDup" } ] },
  "pag": { "vTroco": 0, "detPag": [ { "indPag": "0", "tPag": "01", "xPag", "vPag": 10.0, "dPag",
           "CNPJPag", "UFPag", "tpIntegra": "1", "CNPJ", "tBand": "01", "cAut", "CNPJReceb",
           "idTermPag" } ] },
  "infAdic": { "infAdFisco", "infCpl", "obsCont": [ { "xCampo", "xTexto" } ],
               "obsFisco": [ { "xCampo", "xTexto" } ] },
  "infRespTec": { "CNPJ", "xContato", "email", "fone" },
  "infNFeSupl": { "qrCode", "urlChave" },
  "signature": { "DigestValue", "SignatureValue", "X509Certificate" },
  "protNFe": { "tpAmb", "verAplic", "chNFe", "dhRecbto", "nProt", "digVal", "cStat", "xMotivo",
               "cMsg", "xMsg" }
}

Exemplo: nfe/tools/examples/nfce_exemplo.json
)";

// Marks errors in what the user supplied: a file that won't open, bad JSON, or a field of the
// wrong kind. The inherited constructors take the finished message, which main prints after the
// input file name.
struct ErroEntrada : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns a field as text, or padrao when the key is absent or null. The contains test has to come
// first, because operator[] on a const json must not be used with a missing key.
std::string texto(const json &o, const char *nome, const std::string &padrao = {})
{
    if (!o.contains(nome) || o[nome].is_null())
        return padrao;
    const json &v = o[nome];
    if (v.is_string())
        return v.get<std::string>();
    // Accepts whole numbers for text fields, so CFOP may be written 5102 or "5102". Codes with a
    // leading zero, such as "01", need quotes because JSON has no such number. Fractions,
    // booleans, objects and lists end in the error below.
    if (v.is_number_integer())
        return std::to_string(v.get<long long>());
    throw ErroEntrada(std::string("campo \"") + nome + "\": esperado um texto");
}

// The ler overloads are chosen by the type of the destination, so each model field decides how its
// JSON value is checked and converted. They share one rule: an absent key leaves the destination
// as it was, which keeps the model's initial value. Here an explicit null does write, and clears
// the string.
void ler(const json &o, const char *nome, std::string &destino)
{
    if (o.contains(nome))
        destino = texto(o, nome);
}

// Takes a JSON integer or a string holding one, so "mod": 65 and "mod": "65" both store 65. A
// fraction, a boolean or null is refused.
void ler(const json &o, const char *nome, int &destino)
{
    if (!o.contains(nome))
        return;
    const json &v = o[nome];
    if (v.is_number_integer())
        destino = v.get<int>();
    else if (v.is_string())
        try {
            // stoi throws one exception type for text that is not a number and another for a value
            // outside the int range; both are turned into an error that names the field.
            destino = std::stoi(v.get<std::string>());
        } catch (const std::exception &) {
            throw ErroEntrada(std::string("campo \"") + nome + "\": número inteiro inválido");
        }
    else
        throw ErroEntrada(std::string("campo \"") + nome + "\": esperado um número inteiro");
}

// Numbers only: unlike the int overload, a quoted value such as "10.5" is refused, and so is null.
// Integers pass, since is_number covers them.
void ler(const json &o, const char *nome, double &destino)
{
    if (!o.contains(nome))
        return;
    if (!o[nome].is_number())
        throw ErroEntrada(std::string("campo \"") + nome + "\": esperado um número");
    destino = o[nome].get<double>();
}

// Goes through the double overload, which does the type check, and converts the result to
// Currency.
void ler(const json &o, const char *nome, Currency &destino)
{
    double valor = 0;
    // Without this early return an absent key would leave valor at 0 and overwrite the model's
    // initial value with zero.
    if (!o.contains(nome))
        return;
    ler(o, nome, valor);
    destino = Currency(valor);
}

// Reads "AAAA-MM-DD", with or without "Thh:mm:ss". The text is split by sscanf, the two encoders
// check the ranges, and the date and time parts are added into one value.
void ler(const json &o, const char *nome, TDateTime &destino)
{
    if (!o.contains(nome))
        return;
    const std::string t = texto(o, nome);
    // The zeros matter for a date without a time: sscanf leaves hh, mm and ss alone, and the
    // result is midnight.
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    char sobra = 0;
    // The final %c catches anything left after the seconds. "2025-03-01" gives 3 and
    // "2025-03-01T10:20:30" gives 6, while a trailing "-03:00" makes it 7 and a time without
    // seconds stops at 5.
    const int lidos = std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &m, &d, &hh, &mm, &ss, &sobra);
    double dia = 0, hora = 0;
    // Only the counts 3 and 6 pass. A null or empty value matches nothing and is refused here as
    // well, so a date that should stay unset must be left out of the JSON.
    if ((lidos != 3 && lidos != 6) || !zel::TryEncodeDate(y, m, d, dia) || !zel::TryEncodeTime(hh, mm, ss, 0, hora))
        throw ErroEntrada(std::string("campo \"") + nome + "\": data inválida \"" + t + "\"");
    destino = TDateTime(dia + hora);
}

/// A layout code read through the model's table; an unknown code is an error.
template <typename E>
void codigo(const json &o, const char *nome, E &destino, E (*conversao)(std::string_view, bool &))
{
    // An absent key never reaches the conversion, so the enumeration keeps its initial value. A
    // null does reach it, as an empty string, and is accepted only if the table knows the empty
    // code.
    if (!o.contains(nome))
        return;
    bool ok = false;
    const std::string t = texto(o, nome);
    const E valor = conversao(t, ok);
    if (!ok)
        throw ErroEntrada(std::string("campo \"") + nome + "\": código desconhecido \"" + t + "\"");
    // Assigned only after the conversion reported success, so a refused code never touches the
    // model.
    destino = valor;
}

// Returns a nested object by reference, without copying. An absent group becomes an empty object,
// so callers can read its fields unconditionally and every ler or codigo call leaves its
// destination alone. The reference points into the parsed document, which must outlive it.
const json &grupo(const json &o, const char *nome)
{
    // Static because a reference to it is returned; a local object would be gone by the time the
    // caller used it.
    static const json vazio = json::object();
    if (!o.contains(nome))
        return vazio;
    // A group that is present but has another type, null included, is an error and is not treated
    // as absent.
    if (!o[nome].is_object())
        throw ErroEntrada(std::string("grupo \"") + nome + "\": esperado um objeto");
    return o[nome];
}

// The counterpart of grupo for arrays: an absent list becomes an empty one, so the loops over it
// simply run zero times. A single object where a list is expected is refused, even if there is
// only one entry.
const json &lista(const json &o, const char *nome)
{
    static const json vazia = json::array();
    if (!o.contains(nome))
        return vazia;
    if (!o[nome].is_array())
        throw ErroEntrada(std::string("lista \"") + nome + "\": esperada uma lista");
    return o[nome];
}

// A template so that the issuer's and the recipient's addresses share one reader; any type used
// with it needs all the members named below. The keys are the same for both, including cPais and
// xPais.
template <typename Endereco>
void lerEndereco(const json &o, Endereco &e)
{
    ler(o, "xLgr", e.xLgr);
    ler(o, "nro", e.nro);
    ler(o, "xCpl", e.xCpl);
    ler(o, "xBairro", e.xBairro);
    ler(o, "cMun", e.cMun);
    ler(o, "xMun", e.xMun);
    ler(o, "UF", e.UF);
    ler(o, "CEP", e.CEP);
    ler(o, "cPais", e.cPais);
    ler(o, "xPais", e.xPais);
    ler(o, "fone", e.fone);
}

void lerICMS(const json &o, TICMS &i)
{
    codigo(o, "orig", i.orig, TextoParaOrigemMercadoria);
    // This conversion is called with the text alone, without the ok flag, so it doesn't fit codigo
    // and no unknown-code error is raised at this point. The contains test keeps the initial CST
    // when the key is absent.
    if (o.contains("CST"))
        i.CST = TextoParaCSTICMS(texto(o, "CST"));
    codigo(o, "CSOSN", i.CSOSN, TextoParaCSOSN);
    codigo(o, "modBC", i.modBC, TextoParaModBC);
    codigo(o, "modBCST", i.modBCST, TextoParaModBCST);
    codigo(o, "motDesICMS", i.motDesICMS, TextoParaMotivoDesoneracao);
    codigo(o, "motDesICMSST", i.motDesICMSST, TextoParaMotivoDesoneracao);
    codigo(o, "motRedAdRem", i.motRedAdRem, TextoParaMotRedAdRem);
    ler(o, "UFST", i.UFST);
    ler(o, "cBenefRBC", i.cBenefRBC);
    // Maps each JSON key to the Currency member it fills. A new value of the group needs just one
    // more row, provided the member is a Currency; fields of other types need their own ler or
    // codigo call above.
    const std::pair<const char *, Currency TICMS::*> valores[] = {
        {"pRedBC", &TICMS::pRedBC}, {"vBC", &TICMS::vBC}, {"pICMS", &TICMS::pICMS}, {"vICMS", &TICMS::vICMS},
        {"pMVAST", &TICMS::pMVAST}, {"pRedBCST", &TICMS::pRedBCST}, {"vBCST", &TICMS::vBCST},
        {"pICMSST", &TICMS::pICMSST}, {"vICMSST", &TICMS::vICMSST}, {"pBCOp", &TICMS::pBCOp},
        {"vBCSTRet", &TICMS::vBCSTRet}, {"vICMSSTRet", &TICMS::vICMSSTRet}, {"pCredSN", &TICMS::pCredSN},
        {"vCredICMSSN", &TICMS::vCredICMSSN}, {"vBCSTDest", &TICMS::vBCSTDest},
        {"vICMSSTDest", &TICMS::vICMSSTDest}, {"vICMSDeson", &TICMS::vICMSDeson}, {"vICMSOp", &TICMS::vICMSOp},
        {"pDif", &TICMS::pDif}, {"vICMSDif", &TICMS::vICMSDif}, {"vBCFCP", &TICMS::vBCFCP}, {"pFCP", &TICMS::pFCP},
        {"vFCP", &TICMS::vFCP}, {"vBCFCPST", &TICMS::vBCFCPST}, {"pFCPST", &TICMS::pFCPST},
        {"vFCPST", &TICMS::vFCPST}, {"vBCFCPSTRet", &TICMS::vBCFCPSTRet}, {"pFCPSTRet", &TICMS::pFCPSTRet},
        {"vFCPSTRet", &TICMS::vFCPSTRet}, {"pST", &TICMS::pST}, {"pRedBCEfet", &TICMS::pRedBCEfet},
        {"vBCEfet", &TICMS::vBCEfet}, {"pICMSEfet", &TICMS::pICMSEfet}, {"vICMSEfet", &TICMS::vICMSEfet},
        {"vICMSSubstituto", &TICMS::vICMSSubstituto}, {"vICMSSTDeson", &TICMS::vICMSSTDeson},
        {"pFCPDif", &TICMS::pFCPDif}, {"vFCPDif", &TICMS::vFCPDif}, {"vFCPEfet", &TICMS::vFCPEfet},
        {"adRemICMS", &TICMS::adRemICMS}, {"vICMSMono", &TICMS::vICMSMono}, {"qBCMono", &TICMS::qBCMono},
        {"adRemICMSReten", &TICMS::adRemICMSReten}, {"vICMSMonoReten", &TICMS::vICMSMonoReten},
        {"qBCMonoReten", &TICMS::qBCMonoReten}, {"pRedAdRem", &TICMS::pRedAdRem},
        {"vICMSMonoOp", &TICMS::vICMSMonoOp}, {"vICMSMonoDif", &TICMS::vICMSMonoDif},
        {"adRemICMSRet", &TICMS::adRemICMSRet}, {"vICMSMonoRet", &TICMS::vICMSMonoRet},
        {"qBCMonoRet", &TICMS::qBCMonoRet},
    };
    // Applies the pointer to member to i, so the row for "vBC" becomes ler(o, "vBC", i.vBC). Rows
    // whose key is absent change nothing.
    for (const auto &[nome, membro] : valores)
        ler(o, nome, i.*membro);
}

// Fills one entry of det, which the caller has just created in the model. Fields sit at different
// depths: nItem, infAdProd and the two obs groups belong to the item itself, the product data to
// prod and the taxes to imposto.
void lerItem(const json &o, TDetCollectionItem &det, int posicao)
{
    TProd &p = det.Prod;
    // The position in the list, counted from 1, serves as the default item number; an explicit
    // nItem read next replaces it. No check for repeated numbers is made here.
    p.nItem = posicao;
    ler(o, "nItem", p.nItem);
    ler(o, "infAdProd", det.infAdProd);
    const json &prod = grupo(o, "prod");
    ler(prod, "cProd", p.cProd);
    ler(prod, "cEAN", p.cEAN);
    ler(prod, "xProd", p.xProd);
    ler(prod, "NCM", p.NCM);
    ler(prod, "CEST", p.CEST);
    ler(prod, "cBenef", p.cBenef);
    ler(prod, "EXTIPI", p.EXTIPI);
    ler(prod, "CFOP", p.CFOP);
    ler(prod, "uCom", p.uCom);
    ler(prod, "qCom", p.qCom);
    ler(prod, "vUnCom", p.vUnCom);
    ler(prod, "vProd", p.vProd);
    ler(prod, "cEANTrib", p.cEANTrib);
    ler(prod, "uTrib", p.uTrib);
    ler(prod, "qTrib", p.qTrib);
    ler(prod, "vUnTrib", p.vUnTrib);
    ler(prod, "vFrete", p.vFrete);
    ler(prod, "vSeg", p.vSeg);
    ler(prod, "vDesc", p.vDesc);
    ler(prod, "vOutro", p.vOutro);
    codigo(prod, "indTot", p.IndTot, TextoParaIndicadorTotal);
    ler(prod, "xPed", p.xPed);
    ler(prod, "nItemPed", p.nItemPed);

    const json &imposto = grupo(o, "imposto");
    TImposto &imp = det.Imposto;
    // Each tax group is optional. Values are copied as given, and nothing is computed from base
    // and rate: a vBC of 100 with a pICMS of 18 doesn't produce a vICMS.
    ler(imposto, "vTotTrib", imp.vTotTrib);
    lerICMS(grupo(imposto, "ICMS"), imp.ICMS);
    const json &ipi = grupo(imposto, "IPI");
    codigo(ipi, "CST", imp.IPI.CST, TextoParaCSTIPI);
    ler(ipi, "cEnq", imp.IPI.cEnq);
    ler(ipi, "vBC", imp.IPI.vBC);
    ler(ipi, "pIPI", imp.IPI.pIPI);
    ler(ipi, "vIPI", imp.IPI.vIPI);
    ler(ipi, "qUnid", imp.IPI.qUnid);
    ler(ipi, "vUnid", imp.IPI.vUnid);
    const json &pis = grupo(imposto, "PIS");
    codigo(pis, "CST", imp.PIS.CST, TextoParaCSTPIS);
    ler(pis, "vBC", imp.PIS.vBC);
    ler(pis, "pPIS", imp.PIS.pPIS);
    ler(pis, "vPIS", imp.PIS.vPIS);
    ler(pis, "qBCProd", imp.PIS.qBCProd);
    ler(pis, "vAliqProd", imp.PIS.vAliqProd);
    const json &cofins = grupo(imposto, "COFINS");
    codigo(cofins, "CST", imp.COFINS.CST, TextoParaCSTCOFINS);
    ler(cofins, "vBC", imp.COFINS.vBC);
    ler(cofins, "pCOFINS", imp.COFINS.pCOFINS);
    ler(cofins, "vCOFINS", imp.COFINS.vCOFINS);
    ler(cofins, "qBCProd", imp.COFINS.qBCProd);
    ler(cofins, "vAliqProd", imp.COFINS.vAliqProd);
    // An item carries a single obsCont and a single obsFisco, each an object, whereas the keys of
    // the same name under infAdic are lists.
    ler(grupo(o, "obsCont"), "xCampo", det.obsCont.xCampo);
    ler(grupo(o, "obsCont"), "xTexto", det.obsCont.xTexto);
    ler(grupo(o, "obsFisco"), "xCampo", det.obsFisco.xCampo);
    ler(grupo(o, "obsFisco"), "xTexto", det.obsFisco.xTexto);
}

// Copies the parsed JSON into the two targets: document data into nfe, generation options into
// escritor. Groups are independent of each other and absent ones are skipped. The first bad field
// throws and leaves nfe partly filled, which is harmless because main then gives up before
// generating anything.
void lerDocumento(const json &raiz, TNFe &nfe, TNFeW &escritor)
{
    // Needed because contains is false on anything but an object: without this test a root such as
    // [] would read as a document with every group absent and raise no error.
    if (!raiz.is_object())
        throw ErroEntrada("o documento deve ser um objeto JSON");
    // Set before reading so that the layout version is 4.00 unless the JSON names another.
    nfe.infNFe.Versao = 4.00;
    ler(raiz, "versao", nfe.infNFe.Versao);

    const json &opcoes = grupo(raiz, "opcoes");
    // Default when no "fuso" option is given.
    escritor.Opcoes.Fuso.modo = TFusoHorario::Modo::UF;
    if (opcoes.contains("fuso")) {
        const std::string fuso = texto(opcoes, "fuso");
        int hh = 0, mm = 0;
        char sinal = 0;
        if (fuso == "UF") {
            escritor.Opcoes.Fuso.modo = TFusoHorario::Modo::UF;
        } else if (fuso == "sistema") {
            escritor.Opcoes.Fuso.modo = TFusoHorario::Modo::Sistema;
        } else if (std::sscanf(fuso.c_str(), "%c%2d:%2d", &sinal, &hh, &mm) == 3 && (sinal == '-' || sinal == '+')) {
            escritor.Opcoes.Fuso.modo = TFusoHorario::Modo::Fixo;
            // The sign applies to hours and minutes together: "-03:00" gives -(3 * 60 + 0) = -180,
            // "-03:30" gives -210 and "+05:30" gives 330.
            escritor.Opcoes.Fuso.offsetFixoMinutos = (sinal == '-' ? -1 : 1) * (hh * 60 + mm);
        } else {
            throw ErroEntrada("opção \"fuso\": use \"UF\", \"sistema\" ou um deslocamento como \"-03:00\"");
        }
    }
    // Accepts only a JSON true or false. Another type makes get throw the library's own exception,
    // which the general handler in main reports.
    if (opcoes.contains("identar"))
        escritor.Gerador.Opcoes.IdentarXML = opcoes["identar"].get<bool>();
    if (opcoes.contains("assinatura")) {
        const std::string a = texto(opcoes, "assinatura");
        // The comparison is exact, including upper and lower case. When the option is absent the
        // writer keeps its own default.
        if (a == "sempre") escritor.Opcoes.GerarTagAssinatura = TdfeTagAssinatura::taSempre;
        else if (a == "nunca") escritor.Opcoes.GerarTagAssinatura = TdfeTagAssinatura::taNunca;
        else if (a == "somenteSeAssinada") escritor.Opcoes.GerarTagAssinatura = TdfeTagAssinatura::taSomenteSeAssinada;
        else if (a == "somenteParaNaoAssinada")
            escritor.Opcoes.GerarTagAssinatura = TdfeTagAssinatura::taSomenteParaNaoAssinada;
        else throw ErroEntrada("opção \"assinatura\" desconhecida: " + a);
    }
    ler(opcoes, "idCSRT", escritor.IdCSRT);
    ler(opcoes, "CSRT", escritor.CSRT);

    const json &ide = grupo(raiz, "ide");
    TIde &i = nfe.Ide;
    // Several keys differ from the member they fill: mod goes to modelo, dhEmi to dEmi and
    // dhSaiEnt to dSaiEnt. The JSON follows the left-hand spelling.
    ler(ide, "cUF", i.cUF);
    ler(ide, "cNF", i.cNF);
    ler(ide, "natOp", i.natOp);
    ler(ide, "mod", i.modelo);
    ler(ide, "serie", i.serie);
    ler(ide, "nNF", i.nNF);
    ler(ide, "dhEmi", i.dEmi);
    ler(ide, "dhSaiEnt", i.dSaiEnt);
    codigo(ide, "tpNF", i.tpNF, TextoParaTipoNFe);
    codigo(ide, "idDest", i.idDest, TextoParaDestinoOperacao);
    ler(ide, "cMunFG", i.cMunFG);
    codigo(ide, "tpImp", i.tpImp, TextoParaTipoImpressao);
    codigo(ide, "tpEmis", i.tpEmis, TextoParaTipoEmissao);
    codigo(ide, "tpAmb", i.tpAmb, TextoParaTipoAmbiente);
    codigo(ide, "finNFe", i.finNFe, TextoParaFinalidadeNFe);
    codigo(ide, "indFinal", i.indFinal, TextoParaConsumidorFinal);
    codigo(ide, "indPres", i.indPres, TextoParaPresencaComprador);
    codigo(ide, "indIntermed", i.indIntermed, TextoParaIndIntermed);
    codigo(ide, "procEmi", i.procEmi, TextoParaProcessoEmissao);
    ler(ide, "verProc", i.verProc);
    ler(ide, "dhCont", i.dhCont);
    ler(ide, "xJust", i.xJust);
    for (const json &ref : lista(ide, "NFref")) {
        // New adds the entry to the collection and returns a reference to it, so the fields are
        // filled in place. Every list below is read the same way, and the order in the JSON
        // becomes the order in the model.
        TNFrefCollectionItem &r = i.NFref.New();
        ler(ref, "refNFe", r.refNFe);
        ler(ref, "refCTe", r.refCTe);
    }

    const json &emit = grupo(raiz, "emit");
    ler(emit, "CNPJCPF", nfe.Emit.CNPJCPF);
    ler(emit, "xNome", nfe.Emit.xNome);
    ler(emit, "xFant", nfe.Emit.xFant);
    ler(emit, "IE", nfe.Emit.IE);
    ler(emit, "IEST", nfe.Emit.IEST);
    ler(emit, "IM", nfe.Emit.IM);
    ler(emit, "CNAE", nfe.Emit.CNAE);
    codigo(emit, "CRT", nfe.Emit.CRT, TextoParaCRT);
    lerEndereco(grupo(emit, "enderEmit"), nfe.Emit.EnderEmit);

    const json &dest = grupo(raiz, "dest");
    ler(dest, "CNPJCPF", nfe.Dest.CNPJCPF);
    ler(dest, "idEstrangeiro", nfe.Dest.idEstrangeiro);
    ler(dest, "xNome", nfe.Dest.xNome);
    codigo(dest, "indIEDest", nfe.Dest.indIEDest, TextoParaIndIEDest);
    ler(dest, "IE", nfe.Dest.IE);
    ler(dest, "ISUF", nfe.Dest.ISUF);
    ler(dest, "IM", nfe.Dest.IM);
    ler(dest, "email", nfe.Dest.Email);
    lerEndereco(grupo(dest, "enderDest"), nfe.Dest.EnderDest);

    int posicao = 0;
    // The counter goes up before the call, so the first item gets position 1.
    for (const json &item : lista(raiz, "det"))
        lerItem(item, nfe.Det.New(), ++posicao);

    const json &tot = grupo(grupo(raiz, "total"), "ICMSTot");
    TICMSTot &t = nfe.Total.ICMSTot;
    // Same technique as in lerICMS, one row per Currency total. The totals are taken as written in
    // the JSON; they are not summed from the items here.
    const std::pair<const char *, Currency TICMSTot::*> totais[] = {
        {"vBC", &TICMSTot::vBC}, {"vICMS", &TICMSTot::vICMS}, {"vICMSDeson", &TICMSTot::vICMSDeson},
        {"vFCPUFDest", &TICMSTot::vFCPUFDest}, {"vICMSUFDest", &TICMSTot::vICMSUFDest},
        {"vICMSUFRemet", &TICMSTot::vICMSUFRemet}, {"vFCP", &TICMSTot::vFCP}, {"vBCST", &TICMSTot::vBCST},
        {"vST", &TICMSTot::vST}, {"vFCPST", &TICMSTot::vFCPST}, {"vFCPSTRet", &TICMSTot::vFCPSTRet},
        {"vProd", &TICMSTot::vProd}, {"vFrete", &TICMSTot::vFrete}, {"vSeg", &TICMSTot::vSeg},
        {"vDesc", &TICMSTot::vDesc}, {"vII", &TICMSTot::vII}, {"vIPI", &TICMSTot::vIPI},
        {"vIPIDevol", &TICMSTot::vIPIDevol}, {"vPIS", &TICMSTot::vPIS}, {"vCOFINS", &TICMSTot::vCOFINS},
        {"vOutro", &TICMSTot::vOutro}, {"vNF", &TICMSTot::vNF}, {"vTotTrib", &TICMSTot::vTotTrib},
        {"qBCMono", &TICMSTot::qBCMono}, {"vICMSMono", &TICMSTot::vICMSMono},
        {"qBCMonoReten", &TICMSTot::qBCMonoReten}, {"vICMSMonoReten", &TICMSTot::vICMSMonoReten},
        {"qBCMonoRet", &TICMSTot::qBCMonoRet}, {"vICMSMonoRet", &TICMSTot::vICMSMonoRet},
    };
    for (const auto &[nome, membro] : totais)
        ler(tot, nome, t.*membro);

    const json &transp = grupo(raiz, "transp");
    codigo(transp, "modFrete", nfe.Transp.modFrete, TextoParaModalidadeFrete);
    const json &ta = grupo(transp, "transporta");
    ler(ta, "CNPJCPF", nfe.Transp.Transporta.CNPJCPF);
    ler(ta, "xNome", nfe.Transp.Transporta.xNome);
    ler(ta, "IE", nfe.Transp.Transporta.IE);
    ler(ta, "xEnder", nfe.Transp.Transporta.xEnder);
    ler(ta, "xMun", nfe.Transp.Transporta.xMun);
    ler(ta, "UF", nfe.Transp.Transporta.UF);

    const json &cobr = grupo(raiz, "cobr");
    const json &fat = grupo(cobr, "fat");
    ler(fat, "nFat", nfe.Cobr.Fat.nFat);
    ler(fat, "vOrig", nfe.Cobr.Fat.vOrig);
    ler(fat, "vDesc", nfe.Cobr.Fat.vDesc);
    ler(fat, "vLiq", nfe.Cobr.Fat.vLiq);
    for (const json &d : lista(cobr, "dup")) {
        TDupCollectionItem &dup = nfe.Cobr.Dup.New();
        ler(d, "nDup", dup.nDup);
        ler(d, "dVenc", dup.dVenc);
        ler(d, "vDup", dup.vDup);
    }

    const json &pag = grupo(raiz, "pag");
    ler(pag, "vTroco", nfe.pag.vTroco);
    for (const json &d : lista(pag, "detPag")) {
        // nfe.pag is both the group, holding vTroco, and the collection of payments, so the
        // entries are added to it directly.
        TpagCollectionItem &p = nfe.pag.New();
        codigo(d, "indPag", p.indPag, TextoParaIndicadorPagamento);
        codigo(d, "tPag", p.tPag, TextoParaFormaPagamento);
        ler(d, "xPag", p.xPag);
        ler(d, "vPag", p.vPag);
        ler(d, "dPag", p.dPag);
        ler(d, "CNPJPag", p.CNPJPag);
        ler(d, "UFPag", p.UFPag);
        codigo(d, "tpIntegra", p.tpIntegra, TextoParaTpIntegra);
        ler(d, "CNPJ", p.CNPJ);
        codigo(d, "tBand", p.tBand, TextoParaBandeiraCartao);
        ler(d, "cAut", p.cAut);
        ler(d, "CNPJReceb", p.CNPJReceb);
        ler(d, "idTermPag", p.idTermPag);
    }

    const json &adic = grupo(raiz, "infAdic");
    ler(adic, "infAdFisco", nfe.InfAdic.infAdFisco);
    ler(adic, "infCpl", nfe.InfAdic.infCpl);
    for (const json &o : lista(adic, "obsCont")) {
        auto &obs = nfe.InfAdic.obsCont.New();
        ler(o, "xCampo", obs.xCampo);
        ler(o, "xTexto", obs.xTexto);
    }
    for (const json &o : lista(adic, "obsFisco")) {
        auto &obs = nfe.InfAdic.obsFisco.New();
        ler(o, "xCampo", obs.xCampo);
        ler(o, "xTexto", obs.xTexto);
    }

    const json &resp = grupo(raiz, "infRespTec");
    ler(resp, "CNPJ", nfe.infRespTec.CNPJ);
    ler(resp, "xContato", nfe.infRespTec.xContato);
    ler(resp, "email", nfe.infRespTec.email);
    ler(resp, "fone", nfe.infRespTec.fone);

    const json &supl = grupo(raiz, "infNFeSupl");
    ler(supl, "qrCode", nfe.infNFeSupl.qrCode);
    ler(supl, "urlChave", nfe.infNFeSupl.urlChave);

    // The signature values are carried over as text; nothing is signed or verified at this point.
    const json &sig = grupo(raiz, "signature");
    ler(sig, "DigestValue", nfe.signature.DigestValue);
    ler(sig, "SignatureValue", nfe.signature.SignatureValue);
    ler(sig, "X509Certificate", nfe.signature.X509Certificate);

    const json &prot = grupo(raiz, "protNFe");
    // The JSON group is called protNFe, but its fields live in procNFe. This tpAmb is separate
    // from the one in ide, and the two are not compared.
    codigo(prot, "tpAmb", nfe.procNFe.tpAmb, TextoParaTipoAmbiente);
    ler(prot, "verAplic", nfe.procNFe.verAplic);
    ler(prot, "chNFe", nfe.procNFe.chNFe);
    ler(prot, "dhRecbto", nfe.procNFe.dhRecbto);
    ler(prot, "nProt", nfe.procNFe.nProt);
    ler(prot, "digVal", nfe.procNFe.digVal);
    ler(prot, "cStat", nfe.procNFe.cStat);
    ler(prot, "xMotivo", nfe.procNFe.xMotivo);
    ler(prot, "cMsg", nfe.procNFe.cMsg);
    ler(prot, "xMsg", nfe.procNFe.xMsg);
}

} // namespace

// Parses the options, reads the JSON, fills the model, generates the XML and writes it. Status 1
// covers every failure, bad usage included; 2 is kept for a document that was written but raised
// alerts under --estrito.
int main(int argc, char **argv)
{
    std::string entrada, saida;
    bool estrito = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(ajuda, stdout);
            return 0;
        }
        if (arg == "--estrito") {
            estrito = true;
        } else if (arg == "--saida" && i + 1 < argc) {
            saida = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "nfe-write: opção desconhecida: %s (veja --help)\n", arg.c_str());
            return 1;
        } else if (entrada.empty()) {
            // An empty argument leaves entrada empty, and so ends in the help text below.
            entrada = arg;
        } else {
            std::fprintf(stderr, "nfe-write: só um documento por vez (veja --help)\n");
            return 1;
        }
    }
    if (entrada.empty()) {
        std::fputs(ajuda, stderr);
        return 1;
    }
    try {
        std::ifstream arquivo(entrada, std::ios::binary);
        if (!arquivo)
            throw ErroEntrada("não foi possível abrir " + entrada);
        json raiz;
        // Inner handler so that a syntax error is reported as invalid JSON, with the parser's
        // message attached. Type errors raised later, while fields are read, don't pass through
        // here.
        try {
            raiz = json::parse(arquivo);
        } catch (const json::exception &e) {
            throw ErroEntrada(std::string("JSON inválido: ") + e.what());
        }
        TNFe nfe;
        // The writer is tied to nfe before it is filled, because lerDocumento also sets options on
        // the writer. Declaring nfe first means it is destroyed last, so it outlives the writer.
        TNFeW escritor(nfe);
        lerDocumento(raiz, nfe, escritor);
        // Must follow lerDocumento, since it generates from the filled model; only after it are
        // the alerts and the XML text read from Gerador.
        escritor.GerarXml();
        // Alerts go to stderr, so they never mix with XML sent to stdout, and they don't stop the
        // document from being written.
        for (const auto &alerta : escritor.Gerador.ListaDeAlertas)
            std::fprintf(stderr, "alerta: %s\n", alerta.c_str());
        const std::string &xml = escritor.Gerador.ArquivoFormatoXML;
        if (saida.empty()) {
            std::fwrite(xml.data(), 1, xml.size(), stdout);
            // Ends the terminal output with a newline. The file branch adds none, so the file
            // holds just the generated text.
            std::fputc('\n', stdout);
        } else {
            std::ofstream out(saida, std::ios::binary);
            out << xml;
            if (!out)
                throw ErroEntrada("não foi possível gravar " + saida);
        }
        // Reads as (estrito && there are alerts) ? 2 : 0. The XML has already been written by
        // then, so status 2 doesn't mean the output is missing.
        return estrito && !escritor.Gerador.ListaDeAlertas.empty() ? 2 : 0;
    } catch (const ErroEntrada &e) {
        std::fprintf(stderr, "nfe-write: %s: %s\n", entrada.c_str(), e.what());
        return 1;
    } catch (const std::exception &e) {
        // Catches everything that isn't an ErroEntrada, such as a JSON type error from a get call
        // or an exception thrown while generating.
        std::fprintf(stderr, "nfe-write: %s: %s\n", entrada.c_str(), e.what());
        return 1;
    }
}
