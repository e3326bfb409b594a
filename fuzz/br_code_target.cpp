/*
 * Turns raw fuzz bytes into an amount and five texts, passes them to the PIX code builder and
 * judges what comes out of AsString. A refusal is accepted only when its message is one of the
 * expected ones. A payload that is built must read back through the test reader and hold its
 * required fields; otherwise InvariantBroken is thrown.
 */
#include "fuzz/fuzz_targets.h"

#include "common/util/currency.h"
#include "common/util/text.h"
#include "payments/pix/br_code.h"
#include "payments/pix/pix_types.h"
#include "testing/br_code_tlv.h"

#include <array>
#include <cstring>
#include <string_view>

namespace zel::fuzz {

namespace {

bool startsWith(const std::string &text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void FuzzBrCode(const std::uint8_t *data, std::size_t size)
{
    // Eight bytes of amount (cents), then name, city, postal code, URL and
    // txid separated by NUL bytes.
    std::int64_t cents = 0;
    if (size >= 8) {
        std::memcpy(&cents, data, 8);
        data += 8;
        size -= 8;
    }
    std::array<std::string, 5> fields;
    std::size_t field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // After four separators the last text takes the rest, NUL bytes included, so the index
        // stays inside the array.
        if (data[i] == 0 && field + 1 < fields.size())
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }
    const auto &[name, city, postal, url, txid] = fields;

    pix::TZarPIXQRCodeDinamico code;
    std::string payload;
    try {
        // The remainder is taken before the multiplication, so the raw value stays below 10^13 in
        // size and cannot overflow: 1250 cents become raw 125000.
        code.SetTransactionAmount(Currency::fromRaw(cents % 100000000000LL * 100));
        code.SetMerchantName(name);
        code.SetMerchantCity(city);
        code.SetPostalCode(postal);
        code.SetURL(url);
        code.SetTxId(txid);
        payload = code.AsString();
    } catch (const pix::EZarPixException &e) {
        const std::string message = e.what();
        // Runs the txid check again to learn its message, so that text is accepted only when this
        // txid really is refused.
        const std::string txidError = pix::ValidacaoDoTxId(Trim(txid), 35, 26);
        if (startsWith(message, "Campo obrigatório, não informado: ") ||
            message == "O tamanho máximo para conteúdo EMV é 99" || (!txidError.empty() && message == txidError))
            return;
        throw InvariantBroken("the builder failed with a message of its own: " + message);
    }
    const testing::BrCodeFields read = testing::readBrCode(payload);
    if (!read.error.empty())
        throw InvariantBroken("the payload does not read back (" + read.error + "): " + payload);
    // An absent id reads as empty text and so fails the comparisons below like a wrong value.
    const auto value = [&](int id) {
        const auto it = read.fields.find(id);
        return it == read.fields.end() ? std::string() : it->second;
    };
    if (value(0) != "01" || value(1) != "12" || value(58) != "BR" || value(59).empty() || value(60).empty())
        throw InvariantBroken("a required field is missing or wrong: " + payload);
    if (testing::readBrCodeList(value(26)).fields[0] != "br.gov.bcb.pix")
        throw InvariantBroken("the PIX domain is missing: " + payload);
}

} // namespace zel::fuzz
