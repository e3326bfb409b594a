// A stand-in for the SiTef client library: the eleven exports, a dialogue
// read from a script, and a journal of every call.
//
// ZEL_FAKE_CLISITEF_SCRIPT names the script, read again at every
// ConfiguraIntSiTefInterativoEx (and at the first PIN pad call when no
// configuration came first). ZEL_FAKE_CLISITEF_JOURNAL names the journal
// (default: the script's name + ".journal"): one JSON object per line, texts
// as the library received them (CP1252 bytes above 127 as \u00XX).
//
// Script lines ("#" starts a comment):
//   configura STATUS              status of ConfiguraIntSiTefInterativoEx (0)
//   inicia STATUS                 starts the passes of the next function
//                                 (the Nth IniciaFuncao takes the Nth block)
//   pinpad STATUS TEXT            ObtemDadoPinPadDiretoEx: status, and the
//                                 output, blank-padded to all 23 bytes (no NUL)
//   passo STATUS CMD FIELD MIN MAX | TEXT | ANSWER | CONTINUA
//       one ContinuaFuncaoSiTefInterativo pass: what the library returns,
//       then what it expects in the next call: the answer ("*" any, "#N" N
//       bytes, else the exact text) and Continua ("*" any). TEXT "@encher"
//       fills the whole buffer without a NUL. "\n", "\r", "\xHH" and "\\"
//       are escapes in TEXT and ANSWER.
// A pass whose expectation fails answers -2 (the journal says why); a
// function without more passes answers -3.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// extern "C" keeps the names unmangled, so a program that looks the functions up by name finds
// them. The explicit default visibility keeps them exported even when the build hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One scripted pass. The numbers and texto go out in the call that serves the pass; resposta and
// continua are held back and compared with what the call after it brings in. A "*" accepts
// anything, so a line that gives nothing but numbers checks nothing.
struct Passo {
    std::int32_t status = 0;
    std::int16_t comando = 0;
    std::int32_t campo = 0;
    std::int16_t minimo = 0, maximo = 0;
    std::string texto;
    std::string resposta = "*";
    std::string continua = "*";
};

// The passes between one "inicia" and the next. The default status is what a block gets when a
// "passo" opens it without an "inicia" before it.
struct Funcao {
    std::int32_t status = 10000;
    std::vector<Passo> passos;
};

// The position in the script is the pair funcaoAtual and proximoPasso. The entry points that read
// or move it hold trava for the whole call.
struct Estado {
    std::mutex trava;
    bool carregado = false;
    std::int32_t statusConfigura = 0;
    std::int32_t statusPinPad = 0;
    std::string saidaPinPad;
    std::vector<Funcao> funcoes;
    // -1 means no function was started yet; IniciaFuncao increments before it looks up, so the
    // first one lands on block 0.
    int funcaoAtual = -1;
    std::size_t proximoPasso = 0;
    // The pass served last, whose expectation is still open; null when there is nothing to check.
    // It points into funcoes, which stays valid because those vectors change in lerRoteiro alone,
    // and that also resets this pointer.
    const Passo *anterior = nullptr;
};

// Built on first use, so the calls of the library share one script and one position. Journal
// writing does not depend on it.
Estado &estado()
{
    static Estado e;
    return e;
}

// An unset variable and an empty one give the same result, so callers test for empty alone.
std::string variavel(const char *nome)
{
    const char *v = std::getenv(nome);
    return v ? std::string{v} : std::string{};
}

// An empty result, when neither variable is set, turns the journal off.
std::string arquivoJournal()
{
    std::string j = variavel("ZEL_FAKE_CLISITEF_JOURNAL");
    if (j.empty()) {
        const std::string s = variavel("ZEL_FAKE_CLISITEF_SCRIPT");
        if (!s.empty())
            j = s + ".journal";
    }
    return j;
}

std::string json(const std::string &texto)
{
    std::string out = "\"";
    for (unsigned char c : texto) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A null argument is journaled as an empty text, because building a std::string from a null
// pointer is undefined.
std::string texto(const char *p)
{
    return p ? std::string{p} : std::string{};
}

/// Appends one line "{"funcao":NAME,<campos>}" to the journal.
void registrar(const std::string &funcao, const std::string &campos = {})
{
    // The name is looked up anew for each line, so a changed environment takes effect at the next
    // call.
    const std::string caminho = arquivoJournal();
    if (caminho.empty())
        return;
    // Opened and closed per call, so the line has left the stream's buffer when the function
    // returns and a test can read the journal while the library stays loaded. Appending keeps the
    // lines of earlier loads.
    std::ofstream out{caminho, std::ios::app | std::ios::binary};
    // campos must already be valid JSON members without a leading comma; it is written as it
    // stands.
    out << "{\"funcao\":" << json(funcao) << (campos.empty() ? "" : ",") << campos << "}\n";
}

// An unknown escape yields the character after the backslash, which is also how a doubled
// backslash becomes one. A lone backslash at the end is kept.
std::string desescapar(const std::string &t)
{
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\\' || i + 1 >= t.size()) {
            out += t[i];
            continue;
        }
        const char c = t[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x' && i + 2 < t.size()) {
            // Needs both digits to be present: in "\x41" i stands on the x at 1, and 1 + 2 < 4
            // holds, giving "A". The shorter "\x4" fails the test and comes out as "x4".
            out += static_cast<char>(std::strtol(t.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Trimming "\r" lets a script with CRLF line ends parse the same. It runs before the escapes are
// resolved, so a blank that must survive at an edge of a text is written "\x20".
std::string aparar(const std::string &t)
{
    const auto a = t.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    const auto b = t.find_last_not_of(" \t\r");
    return t.substr(a, b - a + 1);
}

// Puts the state back to its defaults before reading, so nothing of an earlier script remains and
// the next IniciaFuncao takes the first block again. The caller holds e.trava.
void lerRoteiro(Estado &e)
{
    // Set even when the file cannot be opened, so garantirRoteiro does not try again. The script
    // then has no blocks and IniciaFuncao answers -3.
    e.carregado = true;
    e.statusConfigura = 0;
    e.statusPinPad = 0;
    e.saidaPinPad.clear();
    e.funcoes.clear();
    e.funcaoAtual = -1;
    e.proximoPasso = 0;
    e.anterior = nullptr;
    std::ifstream in{variavel("ZEL_FAKE_CLISITEF_SCRIPT"), std::ios::binary};
    std::string linha;
    while (std::getline(in, linha)) {
        linha = aparar(linha);
        // A "#" counts as a comment at the start of the line alone; further on it belongs to the
        // text, as in an ANSWER of "#5".
        if (linha.empty() || linha[0] == '#')
            continue;
        std::istringstream palavras{linha};
        std::string chave;
        palavras >> chave;
        if (chave == "configura") {
            // A repeated "configura" overwrites the earlier one; the same goes for "pinpad".
            palavras >> e.statusConfigura;
        } else if (chave == "inicia") {
            Funcao f;
            palavras >> f.status;
            e.funcoes.push_back(f);
        } else if (chave == "pinpad") {
            palavras >> e.statusPinPad;
            std::string resto;
            std::getline(palavras, resto);
            e.saidaPinPad = desescapar(aparar(resto));
        } else if (chave == "passo") {
            // Passes written before the first "inicia" get a block of their own, with the default
            // start status.
            if (e.funcoes.empty())
                e.funcoes.emplace_back();
            std::vector<std::string> partes;
            // Skips the five letters of "passo"; what follows is cut at the bars. " 0 21 0 1 5 |
            // Valor | #4 | 0" gives the parts "0 21 0 1 5", "Valor", "#4" and "0". A bar cannot be
            // escaped, so a text needs "\x7C" for one.
            std::string resto = linha.substr(5);
            std::size_t inicio = 0;
            for (;;) {
                const auto barra = resto.find('|', inicio);
                partes.push_back(aparar(resto.substr(inicio, barra == std::string::npos ? barra : barra - inicio)));
                if (barra == std::string::npos)
                    break;
                inicio = barra + 1;
            }
            Passo p;
            // Numbers left out at the end of the list stay 0.
            int comando = 0, minimo = 0, maximo = 0;
            std::istringstream numeros{partes[0]};
            numeros >> p.status >> comando >> p.campo >> minimo >> maximo;
            p.comando = static_cast<std::int16_t>(comando);
            p.minimo = static_cast<std::int16_t>(minimo);
            p.maximo = static_cast<std::int16_t>(maximo);
            // "@encher" stays a marker here, since the size of the buffer is known only when the
            // pass is served.
            if (partes.size() > 1)
                p.texto = partes[1] == "@encher" ? partes[1] : desescapar(partes[1]);
            // A missing ANSWER keeps "*", while an empty one between bars demands an empty answer.
            // The escapes stay unresolved until conferir, so "\x2A" can demand a real asterisk.
            if (partes.size() > 2)
                p.resposta = partes[2].empty() ? std::string{} : partes[2];
            // Here an empty part counts as missing and keeps "*", unlike the ANSWER.
            if (partes.size() > 3 && !partes[3].empty())
                p.continua = partes[3];
            e.funcoes.back().passos.push_back(p);
        }
    }
}

// For the entry points that may be called before any configuration. A script already read keeps
// its position. The caller holds e.trava.
void garantirRoteiro(Estado &e)
{
    if (!e.carregado)
        lerRoteiro(e);
}

/// Why the answer of the previous pass is not the one expected, or empty.
std::string conferir(const Passo &p, const std::string &resposta, std::int32_t continua)
{
    // Compared as decimal text, and before the answer, so a call that is wrong in both is reported
    // for Continua.
    if (p.continua != "*" && std::to_string(continua) != p.continua)
        return "Continua " + std::to_string(continua) + " em vez de " + p.continua;
    if (p.resposta == "*")
        return {};
    // "#4" accepts any four bytes, such as "1234", and the journal names both lengths otherwise.
    // The test looks at the text before escapes are resolved, so an escaped "#" is taken as a
    // literal answer.
    if (!p.resposta.empty() && p.resposta[0] == '#') {
        const std::size_t n = std::strtoul(p.resposta.c_str() + 1, nullptr, 10);
        return resposta.size() == n ? std::string{}
                                    : "resposta de " + std::to_string(resposta.size()) + " bytes em vez de " +
                                          std::to_string(n);
    }
    const std::string esperada = desescapar(p.resposta);
    return resposta == esperada ? std::string{} : "resposta " + json(resposta) + " em vez de " + json(esperada);
}

// Journals the loading and unloading of the library through the constructor and destructor of a
// static object. That works at these moments because registrar uses nothing but the environment
// and a file, not estado().
struct Registro {
    Registro() { registrar("carregada"); }
    ~Registro() { registrar("descarregada"); }
} g_registro;

} // namespace

FAKE_EXPORT std::int32_t ConfiguraIntSiTefInterativoEx(const char *ip, const char *loja, const char *terminal,
                                                        std::int16_t resultado, const char *parametros)
{
    Estado &e = estado();
    std::lock_guard<std::mutex> trava{e.trava};
    // Read before the journal line and the return, because both use the status the script sets.
    lerRoteiro(e);
    registrar("Configura", "\"ip\":" + json(texto(ip)) + ",\"loja\":" + json(texto(loja)) + ",\"terminal\":" +
                               json(texto(terminal)) + ",\"resultado\":" + std::to_string(resultado) +
                               ",\"parametros\":" + json(texto(parametros)) +
                               ",\"status\":" + std::to_string(e.statusConfigura));
    return e.statusConfigura;
}

FAKE_EXPORT std::int32_t IniciaFuncaoSiTefInterativo(std::int32_t modalidade, const char *valor, const char *cupom,
                                                      const char *data, const char *hora, const char *operador,
                                                      const char *parametros)
{
    Estado &e = estado();
    std::lock_guard<std::mutex> trava{e.trava};
    garantirRoteiro(e);
    // Moves on even when the block's status is a failure, so each call uses up one block. With two
    // blocks the third call gets index 2 and answers -3.
    ++e.funcaoAtual;
    e.proximoPasso = 0;
    // The last pass of the function before is dropped unchecked; otherwise its expectation would
    // be applied to the first call of this one.
    e.anterior = nullptr;
    const std::int32_t status =
        e.funcaoAtual < static_cast<int>(e.funcoes.size()) ? e.funcoes[static_cast<std::size_t>(e.funcaoAtual)].status
                                                           : -3;
    registrar("Inicia", "\"modalidade\":" + std::to_string(modalidade) + ",\"valor\":" + json(texto(valor)) +
                            ",\"cupom\":" + json(texto(cupom)) + ",\"data\":" + json(texto(data)) +
                            ",\"hora\":" + json(texto(hora)) + ",\"operador\":" + json(texto(operador)) +
                            ",\"parametros\":" + json(texto(parametros)) + ",\"status\":" + std::to_string(status));
    return status;
}

FAKE_EXPORT std::int32_t ContinuaFuncaoSiTefInterativo(std::int16_t *comando, std::int32_t *campo,
                                                        std::int16_t *minimo, std::int16_t *maximo, char *buffer,
                                                        std::int32_t tamanho, std::int32_t continua)
{
    Estado &e = estado();
    std::lock_guard<std::mutex> trava{e.trava};
    // What came in: at most the buffer's size, read like the real library
    // would, up to its NUL.
    const std::string recebido{buffer, tamanho > 0 ? ::strnlen(buffer, static_cast<std::size_t>(tamanho)) : 0};
    // recebido is a copy, so the journal still shows what came in after the buffer is overwritten
    // below.
    std::string base = "\"continua\":" + std::to_string(continua) + ",\"buffer\":" + json(recebido) +
                       ",\"tamanho\":" + std::to_string(tamanho);
    // Runs before the test for remaining passes, so the answer to the last pass of a function is
    // checked too. The first call after IniciaFuncao has nothing to be compared with.
    if (e.anterior) {
        const std::string erro = conferir(*e.anterior, recebido, continua);
        if (!erro.empty()) {
            // Cleared so the next call is not held to the same expectation; it goes on with the
            // following pass. The output arguments stay untouched on this path.
            e.anterior = nullptr;
            registrar("Continua", base + ",\"status\":-2,\"erro\":" + json(erro));
            return -2;
        }
    }
    // Also true when no function was started, since funcaoAtual is then -1.
    if (e.funcaoAtual < 0 || e.funcaoAtual >= static_cast<int>(e.funcoes.size()) ||
        e.proximoPasso >= e.funcoes[static_cast<std::size_t>(e.funcaoAtual)].passos.size()) {
        registrar("Continua", base + ",\"status\":-3,\"erro\":\"roteiro esgotado\"");
        return -3;
    }
    const Passo &p = e.funcoes[static_cast<std::size_t>(e.funcaoAtual)].passos[e.proximoPasso++];
    e.anterior = &p;
    *comando = p.comando;
    *campo = p.campo;
    *minimo = p.minimo;
    *maximo = p.maximo;
    // Without room the buffer is left alone; this also keeps the subtraction of 1 below from
    // wrapping around.
    if (tamanho > 0) {
        if (p.texto == "@encher") {
            std::memset(buffer, 'A', static_cast<std::size_t>(tamanho));
        } else {
            // Cuts the text so the NUL fits: for ten characters and a tamanho of 8, seven are
            // copied and the NUL goes to index 7.
            const std::size_t n = std::min(p.texto.size(), static_cast<std::size_t>(tamanho) - 1);
            std::memcpy(buffer, p.texto.data(), n);
            buffer[n] = '\0';
        }
    }
    registrar("Continua", base + ",\"status\":" + std::to_string(p.status) + ",\"comando\":" +
                              std::to_string(p.comando) + ",\"campo\":" + std::to_string(p.campo));
    return p.status;
}

// Leaves the position in the script as it is; the next IniciaFuncao moves it. The lock keeps the
// journal line apart from those of the other locked calls.
FAKE_EXPORT void FinalizaFuncaoSiTefInterativo(std::int16_t confirma, const char *cupom, const char *data,
                                                const char *hora, const char *parametros)
{
    Estado &e = estado();
    std::lock_guard<std::mutex> trava{e.trava};
    registrar("Finaliza", "\"confirma\":" + std::to_string(confirma) + ",\"cupom\":" + json(texto(cupom)) +
                              ",\"data\":" + json(texto(data)) + ",\"hora\":" + json(texto(hora)) +
                              ",\"parametros\":" + json(texto(parametros)));
}

FAKE_EXPORT std::int32_t ObtemDadoPinPadDiretoEx(const char *chave, const char *identificador,
                                                  const char *requisicao, char *saida)
{
    Estado &e = estado();
    std::lock_guard<std::mutex> trava{e.trava};
    garantirRoteiro(e);
    registrar("ObtemDadoPinPad", "\"chave\":" + json(texto(chave)) + ",\"identificador\":" +
                                     json(texto(identificador)) + ",\"requisicao\":" + json(texto(requisicao)) +
                                     ",\"status\":" + std::to_string(e.statusPinPad));
    // Always all 23 bytes, and no NUL: a caller that reads up to a NUL
    // runs past the area.
    std::string cheio = e.saidaPinPad;
    // Pads or cuts: "1234" gets 19 blanks, and a longer text loses what lies past byte 23. saida
    // must have room for 23 bytes.
    cheio.resize(23, ' ');
    std::memcpy(saida, cheio.data(), 23);
    return e.statusPinPad;
}

FAKE_EXPORT std::int32_t EscreveMensagemPermanentePinPad(const char *)
{
    registrar("EscreveMensagemPermanentePinPad");
    return 0;
}

FAKE_EXPORT std::int32_t ObtemQuantidadeTransacoesPendentes(const char *, const char *)
{
    registrar("ObtemQuantidadeTransacoesPendentes");
    return 0;
}

// The result is fixed, not scripted, and the output argument is not written.
FAKE_EXPORT std::int32_t ValidaCampoCodigoEmBarras(const char *, std::int16_t *)
{
    registrar("ValidaCampoCodigoEmBarras");
    return 0;
}

// Answers -1 whatever is asked, without touching the reply buffer or the output arguments.
FAKE_EXPORT std::int32_t EnviaRecebeSiTefDireto(std::int16_t, std::int16_t, std::int16_t, const char *,
                                                 std::int16_t, char *, std::int16_t, std::int16_t *, std::int16_t,
                                                 const char *, const char *, const char *, const char *,
                                                 const char *)
{
    registrar("EnviaRecebeSiTefDireto");
    return -1;
}

FAKE_EXPORT std::int32_t VerificaPresencaPinPad()
{
    registrar("VerificaPresencaPinPad");
    return 1;
}

#ifndef FAKE_CLISITEF_SEM_LEDIGITO
// A build that defines FAKE_CLISITEF_SEM_LEDIGITO lacks this export, so a lookup of the name fails
// there. Otherwise it answers 0 and leaves the output buffer alone.
FAKE_EXPORT std::int32_t LeDigitoPinPad(const char *, char *)
{
    registrar("LeDigitoPinPad");
    return 0;
}
#endif
