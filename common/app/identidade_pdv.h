#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Which running copy of a checkout this is. A disk image copies everything
// on the disk (the database, its point of sale, the ids and numbers to come,
// /etc/machine-id, the hostname), so two PCs made from one image would sell
// as one point of sale and lose each other's sales. What an image cannot
// copy tells them apart: the network hardware of the machine and the real
// folder the copy runs from. The store server, which sees every checkout,
// keeps which copy holds each point of sale and refuses another by name;
// the checkout remembers such a refusal beside its database so that it
// stays refused while the store server cannot be reached.
namespace zel {

/// The argument member that carries the copy's identity in the requests to
/// the store server (checkouts of the previous release send none).
inline constexpr const char *kMembroIdentidadePdv = "IDPDV";
/// The member of a refusal ("dados") that names the point of sale held by
/// another copy.
inline constexpr const char *kMembroPdvDeOutro = "PONTOVENDADEOUTRO";
/// The checkout's question at its start: may this copy sell as its point
/// of sale? The answer is {"dados":{"ok":"T"}} or a refusal.
inline constexpr const char *kComandoConferePdv = "confere_pontovenda";

/// The identity of the copy of the checkout kept in `home`: 32 hex digits
/// of a digest of the machine's network hardware addresses (interfaces
/// backed by a device, so that bridges, tunnels and containers' links that
/// come and go change nothing) and the home folder's real path. Equal for
/// the checkout and its sync agent (one home), for a copy put back onto
/// the same PC and folder; different for the same image on another PC or
/// in another folder.
std::string IdentidadePdv(const std::filesystem::path &home);

/// Whether a peer's text is an identity as IdentidadePdv writes it.
bool IdentidadeValida(const std::string &texto);

/// What the checkout shows when its point of sale is held by another copy:
/// names the point of sale, says how many of the copy's sales the back
/// office stored (`enviadas`) and how many are still to go (`pendentes`),
/// when it has any, and what to do: a copy's sales are the store's, and
/// its database is not to be thrown away before they are all sent.
std::string MensagemPdvDeOutro(const std::string &codPdv, int enviadas = 0, int pendentes = 0);

/// The refusal remembered in the home folder ("PontoVendaRecusado.txt"),
/// bound to the identity that was refused: a copy of the file on another
/// PC (in the next image) refuses nothing there. `vendasEnviadas`: how many
/// of its sales the store server stored since it was refused (a third
/// line; a file without it counts none).
struct TRecusaPdv {
    std::string codPdv;
    std::string mensagem;
    int vendasEnviadas = 0;
};
inline constexpr const char *kArquivoRecusaPdv = "PontoVendaRecusado.txt";
/// The refusal of `identidade`, if one is kept; none for a missing file,
/// one of another identity, or one that cannot be read.
std::optional<TRecusaPdv> LeRecusaPdv(const std::filesystem::path &home, const std::string &identidade);
/// Keeps the refusal (written whole under a private name, then renamed);
/// false, logged, when it cannot be written.
bool GravaRecusaPdv(const std::filesystem::path &home, const std::string &identidade, const TRecusaPdv &recusa);
/// Forgets a kept refusal (the store server took this copy again).
void ApagaRecusaPdv(const std::filesystem::path &home);

/// A small file read without following a link; none when missing or not a
/// regular file, or larger than `limite` bytes.
std::optional<std::string> LeArquivoPequeno(const std::filesystem::path &arquivo, std::size_t limite = 1 << 20);

} // namespace zel
