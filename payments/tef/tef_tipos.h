#pragma once

#include <string>

namespace zel::tef {

/// Kinds of TEF client. The numbers are fixed (settings store them); the
/// kinds the store never selects have no client here.
enum class TZarTEFDTipo : int {
    gpNenhum = 0,
    gpTefDial = 1,
    gpCliSiTef = 4,
    gpTefAuttar = 8,
    gpNaoUsado17 = 17,
    gpCliSiTefModular = 19,
};

enum class TZarTEFDOperacaoMensagem {
    opmOK = 0,
    opmYesNo,
    opmExibirMsgOperador,
    opmRemoverMsgOperador,
    opmExibirMsgCliente,
    opmRemoverMsgCliente,
    opmDestaqueVia
};

enum class TZarTEFDOperacaoECF {
    opeAbreGerencial = 0,
    opeFechaGerencial,
    opePulaLinhas,
    opeSubTotalizaCupom,
    opeFechaCupom,
    opeFechaVinculado,
    opeCancelaCupom,
    opeImprimePagamentos
};

enum class TZarTEFDTipoRelatorio { trGerencial = 0, trVinculado };
enum class TZarTEFDInfoECF { ineSubTotal = 0, ineEstadoECF, ineTotalAPagar };
enum class TZarTEFDReqEstado {
    reqNenhum,
    reqIniciando,
    reqCriandoArquivo,
    reqAguardandoResposta,
    reqConferindoResposta,
    reqFinalizada
};
enum class TZarTEFDRespEstado { respNenhum, respAguardandoResposta, respProcessando, respConcluida };
enum class TZarTEFRespTipoOperacao { opOutras = 0, opAvista, opParcelado, opPreDatado };
enum class TZarTEFRespParceladoPor { parcNenhum, parcLoja, parcADM };

/// The answer to a yes/no question that means yes.
inline constexpr int mrYes = 6;

/// Enumeration names as log lines and messages write them.
std::string NomeDe(TZarTEFDOperacaoMensagem v);
std::string NomeDe(TZarTEFDOperacaoECF v);
std::string NomeDe(TZarTEFDTipoRelatorio v);
std::string NomeDe(TZarTEFDInfoECF v);

} // namespace zel::tef
