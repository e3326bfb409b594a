#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

// Which copy of a checkout holds each point of sale. The first copy that
// asks with its identity (common/app/identidade_pdv.h) holds its point of
// sale for good; another copy asking as that point of sale (the same disk
// image on a second PC) is refused before it sells. The store server keeps
// this in "PontosVenda/Donos.txt" of its home folder, one line per back
// office and point of sale; `halvex --libera-ponto-venda COD` forgets the
// holder, so that the next copy that asks (a PC that replaces a broken one)
// holds it. The running server sees the file change and reads it again.
namespace zel::halvex {

class TDonosPdv {
public:
    static constexpr const char *kPasta = "PontosVenda";
    static constexpr const char *kArquivo = "Donos.txt";
    /// Holders kept at most (a store has a few dozen points of sale).
    static constexpr std::size_t kMaximo = 10000;

    explicit TDonosPdv(std::filesystem::path home);

    /// Whether the copy `identidade` may act as point of sale `pdv` of the
    /// back office `banco`: true when it holds it, or when nobody did and it
    /// holds it now. A holder that cannot be kept (the file cannot be
    /// written, too many) is logged and the copy is let through.
    bool Confere(const std::string &banco, const std::string &pdv, const std::string &identidade);

    /// Forgets the holder of `pdv` in every back office; answers how many
    /// were forgotten. Throws std::runtime_error when the file cannot be
    /// written.
    static int Libera(const std::filesystem::path &home, const std::string &pdv);

private:
    using TMapa = std::map<std::string, std::string>; // banco "\t" pdv -> identity
    static TMapa le(const std::filesystem::path &arquivo);
    static std::string texto(const TMapa &mapa);
    void recarrega();

    std::filesystem::path m_home;
    std::mutex m_mutex;
    TMapa m_donos;
    // What the file was when last read: a change by the release command
    // is read again.
    std::string m_versao;
};

} // namespace zel::halvex
