#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::halvex {

/// A list of networks in CIDR form ("192.168.0.0/16", "127.0.0.1", "::1/128")
/// and the test whether a peer's address lies in one of them. IPv4
/// addresses also match in their IPv6-mapped form ("::ffff:10.0.0.5").
class TRedesPermitidas {
public:
    /// Loopback and the private ranges.
    static constexpr std::string_view kPadrao = "127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,::1/128";

    /// Reads a list separated by "," or ";" (blanks ignored). Answers
    /// nullopt and the offending entry in `invalid` when one cannot be read.
    static std::optional<TRedesPermitidas> Parse(std::string_view list, std::string *invalid = nullptr);

    bool Contains(std::string_view address) const;
    bool Empty() const noexcept { return m_networks.empty(); }

private:
    struct Network {
        std::array<unsigned char, 16> address{};
        int prefix = 0; // bits, over the IPv6 (or mapped IPv4) form
    };
    std::vector<Network> m_networks;
};

} // namespace zel::halvex
