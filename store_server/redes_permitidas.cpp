/*
 * Turns a list of CIDR networks into 16-byte addresses with prefix lengths, and tests peer
 * addresses against them. IPv4 is put in its IPv6-mapped form both when parsing and when testing,
 * so one comparison serves both families.
 */
#include "store_server/redes_permitidas.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace zel::halvex {

namespace {

// Ten zero bytes and two 0xFF bytes precede the IPv4 part: 12 * 8 = 96 bits.
constexpr int kMappedPrefixBits = 96;

/// An address as 16 bytes (IPv4 in the mapped form); false when it is none.
bool toBytes(std::string_view text, std::array<unsigned char, 16> &out, bool &ipv4)
{
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string address{text};
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        out.fill(0);
        out[10] = out[11] = 0xFF;
        std::memcpy(out.data() + 12, &v4, 4);
        ipv4 = true;
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        std::memcpy(out.data(), &v6, 16);
        ipv4 = false;
        return true;
    }
    return false;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// One unreadable entry rejects the whole list. An empty list is accepted and gives an object that
// contains no address.
std::optional<TRedesPermitidas> TRedesPermitidas::Parse(std::string_view list, std::string *invalid)
{
    TRedesPermitidas redes;
    while (!list.empty()) {
        const std::size_t cut = list.find_first_of(",;");
        const std::string_view entry = trimmed(list.substr(0, cut));
        list = cut == std::string_view::npos ? std::string_view{} : list.substr(cut + 1);
        if (entry.empty())
            continue;
        const std::size_t slash = entry.find('/');
        Network network;
        bool ipv4 = false;
        bool ok = toBytes(entry.substr(0, slash), network.address, ipv4);
        // An entry without a slash is a single host, so its prefix covers the full address.
        int prefix = ipv4 ? 32 : 128;
        if (ok && slash != std::string_view::npos) {
            const std::string_view bits = entry.substr(slash + 1);
            const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
            // The end check refuses trailing text such as "8x".
            ok = ec == std::errc{} && end == bits.data() + bits.size() && !bits.empty() && prefix >= 0 &&
                 prefix <= (ipv4 ? 32 : 128);
        }
        if (!ok) {
            if (invalid)
                *invalid = std::string{entry};
            return std::nullopt;
        }
        network.prefix = ipv4 ? prefix + kMappedPrefixBits : prefix;
        redes.m_networks.push_back(network);
    }
    return redes;
}

bool TRedesPermitidas::Contains(std::string_view address) const
{
    std::array<unsigned char, 16> bytes{};
    bool ipv4 = false;
    if (!toBytes(address, bytes, ipv4))
        return false;
    for (const Network &network : m_networks) {
        const int whole = network.prefix / 8;
        const int rest = network.prefix % 8;
        if (std::memcmp(bytes.data(), network.address.data(), whole) != 0)
            continue;
        // A prefix of 128 leaves no bits over; without this test the index would be 16, past the
        // array's end.
        if (rest != 0) {
            const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
            if ((bytes[whole] & mask) != (network.address[whole] & mask))
                continue;
        }
        return true;
    }
    return false;
}

} // namespace zel::halvex
