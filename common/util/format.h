#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace zel {

/// One argument of Format: text, a whole number or a floating-point number.
class FormatArg {
public:
    FormatArg(std::string_view text) : m_value(std::string{text}) {}
    FormatArg(const std::string &text) : m_value(text) {}
    FormatArg(const char *text) : m_value(std::string{text ? text : ""}) {}
    FormatArg(char c) : m_value(std::string(1, c)) {}
    FormatArg(bool b) : m_value(static_cast<std::int64_t>(b)) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    FormatArg(T n) : m_value(static_cast<std::int64_t>(n))
    {
    }
    FormatArg(double d) : m_value(d) {}
    FormatArg(float d) : m_value(static_cast<double>(d)) {}

    const std::variant<std::string, std::int64_t, double> &value() const noexcept { return m_value; }

private:
    std::variant<std::string, std::int64_t, double> m_value;
};

/// printf-like formatting, locale-free ("." as the decimal separator):
/// %s, %d, %u, %x, %X, %f, %g, %e and %% with optional "-", width and
/// ".precision". A numeric argument under %s prints as its text. Throws
/// std::invalid_argument for a bad directive, a missing argument or a text
/// under a numeric directive.
std::string FormatV(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args &...args)
{
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatV(format, list);
}

} // namespace zel
