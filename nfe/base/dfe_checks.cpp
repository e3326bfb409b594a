/*
 * Judges single document fields by two means: membership in a list held as one delimited string,
 * and check-digit arithmetic on the digit characters. A lookup of a whole value wraps it in the
 * list's separator first, so it matches a full entry and not a piece of one. The arithmetic reads
 * characters by position, which is why the length and digit tests come before it and must stay
 * there. Nothing is kept between calls; the one-argument export registry and drawback checks take
 * the year from the current date and pass it to their two-argument forms.
 */
#include "nfe/base/dfe_checks.h"

#include "common/util/datetime.h"
#include "nfe/base/chave_acesso.h"

#include <string>

namespace zel::nfe {

namespace {

constexpr std::string_view kCodigosUF =
    ".12.27.16.13.29.23.53.32.52.21.51.50.31.15.25.41.26.22.33.24.43.11.14.42.35.28.17.90.91";
constexpr std::string_view kSiglasUF =
    ".AC.AL.AP.AM.BA.CE.DF.ES.GO.MA.MT.MS.MG.PA.PB.PR.PE.PI.RJ.RN.RS.RO.RR.SC.SP.SE.TO.EX.";
// City codes whose last digit does not follow the check-digit rule. For 2201919 the weighted sum
// is 2+4+0+2+9+2 = 19, which would call for 1 and not 9.
constexpr std::string_view kMunicipiosExcecao =
    "|2201919|2202251|2201988|2611533|3117836|3152131|4305871|5203939|5203962|";
// Entries are four characters wide with their leading zeros, so a number must be padded to four
// before the lookup.
constexpr std::string_view kPaisesConhecidos =
    "|9946|0132|7560|0175|0230|0370|0400|0418|0434|0477|0531|0590|0639|0647|0655|0698|0728|0736|"
    "0779|0809|9950|0817|0833|0850|0876|0884|2291|0906|0973|0990|0981|1015|1058|1082|1112|0310|"
    "1155|1198|1279|1457|1414|1490|1511|1546|1376|1538|7889|1589|1600|1635|5118|7412|1651|1694|"
    "1732|1775|8885|1830|1872|1902|1937|1961|1988|1953|1996|2003|2321|7838|2356|2402|6874|2445|"
    "2399|2437|2470|2461|2453|2496|2518|7544|2534|2550|2593|8702|2674|2712|1619|2755|2810|2852|"
    "2895|2917|2933|2976|3018|3050|3093|3131|3174|1504|3379|3255|3298|3344|3310|3417|3450|3514|"
    "3557|3573|3611|3654|3727|3697|3751|3794|3832|3867|3913|3999|1508|3964|4030|4111|4200|4235|"
    "4260|4278|4316|4340|4383|4405|4421|4456|4472|4499|4502|4525|4553|4588|4618|4642|4677|3595|"
    "4723|4740|4766|4774|4855|4880|4885|4936|0930|4995|4901|5053|4944|4952|4979|4985|5010|5070|"
    "5088|5177|5215|5258|5282|5312|5355|5380|5428|5487|5568|9970|5665|5738|5754|5780|5800|5452|"
    "5762|5860|5894|5932|5991|6033|6114|6076|9903|6238|6254|6289|6408|6475|6602|6700|6750|6769|"
    "6858|6781|6777|6904|6912|6971|7102|7153|6955|6980|6998|0699|7005|7200|7056|7285|7358|7370|"
    "7315|7447|7480|7501|7595|7600|7641|7676|7706|7722|7765|7803|7919|7820|7951|8001|8109|8052|"
    "8150|8206|8230|8249|8273|8281|8311|8338|8451|8478|5517|8486|8508|8583|8630|8664|8737|8907|"
    "6653|8958|";
// The doubled bars are harmless: a lookup has digits between its two bars, so it cannot match an
// empty entry.
constexpr std::string_view kItensServico =
    "|101|102|103|104|105|106|107|108|201|302|303||304|305|401|402|403|404|405|406|407|408|409||"
    "410|411|412|413|414|415|416|417|418|419|420||421|422|423|501|502|503|504|505|506|507|508||"
    "509|601|602|603|604|605|701|702|703|704|705||706|707|708|709|710|711|712|713|716|717|718||"
    "719|720|721|722|801|802|901|902|903||1001|1002|1003|1004|1005|1006|1007|1008|1009|1010|1101||"
    "1102|1103|1104|1201|1202|1203|1204|1205|1206|1207|1208||1209|1210|1211|1212|1213|1214|1215|"
    "1216|1217|1302|1303||1304|1305|1401|1402|1403|1404|1405|1406|1407|1408|1409||1410|1411|1412|"
    "1413|1501|1502|1503|1504|1505|1506|1507||1508|1509|1510|1511|1512|1513|1514|1515|1516|1517|"
    "1518||1601|1701|1702|1703|1704|1705|1706|1708|1709|1710|1711||1712|1713|1714|1715|1716|1717|"
    "1718|1719|1720|1721|1722||1723|1724|1801|1901|2001|2002|2003|2101|2201|2301|2401||2501|2502|"
    "2503|2504|2601|2701|2801|2901|3001|3101|3201||3301|3401|3501|3601|3701|3801|3901|4001|";

bool contains(std::string_view haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

// An empty text passes, so callers that need content test the length or emptiness themselves.
bool allDigits(std::string_view text)
{
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

int currentTwoDigitYear()
{
    return zel::DecodeDateTime(zel::Date()).year % 100;
}

// Whether a two-digit year lies within `span` years of the current one.
bool yearWithin(std::string_view twoDigits, int anoAtual2, int span)
{
    // Reads two characters unconditionally; callers have already made sure that both exist and are
    // digits. With anoAtual2 25 and span 1, the years 24 to 26 pass.
    const int year = (twoDigits[0] - '0') * 10 + (twoDigits[1] - '0');
    return year >= anoAtual2 - span && year <= anoAtual2 + span;
}

} // namespace

bool CodigoUFValido(int codigo)
{
    // The dots on both sides keep 3 from matching inside 35: ".3." is not in the list, ".35." is.
    return contains(kCodigosUF, "." + std::to_string(codigo) + ".");
}

bool SiglaUFValida(std::string_view sigla)
{
    // A text holding the separator would otherwise match across two entries.
    if (sigla.find('.') != std::string_view::npos)
        return false;
    return contains(kSiglasUF, "." + std::string(sigla) + ".");
}

bool AnoMesValido(std::string_view aamm)
{
    // The length test comes first because the month is read from fixed positions; "2413" gets past
    // this line and fails on month 13.
    if (aamm.size() != 4 || !allDigits(aamm))
        return false;
    const int month = (aamm[2] - '0') * 10 + (aamm[3] - '0');
    return month >= 1 && month <= 12;
}

bool ApenasDigitos(std::string_view texto)
{
    return !texto.empty() && allDigits(texto);
}

bool CodigoMunicipioValido(int codigo)
{
    if (codigo == 9999999)
        return true;
    const std::string text = std::to_string(codigo);
    // A code that shares its first six digits with a listed exception is decided by the list
    // alone. So 2201919 passes, while 2201911, which the arithmetic below would accept, is
    // refused.
    if (contains(kMunicipiosExcecao, "|" + text.substr(0, 6)))
        return contains(kMunicipiosExcecao, "|" + text + "|");
    // A negative number can also give seven characters; the digit test stops its minus sign from
    // reaching the arithmetic.
    if (text.size() != 7 || !allDigits(text))
        return false;
    if (!CodigoUFValido(std::stoi(text.substr(0, 2))))
        return false;
    if (text.substr(2, 4) == "0000")
        return false;
    int sum = 0;
    for (int i = 0; i < 6; ++i) {
        int product = (text[i] - '0') * (i % 2 == 0 ? 1 : 2);
        // A two-digit product counts as the sum of its digits. For 3550308 the terms are 3, 1
        // (from 10), 5, 0, 3 and 0; the sum 12 leaves 2, and 10 - 2 gives the final 8.
        if (product >= 10)
            product = product / 10 + product % 10;
        sum += product;
    }
    const int c = sum % 10;
    const int expected = c == 0 ? 0 : 10 - c;
    return text[6] - '0' == expected;
}

int ConferirCodigoPais(int codigo)
{
    std::string text = std::to_string(codigo);
    // Only a negative number fails here, through its minus sign.
    if (!allDigits(text))
        return -1;
    if (text.size() < 4)
        text.insert(0, 4 - text.size(), '0');
    // After the padding there are at least four characters, so the subtraction cannot wrap. A
    // longer number is judged by its last four digits.
    text = text.substr(text.size() - 4);
    if (contains(kPaisesConhecidos, "|" + text + "|"))
        return 1;
    // Reached for unlisted codes only. For 1066 the sum is 4+0+12 = 16, the remainder 5 and the
    // expected digit 6, so the result is 0; 1067 gives -1.
    const int sum = (text[0] - '0') * 4 + (text[1] - '0') * 3 + (text[2] - '0') * 2;
    const int r = sum % 11;
    const int expected = r < 2 ? 0 : 11 - r;
    return text[3] - '0' == expected ? 0 : -1;
}

bool ModeloNFReferenciadaValido(int modelo, double versao)
{
    if (versao < 4.00)
        return modelo == 1;
    return modelo == 1 || modelo == 2;
}

bool ItemListaServicoValido(int codigo)
{
    return contains(kItensServico, "|" + std::to_string(codigo) + "|");
}

bool CodigoNVEValido(std::string_view nve)
{
    if (nve.size() != 6)
        return false;
    // Plain ASCII ranges, so the result does not depend on the locale and accented letters fail.
    for (int i = 0; i < 2; ++i) {
        const char c = nve[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return allDigits(nve.substr(2));
}

bool NumeroREValido(std::string_view nre, int anoAtual2)
{
    // An empty number or twelve zeros passes without the year test.
    if (nre.empty() || nre == "000000000000")
        return true;
    if (nre.size() != 12 || !allDigits(nre))
        return false;
    // The last three digits must not all be zero. With anoAtual2 25, "240012345001" passes,
    // "230012345001" fails on its year and "240012345000" on its ending.
    return yearWithin(nre.substr(0, 2), anoAtual2, 1) && nre.substr(9, 3) != "000";
}

bool NumeroREValido(std::string_view nre)
{
    return NumeroREValido(nre, currentTwoDigitYear());
}

bool AtoDrawbackValido(std::string_view ndraw, int anoAtual2)
{
    std::string digits = OnlyDigits(ndraw);
    // Eleven digits lose their first two, so that the year is again the leading pair: 20240000013
    // is judged as 240000013.
    if (digits.size() == 11)
        digits = digits.substr(2);
    if (digits.size() != 9)
        return false;
    if (!yearWithin(digits.substr(0, 2), anoAtual2, 2))
        return false;
    // The ninth digit checks the first eight. For 24000001 the weighted sum is 2+32+18 = 52, the
    // remainder 8 and the digit 3.
    return ModuloOnze(std::string_view(digits).substr(0, 8)) == digits[8] - '0';
}

bool AtoDrawbackValido(std::string_view ndraw)
{
    return AtoDrawbackValido(ndraw, currentTwoDigitYear());
}

namespace {

// RECOPI check digit: weights 1 (rightmost) up to 18, then again from 1.
int recopiDigit(std::string_view digits)
{
    // For "12" the sum is 2*1 + 1*2 = 4, giving 11 - 4 = 7. With 19 digits the leftmost one gets
    // weight 1 again.
    int sum = 0;
    int weight = 1;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = weight == 18 ? 1 : weight + 1;
    }
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

} // namespace

bool NumeroRECOPIValido(std::string_view nrecopi)
{
    const std::string digits = OnlyDigits(nrecopi);
    if (digits.size() != 20)
        return false;
    const std::string_view d(digits);
    // The second check digit covers 19 digits, the first check digit among them, so the two calls
    // need different lengths.
    return recopiDigit(d.substr(0, 18)) == digits[18] - '0' &&
           recopiDigit(d.substr(0, 19)) == digits[19] - '0';
}

bool InscricaoSuframaValida(std::string_view isuf)
{
    // Counting digits also guarantees nine characters for the cut below, which is taken from the
    // text as given and not from its digits.
    if (OnlyDigits(isuf).size() < 9)
        return false;
    const std::string_view first9 = isuf.substr(0, 9);
    if (!allDigits(first9))
        return false; // a writer never raises: a bad registration is only invalid
    int sum = 0;
    for (int i = 1; i <= 9; ++i)
        sum += (first9[i - 1] - '0') * (10 - i);
    int d = 11 - sum % 11;
    if (d > 9)
        d = 0;
    return first9[8] - '0' == d;
}

} // namespace zel::nfe
