#pragma once

#include "common/sale/nota.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zel::cobrel {

/// Which sale a note belongs to: its id (the document's cNF) and a digest
/// of the sale as it was first received (certificate and password left
/// out, so a renewed certificate does not make it another sale).
struct TIdentidadeVenda {
    int movimentoId = 0;
    std::string resumo;  ///< SHA-256 in hex; empty in replies kept before it existed
    /// A sale's own identity also holds its digest as the previous release
    /// made it, without the moment the sale was opened.
    std::string resumoSemAbertura;
    /// A kept record that does not say its digest's form: the previous
    /// release wrote its digest without the moment, so it is compared in
    /// that form too.
    bool formaAnterior = false;

    /// Whether `outra` is this same sale: the same id and the same digest,
    /// each record's compared in the form it was made with. A missing
    /// digest (a reply kept before there was one) confirms nothing, so it
    /// is never the same sale.
    bool Mesma(const TIdentidadeVenda &outra) const;
};

/// A signed note that went to the tax authority and whose answer was not
/// yet settled ("sent, answer pending").
struct TNotaPendente {
    TIdentidadeVenda venda;
    std::string xml;  ///< the signed document, as sent
};

/// A kept reply and the sale it answered.
struct TRespostaGuardada {
    TIdentidadeVenda venda;
    std::string resposta;
};

/// The replies of the notes that stand (authorised by the tax authority, or
/// issued in offline contingency), one file per branch, environment, series
/// and number under NFCe/Autorizadas of the service's home, and beside them
/// the signed notes sent and not yet answered. A checkout that never got its
/// reply (the service or the link died after the note was issued) sends the
/// same sale again; it is answered from here, so a number is never issued
/// twice, and a different sale with that number is refused.
class TNotasAutorizadas {
public:
    explicit TNotasAutorizadas(std::filesystem::path pasta);

    /// "<CNPJ digits>-<environment>-<series>-<number>", series and number as
    /// integers; empty when the sale does not name them as numbers (such a
    /// sale is never kept nor looked up).
    static std::string Chave(const sale::TNota &nota);
    /// "<CNPJ digits>-<environment>-<series>": what the keys of the sale's
    /// series begin with; empty as for Chave.
    static std::string Serie(const sale::TNota &nota);
    /// The sale's id and the digest of its content.
    static TIdentidadeVenda Identidade(const sale::TNota &nota);

    /// The reply kept for the key, if any, with the sale it belongs to.
    std::optional<TRespostaGuardada> Resposta(const std::string &chave) const;
    /// Keeps the reply for the key: written beside, then renamed, so a
    /// crash leaves either the whole reply or none. With `noDisco` the file
    /// and its folder are flushed to the disk before this returns, so the
    /// reply also outlives a power cut. Throws on failure.
    void Guarda(const std::string &chave, const TIdentidadeVenda &venda, const std::string &resposta,
                bool noDisco = true) const;

    /// The signed note sent for the key whose answer is pending, if any.
    std::optional<TNotaPendente> Pendente(const std::string &chave) const;
    /// Records the signed note before it is sent, in the same way as Guarda.
    void GuardaPendente(const std::string &chave, const TNotaPendente &nota, bool noDisco = true) const;
    /// The note's answer is settled (kept, or refused by the authority).
    void RemovePendente(const std::string &chave) const;

    /// The highest number kept (reply or pending record) for the series
    /// (`serie` as Serie gives it), at least `numero`, which the caller
    /// knows to be kept. Read from the series' index beside the notes,
    /// which every kept note moves on; a folder without one (kept by the
    /// previous release) is read once to make it.
    std::int64_t UltimoNumero(const std::string &serie, std::int64_t numero) const;

private:
    void grava(const std::string &arquivo, const std::string &texto, bool noDisco) const;
    std::optional<std::string> le(const std::string &arquivo) const;
    bool guardado(const std::string &serie, std::int64_t numero) const;
    /// Moves the series' index on to the key's number when it is higher.
    void anotaNumero(const std::string &chave) const;

    std::filesystem::path m_pasta;
};

} // namespace zel::cobrel
