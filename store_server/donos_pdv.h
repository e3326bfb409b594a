#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Which copy of a checkout holds each point of sale. The first copy that
// asks with its identity (common/app/identidade_pdv.h) holds its point of
// sale for good; another copy asking as that point of sale (the same disk
// image on a second PC) is refused before it sells. The store server keeps
// this in "PontosVenda/Donos.txt" of its home folder, one line per back
// office and point of sale; `halvex --libera-ponto-venda COD` forgets the
// holder, so that the next copy that asks (a PC that replaces a broken one)
// holds it. The running server sees the file change and reads it again.
//
// A holder is kept as the marks of the PC's own network cards: a copy that
// shows any of them is the holder (a card added, removed or changed leaves
// the others), and its current marks are kept in their place; one that
// shows none is another PC. A holder the previous release recorded (its
// one identity) is recognised by that identity, which this release's
// copies still send, and kept in the new form from then on. The previous
// release's checkouts, which send that identity alone, are told apart by
// it as before.
namespace zel::halvex {

class TDonosPdv {
public:
    static constexpr const char *kPasta = "PontosVenda";
    static constexpr const char *kArquivo = "Donos.txt";
    /// Holders kept at most (a store has a few dozen points of sale).
    static constexpr std::size_t kMaximo = 10000;

    explicit TDonosPdv(std::filesystem::path home);

    /// Whether the copy `identidade` (with its `marcas`, none from a
    /// checkout of the previous release) may act as point of sale `pdv` of
    /// the back office `banco`: true when it holds it, or when nobody did
    /// and it holds it now. A holder that cannot be kept (the file cannot
    /// be read or written, too many) is logged and the copy is let through;
    /// a file that cannot be read is never written, and the holders last
    /// read from it still decide.
    bool Confere(const std::string &banco, const std::string &pdv, const std::string &identidade,
                 const std::vector<std::string> &marcas = {});

    /// Forgets the holder of `pdv` in every back office; answers how many
    /// were forgotten. Throws std::runtime_error when the file cannot be
    /// read or written. Every write of the record (this one and the running
    /// server's) changes what the record holds at that moment, under one
    /// lock on its folder: a release and a holder recorded meanwhile both
    /// stay.
    static int Libera(const std::filesystem::path &home, const std::string &pdv);

private:
    struct TDono {
        std::string identidade;          // the previous release's form
        std::vector<std::string> marcas; // none in a line that release wrote
        bool operator==(const TDono &) const = default;
    };
    using TMapa = std::map<std::string, TDono>; // banco "\t" pdv -> holder
    /// The holders in `arquivo` (none when it does not exist); throws
    /// std::runtime_error naming the file when it cannot be read.
    static TMapa le(const std::filesystem::path &arquivo);
    static std::string texto(const TMapa &mapa);
    /// Whether the copy `atual` may act as the point of sale of `chave`
    /// (`aceita`), by the holders last read, and the record to write then
    /// (none when nothing changes or nothing may be written), with the
    /// line the log takes when it is written.
    std::optional<TMapa> decide(const std::string &chave, const TDono &atual, bool &aceita, std::string &registro);
    void recarrega();
    bool grava(const TMapa &novo, const std::string &pdv);

    std::filesystem::path m_home;
    std::mutex m_mutex;
    TMapa m_donos;
    // What the file was when last read: a change by the release command
    // is read again.
    std::string m_versao;
    bool m_lido = false;
    // Why the file could not be read the last time (empty: it could).
    std::string m_ilegivel;
};

} // namespace zel::halvex
