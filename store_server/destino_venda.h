#pragma once

#include <filesystem>
#include <optional>
#include <string>

// What becomes of one sale of an upload, whoever sent it: the copy of the
// checkout that holds its point of sale (store_server/donos_pdv.h), or
// another copy of it (a disk image on a second PC that sold under the same
// point of sale, ids and numbers before it knew). The rules that meet
// there (the sale's id at the checkout, its series' number, who sent it)
// are decided here, in one place, and the upload (grava_vendas.cpp) does
// what this says.
//
// The holder's sales are the point of sale's own: each is stored whatever
// order the uploads come in. A copy's sale is stored once when its id and
// number are free; one whose number is already another sale's (the
// holder's, offline notes issued under the same numbers) is refused for
// good, by name, with what support does with it and with its note: the
// copy keeps it (marked refused, never sent again) and its screen says so.
// A copy's sale stored first (the copy uploaded before the holder) is kept
// as it is and recorded as a copy's: when the holder's sale under the same
// number arrives it is stored beside it, and the log names the copy's one
// for support. Nothing stored is moved or removed.
namespace zel::halvex {

/// What the back office holds where a sale would go.
struct TVendaNaRetaguarda {
    enum class TId {
        Livre,      // no sale of the point of sale under its checkout id
        EstaVenda,  // this very sale, stored by an earlier upload
        OutraVenda, // another sale (a copy's, or the checkout put back to an older copy)
    };
    TId id = TId::Livre;
    /// Another sale under its series' number (of this upload or of the back
    /// office), named as the refusal names it; none when the number is free.
    std::optional<std::string> numeroDeOutra;
    /// Every other sale under the number is one a copy's upload stored.
    bool numeroDeCopia = false;
    /// The back office's IDMOV of the sale named (0: one of this upload).
    int idMovDoNumero = 0;
};

enum class TDestinoVenda {
    Grava,           // stored now
    JaGravada,       // stored before: marked sent, nothing written
    NovoId,          // refused for its id: its agent moves it past the back office's last and sends it again
    RecusadaNumero,  // refused for its number; its agent keeps it unsent (a checkout put back to an older copy)
    RecusadaDaCopia, // a copy's sale refused for good: its agent keeps it marked refused, support takes it on
};

/// The one decision: `daCopia` when the upload comes from a copy whose
/// point of sale another copy holds.
TDestinoVenda DestinoDaVenda(bool daCopia, const TVendaNaRetaguarda &ja);

/// The refusal of a copy's sale, for the store server's log and the copy's
/// screen: names the sale and what support does with it and with its note.
std::string TextoRecusaDaCopia(const std::string &pdv, const std::string &numero, const std::string &serie, int id,
                               const std::string &chave, const std::string &outra);

/// The record of the sales a copy's upload stored ("PontosVenda/
/// VendasDeCopias.txt" in the store server's home, one line a sale: back
/// office, its IDMOV, point of sale, series, number, checkout id, note
/// key). A line is added before the upload commits: a line whose sale was
/// rolled back names no sale of the back office.
class TVendasDeCopias {
public:
    static constexpr const char *kArquivo = "VendasDeCopias.txt";
    struct TVenda {
        std::string banco;
        int idMov = 0;
        std::string pdv, serie, numero;
        int id = 0;
        std::string chave;
    };
    explicit TVendasDeCopias(std::filesystem::path home) : m_home(std::move(home)) {}
    /// Adds the sale; throws std::runtime_error naming the file when it
    /// cannot (the upload is then not stored: a copy's sale stored unrecorded
    /// would hold the holder's number for good).
    void Anota(const TVenda &venda) const;
    /// Whether the back office's sale `idMov` of `banco` is one a copy's
    /// upload stored; false when the record cannot be read (logged).
    bool DeCopia(const std::string &banco, int idMov) const;

private:
    std::filesystem::path m_home;
};

} // namespace zel::halvex
