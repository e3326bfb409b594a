#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel::nfe {

/// An ini text held in memory with the order of its sections and keys kept
/// (the service lookup depends on key order). Section and key names compare
/// without regard to ASCII case; lines starting with ";" are comments; the
/// bytes are kept as they come (8-bit text). A section named twice gathers
/// the keys of both; of two equal keys in a section the first one counts.
class IniTable {
public:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    IniTable() = default;
    explicit IniTable(std::string_view text) { loadFromText(text); }

    /// Replaces the content by the sections and keys of an ini text.
    void loadFromText(std::string_view text);
    void clear() { m_sections.clear(); }

    [[nodiscard]] const Section *section(std::string_view name) const;
    [[nodiscard]] bool hasSection(std::string_view name) const { return section(name) != nullptr; }
    /// The value of a key, empty when the section or the key is absent.
    [[nodiscard]] std::string value(std::string_view sectionName, std::string_view key) const;
    [[nodiscard]] const std::vector<Section> &sections() const noexcept { return m_sections; }

private:
    std::vector<Section> m_sections;
};

/// ASCII case-free comparison and upper-casing, as the ini names use them.
bool equalsNoCase(std::string_view a, std::string_view b);
std::string upperAscii(std::string_view text);

} // namespace zel::nfe
