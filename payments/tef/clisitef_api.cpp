/*
 * Loads the SiTef client shared library at run time and forwards calls to its C exports.
 * carregar() fills an array of addresses in the order of the name table, and each wrapper picks
 * its entry by a Funcao index, casts it to the matching signature and passes its texts on as
 * CP1252. The library handle, the address array and the loaded flag are shared by all of this, and
 * only a complete bind sets the flag. The PIN pad query differs from the other wrappers: it works
 * with what is already bound, builds a fixed-width request and cuts the typed number out of the
 * answer.
 */
#include "payments/tef/clisitef_api.h"

#include "common/app/home.h"
#include "common/util/cp1252.h"
#include "payments/tef/tef_erros.h"

#include <dlfcn.h>

#include <cstring>

namespace zel::tef {

namespace fs = std::filesystem;

namespace {

// The exports' C signatures.
using FnConfigura = std::int32_t (*)(const char *, const char *, const char *, std::int16_t, const char *);
using FnInicia = std::int32_t (*)(std::int32_t, const char *, const char *, const char *, const char *, const char *,
                                  const char *);
using FnContinua = std::int32_t (*)(std::int16_t *, std::int32_t *, std::int16_t *, std::int16_t *, char *,
                                    std::int32_t, std::int32_t);
using FnFinaliza = void (*)(std::int16_t, const char *, const char *, const char *, const char *);
using FnObtemDadoPinPad = std::int32_t (*)(const char *, const char *, const char *, char *);

// These values index both kNomesFuncoes and m_funcoes, so the order must match the name table
// exactly. An entry moved on one side alone would call one export through another's signature.
enum Funcao {
    fConfigura = 0,
    fInicia,
    fContinua,
    fFinaliza,
    fEscreveMensagem,
    fQuantidadePendentes,
    fValidaCodigoBarras,
    fEnviaRecebe,
    fVerificaPinPad,
    fObtemDadoPinPad,
    fLeDigito
};

// The PIN pad answers at most this many bytes, with no NUL when it is full.
constexpr std::size_t kTamanhoSaidaPinPad = 23;

// The result is a temporary. The wrappers take its c_str() inside the call expression itself,
// which keeps it alive until the export returns; a pointer stored beforehand would dangle.
std::string ansi(const std::string &utf8)
{
    return Utf8ToCp1252(utf8);
}

// resize() does both jobs: a short text gains trailing spaces and a long one loses its end. The
// width counts bytes, which equals columns for the ASCII texts used here.
std::string preencher(std::string texto, std::size_t largura)
{
    texto.resize(largura, ' ');
    return texto;
}

// One entry is always 69 bytes: 2 + 2 for the lengths, 32 for the prompt, 16 for the confirmation,
// 1 for the bar and 16 for the mask.
std::string entradaPinPad(int minimo, int maximo, const std::string &prompt, const std::string &confirmacao,
                          const std::string &mascara)
{
    // Valid for 0 to 99 only: 8 becomes "08" and 11 becomes "11", while 100 would produce a
    // character that is not a digit.
    auto doisDigitos = [](int n) {
        return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    };
    // Each text is cut or padded to its field: the prompt is two 16-column
    // lines, so a longer one would push the rest of the request out of place.
    return doisDigitos(minimo) + doisDigitos(maximo) + preencher(prompt, 32) + preencher(confirmacao, 16) + "|" +
           preencher(mascara, 16);
}

} // namespace

// dlsym looks these names up literally, and an error message quotes the one that failed. Keep them
// in the order of Funcao.
const std::array<const char *, TZarTEFCliSiTefAPI::kQuantidadeFuncoes> TZarTEFCliSiTefAPI::kNomesFuncoes = {
    "ConfiguraIntSiTefInterativoEx",
    "IniciaFuncaoSiTefInterativo",
    "ContinuaFuncaoSiTefInterativo",
    "FinalizaFuncaoSiTefInterativo",
    "EscreveMensagemPermanentePinPad",
    "ObtemQuantidadeTransacoesPendentes",
    "ValidaCampoCodigoEmBarras",
    "EnviaRecebeSiTefDireto",
    "VerificaPresencaPinPad",
    "ObtemDadoPinPadDiretoEx",
    "LeDigitoPinPad",
};

TZarTEFCliSiTefAPI::TZarTEFCliSiTefAPI() = default;

TZarTEFCliSiTefAPI::~TZarTEFCliSiTefAPI()
{
    // This acts only after a complete bind, and then it nulls the handle, so the check that
    // follows cannot close the library a second time.
    descarregar();
    // A load that failed half-way keeps the file open until here.
    if (m_biblioteca)
        ::dlclose(m_biblioteca);
}

// With the program in /opt/app and PathDLL "tef", the result is /opt/app/tef/libclisitef.so; an
// absolute PathDLL is used as given. The normalisation works on the text alone, without looking at
// the disk.
fs::path TZarTEFCliSiTefAPI::CaminhoBiblioteca() const
{
    const fs::path programa = executableFolder();
    fs::path pasta = PathDLL.empty() ? programa : fs::path(PathDLL);
    if (pasta.is_relative())
        pasta = programa / pasta;
    return (pasta / NomeDLL).lexically_normal();
}

void TZarTEFCliSiTefAPI::SetInicializada(bool valor)
{
    if (valor == m_inicializada)
        return;
    if (valor)
        carregar();
    else
        descarregar();
}

// A failed load can be resumed. If the eighth name is missing, the first seven stay bound and the
// file stays open; the next call skips those seven and tries again from the eighth.
void TZarTEFCliSiTefAPI::carregar()
{
    if (m_inicializada)
        return;
    const std::string caminho = CaminhoBiblioteca().string();
    for (int i = 0; i < kQuantidadeFuncoes; ++i) {
        if (m_funcoes[i])
            continue;
        // RTLD_NOW resolves the library's own undefined functions here, so an unmet dependency
        // fails at load and not in the middle of a payment. RTLD_LOCAL keeps its symbols from
        // resolving references in libraries loaded later.
        if (!m_biblioteca)
            m_biblioteca = ::dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
        void *endereco = m_biblioteca ? ::dlsym(m_biblioteca, kNomesFuncoes[i]) : nullptr;
        // A file that did not open and an export that was not found both end here. When the file
        // is the problem, the message names the first export still unbound.
        if (!endereco) {
            m_funcoes[i] = nullptr;
            throw EZarTEFErro(std::string("Erro ao carregar a função:") + kNomesFuncoes[i] + " de: " + caminho);
        }
        m_funcoes[i] = endereco;
    }
    m_inicializada = true;
}

void TZarTEFCliSiTefAPI::descarregar()
{
    // After a partial load the flag is still false, so the handle and the bound addresses are left
    // for the next carregar() or the destructor.
    if (!m_inicializada)
        return;
    if (m_biblioteca)
        ::dlclose(m_biblioteca);
    m_biblioteca = nullptr;
    // The addresses point into a library that may now be unmapped. Clearing them also makes the
    // next carregar() bind again, since it skips entries that are not null.
    m_funcoes.fill(nullptr);
    m_inicializada = false;
}

std::int32_t TZarTEFCliSiTefAPI::ConfiguraIntSiTefInterativo(const std::string &enderecoIP,
                                                             const std::string &codigoLoja,
                                                             const std::string &numeroTerminal,
                                                             std::int16_t configuraResultado,
                                                             const std::string &parametrosAdicionais)
{
    carregar();
    auto f = reinterpret_cast<FnConfigura>(m_funcoes[fConfigura]);
    // A failed load leaves through the exception from carregar(), so callers must expect
    // EZarTEFErro as well as a status.
    if (!f)
        return -1;
    return f(ansi(enderecoIP).c_str(), ansi(codigoLoja).c_str(), ansi(numeroTerminal).c_str(), configuraResultado,
             ansi(parametrosAdicionais).c_str());
}

std::int32_t TZarTEFCliSiTefAPI::IniciaFuncaoSiTefInterativo(std::int32_t modalidade, const std::string &valor,
                                                             const std::string &numeroCupomFiscal,
                                                             const std::string &dataFiscal,
                                                             const std::string &horario, const std::string &operador,
                                                             const std::string &paramAdic)
{
    carregar();
    auto f = reinterpret_cast<FnInicia>(m_funcoes[fInicia]);
    if (!f)
        return -1;
    return f(modalidade, ansi(valor).c_str(), ansi(numeroCupomFiscal).c_str(), ansi(dataFiscal).c_str(),
             ansi(horario).c_str(), ansi(operador).c_str(), ansi(paramAdic).c_str());
}

std::int32_t TZarTEFCliSiTefAPI::ContinuaFuncaoSiTefInterativo(std::int16_t &proximoComando,
                                                               std::int32_t &tipoCampo,
                                                               std::int16_t &tamanhoMinimo,
                                                               std::int16_t &tamanhoMaximo, char *buffer,
                                                               std::int32_t tamMaxBuffer,
                                                               std::int32_t continuaNavegacao)
{
    carregar();
    auto f = reinterpret_cast<FnContinua>(m_funcoes[fContinua]);
    if (!f)
        return -1;
    // The four references go in as addresses, so the library reads and changes the caller's own
    // variables. Nothing is converted here: the encoding of the buffer is the caller's concern.
    return f(&proximoComando, &tipoCampo, &tamanhoMinimo, &tamanhoMaximo, buffer, tamMaxBuffer, continuaNavegacao);
}

void TZarTEFCliSiTefAPI::FinalizaFuncaoSiTefInterativo(std::int16_t confirma, const std::string &cupomFiscal,
                                                       const std::string &dataFiscal, const std::string &horaFiscal,
                                                       const std::string &paramAdic)
{
    // The export returns nothing, so a load failure, raised here, is the only error this call can
    // report.
    carregar();
    auto f = reinterpret_cast<FnFinaliza>(m_funcoes[fFinaliza]);
    if (!f)
        return;
    f(confirma, ansi(cupomFiscal).c_str(), ansi(dataFiscal).c_str(), ansi(horaFiscal).c_str(),
      ansi(paramAdic).c_str());
}

// The two leading digits match the number of 69-byte entries that follow: CPF and mobile number
// take one, 71 bytes in all, and CNPJ takes two, 140 bytes. A CNPJ is typed in two parts, 8 digits
// and then 6, which ObtemDadoPinPadDiretoEx joins again.
std::string TZarTEFCliSiTefAPI::TextoRequisicaoPinPad(int tipoDocumento)
{
    switch (tipoDocumento) {
    case 1: return "01" + entradaPinPad(11, 11, "DIGITE O CPF", "CONFIRME O CPF", "xxx.xxx.xxx-xx");
    case 2:
        return "02" + entradaPinPad(8, 8, "CNPJ Entre os 8 digitos iniciais ", "Confirma os 8 ?", "xx.xxx.xxx/") +
               entradaPinPad(6, 6, "CNPJ Entre os 6 digitos finais  ", "Confirma os 6 ? ", "xxxx-xx");
    case 3: return "01" + entradaPinPad(11, 11, "NUMERO CELULAR", "CONFIRME NUMERO ", "(xx) xxxxx-xxxx");
    default: return {};
    }
}

std::string TZarTEFCliSiTefAPI::ObtemDadoPinPadDiretoEx(int tipoDocumento, const std::string &chaveAcesso,
                                                        const std::string &identificador)
{
    // With the library not loaded this entry is null, and the caller gets an empty text instead of
    // an exception.
    auto f = reinterpret_cast<FnObtemDadoPinPad>(m_funcoes[fObtemDadoPinPad]);
    if (!f)
        return {};
    const std::string requisicao = TextoRequisicaoPinPad(tipoDocumento);
    // An unknown type stops here, before the PIN pad is asked for anything.
    if (requisicao.empty())
        return {};
    // A full answer fills the area and carries no NUL: one zeroed byte
    // more, and the text is read up to the area's size at most.
    char saida[kTamanhoSaidaPinPad + 1] = {};
    const std::int32_t status =
        f(ansi(chaveAcesso).c_str(), ansi(identificador).c_str(), requisicao.c_str(), saida);
    if (status != 0)
        return {};
    std::string texto{saida, ::strnlen(saida, kTamanhoSaidaPinPad)};
    while (!texto.empty() && texto.back() == ' ')
        texto.pop_back();
    texto = Cp1252ToUtf8(texto);
    // The first four bytes are not part of the number. An answer no longer than that carries no
    // data, and a shorter one would make substr() throw.
    if (texto.size() <= 4)
        return {};
    std::string resultado = texto.substr(4, tipoDocumento == 2 ? 19 : 14);
    // For a CNPJ, two characters stand between the typed parts. With "12345678", two such
    // characters and "000195", erasing positions 8 and 9 leaves "12345678000195".
    if (tipoDocumento == 2 && resultado.size() > 8)
        resultado.erase(8, 2);
    return resultado;
}

std::string TZarTEFCliSiTefAPI::TraduzirErroInicializacao(int status)
{
    switch (status) {
    case 1: return "Endereço IP inválido ou não resolvido";
    case 2: return "Código da loja inválido";
    case 3: return "Código de terminal inválido";
    case 6: return "Erro na inicialização do TCP/IP";
    case 7: return "Falta de memória";
    case 8: return "Não encontrou a CliSiTef ou ela está com problemas";
    case 10:
        return "Erro de acesso na pasta CliSiTef (possível falta de permissão para escrita) \r\nou o PinPad não "
               "está devidamente configurado no arquivo CliSiTef.ini \r\nou parâmetros IdLoja e IdTerminal "
               "inválidos";
    case 11: return "Dados inválidos passados pela automação.";
    case 12: return "Modo seguro não ativo (possível falta de configuração no servidor SiTef do arquivo .cha).";
    case 13: return "Caminho da DLL inválido (o caminho completo das bibliotecas está muito grande).";
    default: return {};
    }
}

} // namespace zel::tef
