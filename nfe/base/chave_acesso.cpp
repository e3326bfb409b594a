/*
 * Composes, takes apart and checks the 44-digit access key of fiscal documents. ComporChaveAcesso
 * lays out 43 digits, drawing the numeric code when none is given, and closes them with the modulo
 * 11 digit. The readers drop everything but digits and cut fields at 1-based positions, some of
 * which depend on the model at positions 21 and 22. They do not validate: a key that is too short
 * gives an empty text, a shorter one or 0, so ChaveAcessoValida is the call that decides whether a
 * key holds together. The only state shared between calls is the random generator, kept behind a
 * mutex.
 */
#include "nfe/base/chave_acesso.h"

#include "common/util/document_validators.h"
#include "nfe/base/dfe_checks.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <random>
#include <stdexcept>

namespace zel::nfe {

namespace {

// Decimal text of a value padded with zeros to width, keeping the leftmost
// width characters when longer.
std::string fixedWidth(std::int64_t value, std::size_t width)
{
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text.substr(0, width);
}

// An 11-digit CPF gets three zeros in front to fill 14 places, which is why EmitenteDaChave reads
// it three positions later than a CNPJ.
std::string padDigits(std::string digits, std::size_t width)
{
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits.substr(0, width);
}

// Characters first..first+count-1 (1-based) of a text; shorter when it ends.
std::string_view slice(std::string_view text, std::size_t first, std::size_t count)
{
    // substr throws when the start lies past the end, and a first of 0 would wrap around in first
    // - 1; both give an empty text instead.
    if (first == 0 || first > text.size())
        return {};
    return text.substr(first - 1, count);
}

// Integer value of an all-digit text; fallback when empty or not numeric.
std::int64_t toIntOr(std::string_view text, std::int64_t fallback)
{
    // Also refuses a minus sign, which from_chars would accept.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return fallback;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return (ec == std::errc() && ptr == text.data() + text.size()) ? value : fallback;
}

// Codes refused at eight digits: one digit repeated, and runs of consecutive digits. Leading zeros
// are not visible here, so 1234567 stands for 01234567. As 0 is listed, a draw never yields it.
constexpr std::int64_t kProibidos8[] = {0,        11111111, 22222222, 33333333, 44444444,
                                        55555555, 66666666, 77777777, 88888888, 99999999,
                                        12345678, 23456789, 34567890, 45678901, 56789012,
                                        67890123, 78901234, 89012345, 90123456, 1234567};
constexpr std::int64_t kProibidos7[] = {0,       1111111, 2222222, 3333333, 4444444,
                                        5555555, 6666666, 7777777, 8888888, 9999999,
                                        1234567, 2345678, 3456789, 4567890, 5678901,
                                        6789012, 7890123, 8901234, 9012345, 123456};

std::int64_t limiteSorteio(int digitos)
{
    // The range is the number written with `digitos` nines, exclusive.
    std::int64_t nines = 0;
    for (int i = 0; i < digitos; ++i)
        nines = nines * 10 + 9;
    return nines;
}

// One generator per process, seeded from the operating system's entropy:
// a clock seed would make the numeric codes of a store guessable.
std::int64_t sorteioDoSistema(std::int64_t limite)
{
    static std::mutex mutex;
    static std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(),
                           device()};
        return std::mt19937_64(seed);
    }();
    // Both bounds are inclusive, hence the minus one: for eight digits the highest draw is
    // 99999998.
    std::uniform_int_distribution<std::int64_t> dist(0, limite - 1);
    // Drawing changes the engine's state, so threads take turns.
    std::lock_guard lock(mutex);
    return dist(engine);
}

} // namespace

// Weights run 2 to 9 from the right and start over. For "123": 3*2 + 2*3 + 1*4 = 16, remainder 5,
// digit 11 - 5 = 6. Remainders 0 and 1 would give 11 and 10, which are no single digit, so they
// become 0. The text must hold digits only.
int ModuloOnze(std::string_view digitos)
{
    int sum = 0;
    int weight = 2;
    for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

// True only for exactly 43 digits. With more, digito is still worked out from the first 43 but the
// result is false; with fewer it is 0.
bool CalcularDVChave(std::string_view base, int &digito)
{
    const std::string digits = OnlyDigits(base);
    digito = 0;
    if (digits.size() < 43)
        return false;
    digito = ModuloOnze(std::string_view(digits).substr(0, 43));
    return digits.size() == 43;
}

std::string ComporChaveAcesso(int cUF, zel::TDateTime dataEmissao, std::string_view CNPJCPF,
                              int modelo, int serie, int nNF, int tpEmis, int codigo,
                              int digitoExtra)
{
    // A codigo of 0 or -1 asks for a draw, anything below -1 asks for a literal zero, and a
    // positive one is used without checking it against the refused codes. So -2 ends as 00000000.
    std::int64_t code = codigo;
    if (code == -1)
        code = 0;
    else if (code < -1)
        code = -1; // marks "zero without a draw"
    if (code == 0)
        code = SortearCodigoNumerico(nNF, 8);
    else if (code == -1)
        code = 0;

    const auto parts = zel::DecodeDateTime(dataEmissao.value);
    std::string key;
    key.reserve(44);
    // The widths add up to 43: 2 + 2 + 2 + 14 + 2 + 3 + 9 + 1 + 8. The readers below rely on these
    // positions, so a change of width or order has to be made there too.
    key += fixedWidth(cUF, 2);
    key += fixedWidth(parts.year % 100, 2);
    key += fixedWidth(parts.month, 2);
    key += padDigits(OnlyDigits(CNPJCPF), 14);
    key += fixedWidth(modelo, 2);
    key += fixedWidth(serie, 3);
    key += fixedWidth(nNF, 9);
    key += fixedWidth(tpEmis, 1);
    if (digitoExtra == -1) {
        key += fixedWidth(code, 8);
    } else {
        // The extra digit takes the first of the eight code places and leaves seven, so the length
        // stays 43.
        key += fixedWidth(digitoExtra, 1);
        key += fixedWidth(code, 7);
    }
    int dv = 0;
    CalcularDVChave(key, dv);
    key += static_cast<char>('0' + dv);
    return key;
}

std::string ModeloDaChave(std::string_view chave)
{
    return std::string(slice(OnlyDigits(chave), 21, 2));
}

// The series starts at position 23 and is nine digits long in model 59, three in the others. A
// missing one reads as 0.
int SerieDaChave(std::string_view chave)
{
    const std::string digits = OnlyDigits(chave);
    const bool sat = ModeloDaChave(chave) == "59";
    return static_cast<int>(toIntOr(slice(digits, 23, sat ? 9 : 3), 0));
}

int TipoEmissaoDaChave(std::string_view chave)
{
    // In a model 59 key position 35 lies between the series (23 to 31) and the code (38 to 43), so
    // there is no emission type to read.
    if (ModeloDaChave(chave) == "59")
        return 0;
    return static_cast<int>(toIntOr(slice(OnlyDigits(chave), 35, 1), 0));
}

// The code ends at position 43 in each layout; only its start moves. Models 62, 66 and 99 leave
// position 36 to the extra digit that ComporChaveAcesso can write.
int CodigoNumericoDaChave(std::string_view chave)
{
    const std::string digits = OnlyDigits(chave);
    const auto modelo = toIntOr(ModeloDaChave(chave), 0);
    std::string_view part;
    if (modelo == 59)
        part = slice(digits, 38, 6);
    else if (modelo == 62 || modelo == 66 || modelo == 99)
        part = slice(digits, 37, 7);
    else
        part = slice(digits, 36, 8);
    return static_cast<int>(toIntOr(part, 0));
}

// Gives the last digit of whatever is passed, whatever its length. An empty text gives 0, which
// cannot be told from a real 0.
int DigitoDaChave(std::string_view chave)
{
    const std::string digits = OnlyDigits(chave);
    return digits.empty() ? 0 : digits.back() - '0';
}

// Returns 11 digits for a CPF and 14 for a CNPJ, and ChaveAcessoValida relies on that length. The
// key does not say outright which one it holds, so it is inferred from model, series and emission
// type: a model 55 key of series 920 gives a CPF unless its emission type is 3, where position 30
// decides.
std::string EmitenteDaChave(std::string_view chave)
{
    const std::string digits = OnlyDigits(chave);
    const std::string modelo = ModeloDaChave(chave);
    const int tpEmis = TipoEmissaoDaChave(chave);
    const int serie = SerieDaChave(chave);
    bool cpf = false;
    if (modelo == "55" || modelo == "65") {
        if (tpEmis == 3)
            cpf = slice(digits, 30, 1) == "2";
        else
            cpf = serie >= 910 && serie <= 969;
    } else if (modelo == "57") {
        cpf = tpEmis == 3;
    } else if (modelo == "58") {
        cpf = serie >= 920 && serie <= 969;
    }
    return std::string(cpf ? slice(digits, 10, 11) : slice(digits, 7, 14));
}

bool ChaveAcessoValida(std::string_view chave)
{
    const std::string digits = OnlyDigits(chave);
    // Comes first because the steps below index digit 43 and cut fixed positions.
    if (digits.size() != 44)
        return false;
    int dv = 0;
    if (!CalcularDVChave(std::string_view(digits).substr(0, 43), dv) || dv != digits[43] - '0')
        return false;
    if (!CodigoUFValido(static_cast<int>(toIntOr(slice(digits, 1, 2), -1))))
        return false;
    if (!AnoMesValido(slice(digits, 3, 4)))
        return false;
    const std::string emitente = EmitenteDaChave(digits);
    return emitente.size() == 11 ? CPFValido(emitente) : CNPJValido(emitente);
}

// A full key becomes eleven groups of four. A length that is no multiple of four leaves a shorter
// last group.
std::string AgruparChaveAcesso(std::string_view chave)
{
    const std::string digits = OnlyDigits(chave);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 4) {
        if (!out.empty())
            out += ' ';
        out += digits.substr(i, 4);
    }
    return out;
}

// Refuses a code equal to the document number, as well as the listed ones. Widths other than 7 and
// 8 are always refused.
bool CodigoNumericoPermitido(std::int64_t codigo, std::int64_t numero, int digitos)
{
    if (codigo == numero)
        return false;
    const std::int64_t *first = nullptr;
    const std::int64_t *last = nullptr;
    if (digitos == 8) {
        first = std::begin(kProibidos8);
        last = std::end(kProibidos8);
    } else if (digitos == 7) {
        first = std::begin(kProibidos7);
        last = std::end(kProibidos7);
    } else {
        return false;
    }
    return std::find(first, last, codigo) == last;
}

int SortearCodigoNumerico(int numero, int digitos,
                          const std::function<std::int64_t(std::int64_t limite)> &sorteio)
{
    // Without this check another width would loop forever, since CodigoNumericoPermitido refuses
    // each code for it.
    if (digitos != 7 && digitos != 8)
        throw std::invalid_argument("largura do código numérico deve ser 7 ou 8");
    const std::int64_t limite = limiteSorteio(digitos);
    // Draws again until a code passes. A sorteio supplied by the caller must therefore vary: one
    // that keeps returning a refused value, such as numero itself, never lets this end.
    for (;;) {
        const std::int64_t code = sorteio(limite);
        if (code >= 0 && code < limite && CodigoNumericoPermitido(code, numero, digitos))
            return static_cast<int>(code);
    }
}

int SortearCodigoNumerico(int numero, int digitos)
{
    return SortearCodigoNumerico(numero, digitos, sorteioDoSistema);
}

} // namespace zel::nfe
