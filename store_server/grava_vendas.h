#pragma once

#include "common/net/server.h"
#include "common/retorno/set_classes_retorno.h"

#include <string>

// The sales upload ("enviar_vendas_retaguarda"): a checkout's batch of
// sessions, closings, payments and sales becomes back-office records, whole
// and once.
namespace zel::halvex {

class THalvexModule;

/// The handler the dispatcher calls: writes the reply frame itself.
void GravaVendasRetaguarda(THalvexModule &module, const std::string &payload, const net::PClientStruct &client,
                           const std::string &database, const std::string &pdvDeOutro = {});

/// The upload without the frame: the reply JSON. Uploads of one point of
/// sale run one at a time. Every row of the batch goes into the back office
/// in one transaction (ids are allocated before it, each committed on its
/// own); any failure rolls the whole batch back and flags every session and
/// every new sale of the reply.
/// `pdvDeOutro`: the batch of a copy of a checkout whose point of sale
/// another copy holds. Each of its sales is stored once or refused for
/// good by name (store_server/destino_venda.h), never in the place of the
/// holder's; the reply names the point of sale (kMembroPdvDeOutro) and says
/// what was stored and what was refused.
std::string ProcessaVendasRetaguarda(THalvexModule &module, const std::string &payload, const std::string &database,
                                     const std::string &pdvDeOutro = {});

/// The card-brand map: the statement's IDBANDEIRACARTAOSEFAZ to the back
/// office's IDBANDEIRA; empty for a code outside the map.
std::string IdBandeiraDoCodigo(int codigo);

/// The consumer or cheque document and the person type it gives: 11 digits
/// are a CPF ("F", rewritten as ###.###.###-##), 14 digits a CNPJ ("J",
/// unchanged); other texts "J" when longer than 14 characters, else "F"
/// with the CPF mask.
struct TDocumentoPessoa {
    std::string documento;
    std::string tipoPessoa;
};
TDocumentoPessoa DocumentoPessoa(const std::string &documento);

/// A sale or document number left-padded with "0" to the width (7 when the
/// setting is empty or not a number); a longer text is kept whole.
std::string NumeroDocumento(const std::string &numero, int largura);

} // namespace zel::halvex
