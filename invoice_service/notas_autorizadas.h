#pragma once

#include "common/sale/nota.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zel::cobrel {

/// The replies of the notes that stand (authorised by the tax authority, or
/// issued in offline contingency), one file per branch, environment, series
/// and number under NFCe/Autorizadas of the service's home. A checkout that
/// never got its reply (the service or the link died after the note was
/// issued) sends the same sale again; it is answered from here, so a number
/// is never issued twice.
class TNotasAutorizadas {
public:
    explicit TNotasAutorizadas(std::filesystem::path pasta);

    /// "<CNPJ digits>-<environment>-<series>-<number>", series and number as
    /// integers; empty when the sale does not name them as numbers (such a
    /// sale is never kept nor looked up).
    static std::string Chave(const sale::TNota &nota);

    /// The reply kept for the key, if any.
    std::optional<std::string> Resposta(const std::string &chave) const;
    /// Keeps the reply for the key: written beside, then renamed, so a
    /// crash leaves either the whole reply or none. With `noDisco` the file
    /// and its folder are flushed to the disk before this returns, so the
    /// reply also outlives a power cut. Throws on failure.
    void Guarda(const std::string &chave, const std::string &resposta, bool noDisco = true) const;

private:
    std::filesystem::path m_pasta;
};

} // namespace zel::cobrel
