/*
 * Answers questions about a finished document: its texts, a named label, its QR payloads. Each
 * query walks the block tree depth first through one shared visitor and picks the block types it
 * needs, without changing the document.
 */
#include "common/report/receipt_doc.h"

namespace zel::report {

namespace {

// Two-column blocks are opened up here, so visit receives only the other block types and needs no
// case for them.
template <typename Visit>
void percorrer(const std::vector<Bloco> &blocos, Visit &&visit)
{
    for (const Bloco &b : blocos) {
        if (const auto *duas = std::get_if<DuasColunas>(&b)) {
            percorrer(duas->esquerda, visit);
            percorrer(duas->direita, visit);
        } else {
            visit(b);
        }
    }
}

} // namespace

std::vector<std::string> ReceiptDoc::Textos() const
{
    std::vector<std::string> out;
    percorrer(blocos, [&out](const Bloco &b) {
        if (const auto *t = std::get_if<Texto>(&b)) {
            out.push_back(t->texto);
        } else if (const auto *l = std::get_if<Linha>(&b)) {
            std::string joined;
            for (const auto &c : l->celulas) {
                // Cells "", "A" and "B" give "A B"; an empty cell after a filled one still adds
                // its blank.
                if (!joined.empty())
                    joined += ' ';
                joined += c.texto;
            }
            out.push_back(joined);
        }
    });
    return out;
}

std::string ReceiptDoc::TextoCompleto() const
{
    std::string all;
    for (const auto &t : Textos()) {
        all += t;
        all += '\n';
    }
    return all;
}

bool ReceiptDoc::Contem(const std::string &trecho) const
{
    return TextoCompleto().find(trecho) != std::string::npos;
}

const Texto *ReceiptDoc::AcharTexto(const std::string &nome) const
{
    const Texto *found = nullptr;
    percorrer(blocos, [&](const Bloco &b) {
        // The walk cannot stop early, so !found keeps a later label of the same name from
        // replacing the first.
        if (const auto *t = std::get_if<Texto>(&b); t && !found && t->nome == nome)
            found = t;
    });
    return found;
}

std::vector<std::string> ReceiptDoc::QRCodes() const
{
    std::vector<std::string> out;
    percorrer(blocos, [&out](const Bloco &b) {
        if (const auto *q = std::get_if<QRCode>(&b))
            out.push_back(q->payload);
    });
    return out;
}

} // namespace zel::report
