#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Which running copy of a checkout this is. A disk image copies everything
// on the disk (the database, its point of sale, the ids and numbers to come,
// /etc/machine-id, the hostname), so two PCs made from one image would sell
// as one point of sale and lose each other's sales. What an image cannot
// copy tells them apart: the network hardware of the machine and the real
// folder the copy runs from. The store server, which sees every checkout,
// keeps which copy holds each point of sale and refuses another by name;
// the checkout remembers such a refusal beside its database so that it
// stays refused while the store server cannot be reached.
//
// The PC's network hardware is read as the kernel shows it under
// /sys/class/net: each card's `address`, its `addr_assign_type`, its
// `device` and that device's bus (`device/subsystem`); and, what sysfs does
// not show, the address each card was made with (its permanent address, as
// `ethtool -P` reads it), asked of the kernel by name.
namespace zel {

/// The argument member that carries the copy's identity in the requests to
/// the store server (checkouts of the previous release send none); the
/// previous release's form, still sent so that a holder it recorded is
/// recognised and rewritten in the new form.
inline constexpr const char *kMembroIdentidadePdv = "IDPDV";
/// The argument member that carries the copy's marks (MarcasPdv), joined
/// by commas.
inline constexpr const char *kMembroMarcasPdv = "MARCASPDV";
/// Where the kernel lists the network cards.
inline constexpr const char *kPlacasDeRede = "/sys/class/net";
/// A folder of cards that is not the kernel's (sysfs), as a test stands
/// the PC's cards in by: each card's permanent address is read from this
/// file of the card's own folder, as the kernel would answer it. Under
/// sysfs it is always the kernel that is asked.
inline constexpr const char *kEnderecoPermanenteSubstituto = "perm_address";
/// The address the card `nome` of `placas` was made with ("aa:bb:..."):
/// the kernel's answer when `placas` is sysfs, else the stand-in's file;
/// none when none is kept (a bridge, a tunnel, a driver that keeps none).
std::optional<std::string> EnderecoPermanente(const std::filesystem::path &placas, const std::string &nome);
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
/// A card plugged in or an address that changes by itself changes it: the
/// previous release's identity, kept to recognise what that release
/// recorded.
std::string IdentidadePdv(const std::filesystem::path &home,
                          const std::filesystem::path &placas = kPlacasDeRede);

/// The marks of the copy kept in `home`, sorted: one per network card that
/// is the PC's own, a digest (32 hex digits, as IdentidadePdv) of the
/// address the card was made with (EnderecoPermanente, whatever address is
/// set on it now: the network manager's cloned or random one, the one a
/// Wi-Fi scan makes up, a bond's) and the home folder's real path. A card
/// of the PC's own is one backed by a device that is not on a bus a card
/// is plugged into and pulled out of (USB: Wi-Fi dongles, 4G modems,
/// tethered phones, docks), and that keeps the address it was made with;
/// for a driver that keeps none, its current address when it is the one it
/// came with (`addr_assign_type` 0). For a card whose permanent and current
/// addresses are the same, the mark is the one the previous release made
/// of it. So the PC stays itself while a USB card comes and goes, while a
/// card is renamed or brought down, and whatever address its cards are
/// given. With no such card at all, one mark of the home folder alone: the
/// PC stays itself, and a PC made from its image with cards of its own is
/// told apart (one with none in the same folder is not: nothing tells them
/// apart).
std::vector<std::string> MarcasPdv(const std::filesystem::path &home,
                                   const std::filesystem::path &placas = kPlacasDeRede);

/// What a copy sends of itself: both forms.
struct TIdentidadePdv {
    std::string legado;               // IdentidadePdv
    std::vector<std::string> marcas;  // MarcasPdv
};
/// Both forms for the copy in `home`, read now (cards come and go while a
/// program runs).
TIdentidadePdv IdentidadeDaCopia(const std::filesystem::path &home,
                                 const std::filesystem::path &placas = kPlacasDeRede);

/// Whether a peer's text is an identity as IdentidadePdv writes it (a mark
/// has the same form).
bool IdentidadeValida(const std::string &texto);

/// Marks joined by commas, as they travel and are kept.
std::string JuntaMarcas(const std::vector<std::string> &marcas);
/// The marks of a peer's text, sorted, without repeats; none when any of
/// them is not a mark, or there are too many.
std::vector<std::string> SeparaMarcas(const std::string &texto);

/// What the checkout shows when its point of sale is held by another copy:
/// names the point of sale, says how many of the copy's sales the back
/// office stored (`enviadas`) and how many are still to go (`pendentes`),
/// when it has any, and what to do: a copy's sales are the store's, and
/// its database is not to be thrown away before they are all sent.
/// `recusadas`: its sales the back office refused for good (their numbers
/// are the holder's), kept here for support.
std::string MensagemPdvDeOutro(const std::string &codPdv, int enviadas = 0, int pendentes = 0, int recusadas = 0);
/// How many of a copy's sales the back office refused for good: kept in its
/// database with `INTEGRADO` 'R' (by MOVIMENTO_IDX1).
inline constexpr const char *kVendasRecusadasDaCopiaSql =
    "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'R'";

/// The refusal remembered in the home folder ("PontoVendaRecusado.txt"),
/// bound to the marks of the copy that was refused: a copy of the file on
/// another PC (in the next image) refuses nothing there. `vendasEnviadas`:
/// how many of its sales the store server stored since it was refused (a
/// third line; a file without it counts none).
struct TRecusaPdv {
    std::string codPdv;
    std::string mensagem;
    int vendasEnviadas = 0;
};
inline constexpr const char *kArquivoRecusaPdv = "PontoVendaRecusado.txt";
/// The refusal of `identidade`, if one is kept: one that names any of its
/// marks (or its previous-release identity, as that release kept it); none
/// for a missing file, one of another copy, or one that cannot be read.
std::optional<TRecusaPdv> LeRecusaPdv(const std::filesystem::path &home, const TIdentidadePdv &identidade);
/// Keeps the refusal (written whole under a private name, then renamed);
/// false, logged, when it cannot be written.
bool GravaRecusaPdv(const std::filesystem::path &home, const TIdentidadePdv &identidade, const TRecusaPdv &recusa);
/// Forgets a kept refusal (the store server took this copy again); true
/// when there was one.
bool ApagaRecusaPdv(const std::filesystem::path &home);

/// A small file read without following a link; none when missing or not a
/// regular file, or larger than `limite` bytes.
std::optional<std::string> LeArquivoPequeno(const std::filesystem::path &arquivo, std::size_t limite = 1 << 20);

} // namespace zel
