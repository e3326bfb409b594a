#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zel::tef {

/// The binding of the SiTef client library, loaded at run time: it opens
/// the shared library, binds its eleven exports by name, closes it, wraps
/// each export in a call that hands the library CP1252 C strings (texts are
/// UTF-8 on this side), and turns configuration statuses into messages.
/// One binding belongs to one CliSiTef client, its only user.
class TZarTEFCliSiTefAPI {
public:
    TZarTEFCliSiTefAPI();
    ~TZarTEFCliSiTefAPI();
    TZarTEFCliSiTefAPI(const TZarTEFCliSiTefAPI &) = delete;
    TZarTEFCliSiTefAPI &operator=(const TZarTEFCliSiTefAPI &) = delete;

    /// Folder of the library; empty means the host program's folder. A
    /// relative folder is taken from the host program's folder too: the
    /// library is never looked up by the loader's search path nor in the
    /// working folder.
    std::string PathDLL;
    /// File name of the library inside that folder.
    std::string NomeDLL = "libclisitef.so";

    /// The absolute path the library is loaded from.
    std::filesystem::path CaminhoBiblioteca() const;

    /// True while all eleven exports are bound. Setting True loads (raises
    /// EZarTEFErro naming the export and the path when the file or an export
    /// is missing); setting False unloads; the value it has does nothing.
    bool Inicializada() const { return m_inicializada; }
    void SetInicializada(bool valor);

    // The wrappers; each but ObtemDadoPinPadDiretoEx loads first (and
    // raises when that fails).
    std::int32_t ConfiguraIntSiTefInterativo(const std::string &enderecoIP, const std::string &codigoLoja,
                                             const std::string &numeroTerminal, std::int16_t configuraResultado,
                                             const std::string &parametrosAdicionais);
    std::int32_t IniciaFuncaoSiTefInterativo(std::int32_t modalidade, const std::string &valor,
                                             const std::string &numeroCupomFiscal, const std::string &dataFiscal,
                                             const std::string &horario, const std::string &operador,
                                             const std::string &paramAdic);
    /// `buffer` holds `tamMaxBuffer` bytes and goes to the library as is.
    std::int32_t ContinuaFuncaoSiTefInterativo(std::int16_t &proximoComando, std::int32_t &tipoCampo,
                                               std::int16_t &tamanhoMinimo, std::int16_t &tamanhoMaximo,
                                               char *buffer, std::int32_t tamMaxBuffer,
                                               std::int32_t continuaNavegacao);
    void FinalizaFuncaoSiTefInterativo(std::int16_t confirma, const std::string &cupomFiscal,
                                       const std::string &dataFiscal, const std::string &horaFiscal,
                                       const std::string &paramAdic);
    /// The document number the customer types on the PIN pad (1 CPF, 2 CNPJ,
    /// 3 mobile number), or empty. Does not load the library.
    std::string ObtemDadoPinPadDiretoEx(int tipoDocumento, const std::string &chaveAcesso,
                                        const std::string &identificador);

    /// The PIN pad request of a document type; empty for an unknown type.
    static std::string TextoRequisicaoPinPad(int tipoDocumento);
    /// The message of a configuration status; empty means success.
    static std::string TraduzirErroInicializacao(int status);

    static constexpr int kQuantidadeFuncoes = 11;
    static const std::array<const char *, kQuantidadeFuncoes> kNomesFuncoes;

private:
    void carregar();
    void descarregar();

    void *m_biblioteca = nullptr;
    std::array<void *, kQuantidadeFuncoes> m_funcoes{};
    bool m_inicializada = false;
};

} // namespace zel::tef
