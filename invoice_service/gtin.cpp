#include "invoice_service/gtin.h"

#include "common/util/document_validators.h"

#include <string>

namespace zel::cobrel {

namespace {

struct PrefixRange {
    int first;
    int last;
};

// Three-digit GS1 prefixes of the GTIN-13 form held by member organisations
// (and 977-979 for periodicals and books). Everything else is restricted,
// reserved for coupons or unassigned.
constexpr PrefixRange kAssigned[] = {
    {1, 19},    {30, 39},   {60, 139},  {300, 380}, {383, 383}, {385, 385}, {387, 387},
    {389, 390}, {400, 440}, {450, 471}, {474, 489}, {490, 509}, {520, 521}, {528, 531},
    {535, 535}, {539, 549}, {560, 560}, {569, 579}, {590, 590}, {594, 594}, {599, 601},
    {603, 604}, {608, 609}, {611, 611}, {613, 613}, {615, 616}, {618, 630}, {640, 649},
    {690, 709}, {729, 746}, {750, 750}, {754, 755}, {759, 771}, {773, 773}, {775, 775},
    {777, 780}, {784, 784}, {786, 786}, {789, 790}, {800, 850}, {858, 860}, {865, 865},
    {867, 880}, {883, 885}, {888, 888}, {890, 890}, {893, 893}, {896, 896}, {899, 919},
    {930, 951}, {955, 955}, {958, 958}, {960, 969}, {977, 979},
};

} // namespace

bool GTINPrefixoValido(std::string_view gtin)
{
    std::string gtin13;
    switch (gtin.size()) {
    case 8:
        // GTIN-8 numbers starting with 0 or 2 are for restricted circulation.
        if (gtin[0] == '0' || gtin[0] == '2')
            return false;
        gtin13 = std::string(gtin);
        break;
    case 12:
        gtin13 = "0" + std::string(gtin);
        break;
    case 13:
        gtin13 = std::string(gtin);
        break;
    case 14:
        gtin13 = std::string(gtin.substr(1));  // the packaging indicator goes first
        break;
    default:
        return false;
    }
    for (char c : gtin13.substr(0, 3))
        if (c < '0' || c > '9')
            return false;
    const int prefix = (gtin13[0] - '0') * 100 + (gtin13[1] - '0') * 10 + (gtin13[2] - '0');
    for (const auto &range : kAssigned)
        if (prefix >= range.first && prefix <= range.last)
            return true;
    return false;
}

bool GTINAceito(std::string_view codigo)
{
    return !codigo.empty() && GTINValido(codigo) && GTINPrefixoValido(codigo);
}

} // namespace zel::cobrel
