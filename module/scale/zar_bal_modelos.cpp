// The drivers of the scale models. Each replaces only the steps its
// protocol needs: the request, the reading and the interpretation.

#include "module/scale/zar_bal_modelos.h"

#include "module/scale/texto_balanca.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <vector>

namespace zel::scale {

using namespace texto;

namespace {

bool IgualSemCaixa(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Requests ------------------------------------------------------------------

/// A driver whose model only names it (and maybe sets the stable wait).
template <bool Estavel, bool Reenviar = true>
class TDriverSimples : public TZarBALClass {
public:
    TDriverSimples(TZarBAL *o, const char *modelo) : TZarBALClass(o) { fpModeloStr = modelo; }
    double LePeso(int t) override
    {
        if (Estavel)
            return AguardarPesoEstavel(t, Reenviar);
        return TZarBALClass::LePeso(t);
    }
};

/// Base reading without a request: the scale transmits by itself.
class TDriverSemPedido : public TZarBALClass {
public:
    TDriverSemPedido(TZarBAL *o, const char *modelo) : TZarBALClass(o) { fpModeloStr = modelo; }
    void SolicitarPeso() override {}
};

/// Request, then several reads each up to CR; the last `iguais` must agree.
double LeiturasIguais(TZarBALClass &bal, int timeout, int leituras, int iguais, device::TZarDevice &dev,
                      std::string &ultimaResposta, double &ultimoPeso, bool excecaoComoResposta,
                      const std::function<void(int)> &espera)
{
    bal.SolicitarPeso();
    espera(200);
    std::vector<double> pesos;
    try {
        for (int i = 0; i < leituras; ++i) {
            std::string linha = dev.LeStringTerminador(CR, timeout);
            if (linha.empty())
                throw device::EZarDeviceException("Tempo esgotado aguardando resposta da balança");
            ultimaResposta = linha;
            pesos.push_back(bal.InterpretarRepostaPeso(linha));
        }
        ultimoPeso = pesos.back();
        for (int i = leituras - iguais; i < leituras - 1; ++i)
            if (pesos[static_cast<std::size_t>(i)] != pesos.back())
                ultimoPeso = kPesoInstavel;
    } catch (const std::exception &e) {
        ultimoPeso = kPesoSemResposta;
        if (excecaoComoResposta)
            ultimaResposta = e.what();
    }
    return ultimoPeso;
}

// 1 Filizola -----------------------------------------------------------------

class TZarBALFilizola : public TDriverSimples<true> {
public:
    explicit TZarBALFilizola(TZarBAL *o) : TDriverSimples(o, "Filizola") {}
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int ini = Pos(std::string(1, STX), r);
        int fim = Pos(std::string(1, ETX), r, ini + 1);
        if (fim == 0)
            fim = Pos(std::string(1, CR), r, ini + 1);
        if (fim == 0)
            fim = static_cast<int>(r.size()) + 1;
        const std::string t = Trim(Copy(r, ini + 1, fim - ini - 1));
        if (t.empty())
            return kPesoVazio;
        double peso = 0;
        if (t.size() < 11 ? RegraDecimal(t, 1000, peso) : TentaInteiro(Copy(t, 1, 6), peso) && ((peso /= 1000), true))
            return peso;
        return CodigoLetra(t, kPesoVazio);
    }
};

// 3 Toledo 2090 ----------------------------------------------------------------

class TZarBALToledo2090 : public TZarBALClass {
public:
    explicit TZarBALToledo2090(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Toledo 2090"; }
    void SolicitarPeso() override { EnviaComando(std::string(1, ENQ), false); }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::vector<std::string> linhas;
        std::string atual;
        for (char c : r) {
            if (c == CR) {
                linhas.push_back(atual);
                atual.clear();
            } else {
                atual += c;
            }
        }
        linhas.push_back(atual);
        if (linhas.size() < 2)
            return kPesoSemResposta;
        const std::string &l = linhas[1];
        if ((Char(l, 1) != STX && Char(l, 2) != STX) || (l.size() != 16 && l.size() != 17))
            return kPesoSemResposta;
        double peso = 0;
        if (!RegraDecimal(Copy(l, 5, 7), l.size() == 16 ? 1000 : 100, peso))
            return kPesoSemResposta;
        if (IgualSemCaixa(Char(l, 3), 'r'))
            return -peso;
        if (IgualSemCaixa(Char(l, 3), 's'))
            return kPesoSobrecarga;
        return peso;
    }
};

// 4 Toledo 2180, 29 Toledo Ti420 -----------------------------------------------

class TZarBALToledo2180 : public TZarBALClass {
public:
    explicit TZarBALToledo2180(TZarBAL *o, const char *modelo = "Toledo 2180") : TZarBALClass(o)
    {
        fpModeloStr = modelo;
    }
    double LePeso(int t) override
    {
        fpUltimoPesoLido = 0;
        LeiturasIguais(*this, t, 5, 3, fpDevice, fpUltimaResposta, fpUltimoPesoLido, false,
                       [this](int ms) { Espera(ms); });
        GravaResultado();
        return fpUltimoPesoLido;
    }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int p = Pos("`", r);
        double peso = 0;
        if (p == 0 || !TentaDecimal(Copy(r, p + 1, 6), peso))
            return kPesoVazio;
        return peso;
    }
};

// 5 Urano, 35 Urano UDC -------------------------------------------------------

class TZarBALUrano : public TDriverSimples<true> {
public:
    explicit TZarBALUrano(TZarBAL *o, const char *modelo = "Urano") : TDriverSimples(o, modelo) {}
    double InterpretarRepostaPeso(const std::string &r) override
    {
        int m = Pos(":", r);
        if (m == 0)
            m = Pos("N0", r);
        std::string t = r;
        const int peso = Pos("PESO", r);
        if (peso > 2 && Char(r, peso - 2) == ' ') {
            t = "I";
        } else if (Char(r, m + 1) == '-') {
            t = "N";
        } else {
            const int g = Pos("g", r);
            t = Trim(Copy(r, m + 2, g - 3 - (m + 2) + 1));
        }
        if (t.empty())
            return kPesoVazio;
        double v = 0;
        if (RegraDecimal(t, 1000, v))
            return v;
        return t.front() == 'I' ? kPesoInstavel : t.front() == 'N' ? kPesoNegativo : kPesoVazio;
    }
};

class TZarBALUranoUDC : public TZarBALUrano {
public:
    explicit TZarBALUranoUDC(TZarBAL *o) : TZarBALUrano(o, "UranoUDC") {}
    void SolicitarPeso() override { EnviaComando(std::string(1, EOT)); }
};

// 6 LucasTec -------------------------------------------------------------------

class TZarBALLucasTec : public TZarBALClass {
public:
    explicit TZarBALLucasTec(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "LucasTec"; }
    double LePeso(int t) override
    {
        fpUltimoPesoLido = 0;
        LeiturasIguais(*this, t, 4, 3, fpDevice, fpUltimaResposta, fpUltimoPesoLido, true,
                       [this](int ms) { Espera(ms); });
        GravaResultado();
        return fpUltimoPesoLido;
    }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const std::string t = Copy(r, Pos(std::string(1, STX), r) + 1, static_cast<int>(r.size()));
        if (Pos("kg B ", t) == 0)
            return kPesoVazio;
        const double l = Antes(t, "kg L"), tara = Antes(t, "kg T"), b = Antes(t, "kg B");
        if (b >= tara)
            return l > 0 ? l : b;
        return kPesoNegativo;
    }

private:
    // The last blank-separated word before the unit.
    static double Antes(const std::string &t, const char *unidade)
    {
        const int p = Pos(unidade, t);
        if (p == 0)
            return 0;
        const std::string antes = Trim(Copy(t, 1, p - 1));
        const auto espaco = antes.find_last_of(' ');
        const std::string palavra = espaco == std::string::npos ? antes : antes.substr(espaco + 1);
        double v = 0;
        return RegraDecimal(palavra, 1000, v) ? v : 0;
    }
};

// 7 Magna -------------------------------------------------------------------------

class TZarBALMagna : public TZarBALClass {
public:
    explicit TZarBALMagna(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Magna"; }
    void SolicitarPeso() override { EnviaComando("P"); }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::string t = Copy(r, LastPos(std::string(1, TAB), r), LastPos(std::string(1, CR), r) - 1);
        const int espaco = Pos(" ", t);
        const int k = Pos("k", t);
        t = Trim(k > 0 ? Copy(t, espaco, k - std::max(espaco, 1)) : Copy(t, espaco, static_cast<int>(t.size())));
        if (t.empty())
            return kPesoVazio;
        double v = 0;
        if (t.size() < 11 ? RegraDecimal(t, 1000, v) : TentaInteiro(Copy(t, 1, 6), v) && ((v /= 1000), true))
            return v;
        return t.front() == 'N' ? kPesoNegativo : kPesoVazio;
    }
};

// 8 Digitron, 27 Digitron UL -----------------------------------------------------

class TZarBALDigitron : public TZarBALClass {
public:
    explicit TZarBALDigitron(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Digitron"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        if (r.empty())
            return kPesoSemResposta;
        std::string t = Copy(r, 1, 10);
        if (!t.empty() && t.front() == STX)
            t.erase(0, 1);
        if (const auto etx = t.find(ETX); etx != std::string::npos)
            t.erase(etx);
        t = Trim(t);
        if (t.empty())
            return kPesoSemResposta;
        double v = 0;
        if (RegraDecimal(t, 100, v))
            return v;
        return CodigoLetra(t, kPesoSemResposta);
    }
};

class TZarBALDigitron_UL : public TZarBALClass {
public:
    explicit TZarBALDigitron_UL(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Digitron_UL"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::string t = Copy(r, 1, 8);
        for (char c : {'D', 'E', 'F', '@'})
            if (!t.empty() && t.front() == c)
                t.erase(0, 1);
        t = Trim(t);
        if (t.empty())
            return kPesoSemResposta;
        double v = 0;
        if (RegraDecimal(t, 100, v))
            return v;
        return CodigoLetra(t, kPesoSemResposta);
    }
};

// 9 Magellan -----------------------------------------------------------------------

class TZarBALMagellan : public TZarBALClass {
public:
    explicit TZarBALMagellan(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Magellan"; }
    void SolicitarPeso() override { EnviaComando("W"); }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::string t;
        if (r.size() >= 21) {
            t = Trim(Copy(r, 3, 6));
            // Every long reply says whether its weight has two decimals.
            fpDecimais = (static_cast<unsigned char>(Char(r, 9)) & 0x08) ? 100 : 1000;
        } else {
            const int stx = Pos(std::string(1, STX), r);
            int fim = Pos(std::string(1, ETX), r, stx + 1);
            if (fim == 0)
                fim = Pos(std::string(1, CR), r, stx + 1);
            if (fim == 0)
                fim = static_cast<int>(r.size()) + 1;
            t = Trim(Copy(r, stx + 1, fim - stx - 1));
        }
        double v = 0;
        if (RegraDecimal(t, fpDecimais, v))
            return v;
        return CodigoLetra(t, kPesoVazio);
    }

private:
    int fpDecimais = 1000;
};

// 10 Urano POP --------------------------------------------------------------------

class TZarBALUranoPOP : public TZarBALClass {
public:
    explicit TZarBALUranoPOP(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Urano"; }
    double LePeso(int t) override
    {
        fpUltimoPesoLido = kPesoInstavel;
        SolicitarPeso();
        Espera(600);
        LeSerial(t);
        return fpUltimoPesoLido;
    }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::string t;
        if (const int p = Pos("PESO L:", r); p > 0) {
            const std::string trecho = Copy(r, p, 16);
            const int m = Pos(":", trecho);
            const int g = Pos("g", trecho);
            t = Copy(trecho, m + 2, g - 3 - (m + 2) + 1);
        } else if (Pos("TARA:", r) > 0) {
            t.clear();
        } else if (const int kg = Pos("kg", r); kg > 0) {
            t = Copy(r, kg - 7, 6);
        } else {
            return kPesoVazio;
        }
        t = Trim(t);
        if (t.empty())
            return kPesoVazio;
        double v = 0;
        if (RegraDecimal(t, 1000, v))
            return v;
        return t.front() == 'I' ? kPesoInstavel : t.front() == 'N' ? kPesoNegativo : kPesoVazio;
    }
};

// 11 Lider -------------------------------------------------------------------------

class TZarBALLider : public TDriverSimples<true, false> {
public:
    explicit TZarBALLider(TZarBAL *o) : TDriverSimples(o, "Lider") {}
    void SolicitarPeso() override {}
    double InterpretarRepostaPeso(const std::string &r) override
    {
        // The scale sends frames on its own: take the last whole one.
        const std::string u = Upper(r);
        const int fim = std::max(LastPos(std::string("E") + STX, u), LastPos(std::string("I") + STX, u));
        std::string t = fim > 0 ? Copy(r, 1, fim + 1) : r;
        if (const int soh = LastPos(std::string(1, SOH), t); soh > 0)
            t = Copy(t, soh, static_cast<int>(t.size()));
        if (!t.empty() && t.front() == SOH)
            t.erase(0, 1);
        if (!t.empty() && t.back() == STX)
            t.pop_back();
        for (char &c : t)
            if (c == ' ')
                c = '0';
        if (t.empty())
            return kPesoVazio;
        const char marca = t.back();
        t.pop_back();
        if (marca == 'E') {
            double v = 0;
            return TentaDecimal(t, v) ? v : kPesoVazio;
        }
        return marca == 'I' ? kPesoInstavel : kPesoVazio;
    }
};

// 12 Rinnert, 13 Muller ------------------------------------------------------------

class TZarBALRinnert : public TDriverSimples<true> {
public:
    explicit TZarBALRinnert(TZarBAL *o, const char *modelo = "Rinnert", bool soDigitos = false)
        : TDriverSimples(o, modelo), m_soDigitos(soDigitos)
    {
    }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::string t = Copy(r, Pos("+", r) + 1, 7);
        if (!t.empty() && t.back() == ETX)
            t.pop_back();
        else if (m_soDigitos)
            t = SoDigitos(t);
        t = Trim(t);
        if (t.empty())
            return kPesoVazio;
        double v = 0;
        if (TentaDecimal(t, v))
            return v;
        return CodigoLetra(t, kPesoVazio);
    }

private:
    bool m_soDigitos;
};

// 14 Saturno -------------------------------------------------------------------------

class TZarBALSaturno : public TZarBALClass {
public:
    explicit TZarBALSaturno(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Saturno"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::string t;
        for (char c : r) {
            const unsigned char u = static_cast<unsigned char>(c);
            t += (u >= 0xB0 && u <= 0xB9) ? static_cast<char>('0' + (u - 0xB0)) : c;
        }
        for (const char *tira : {"[CR]", "[LF]", "\r", "\n"})
            t = Remove(t, tira);
        t = Upper(Trim(t));
        if (const int e = Pos("E", t); e > 0)
            t = Copy(t, 1, e - 1);
        else if (const int o = Pos("O", t); o > 0)
            t = Copy(t, 1, o - 1);
        else
            t = Copy(t, 1, 9);
        double v = 0;
        if (TentaDecimal(t, v))
            return v;
        return CodigoLetra(t, kPesoVazio);
    }
};

// 15 AFTS ----------------------------------------------------------------------------

class TZarBALAFTS : public TZarBALClass {
public:
    explicit TZarBALAFTS(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "AFTS"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::string t = Trim(Copy(Copy(r, 1, 10), 2, 7));
        std::reverse(t.begin(), t.end());
        double v = 0;
        if (TentaDecimal(t, v))
            return v;
        return CodigoLetra(t, kPesoVazio);
    }
};

// 17 Libratek, 28 Libratek WT3000IR --------------------------------------------------

class TZarBALLibratek : public TZarBALClass {
public:
    explicit TZarBALLibratek(TZarBAL *o) : TZarBALClass(o)
    {
        fpModeloStr = "Libratek";
        PosIni = 7;
        PosFim = 9;
    }
    void SolicitarPeso() override {}
    double LePeso(int t) override
    {
        const std::int64_t limite = AgoraMs() + t;
        double respondido = kPesoSemResposta;
        std::string resposta;
        do {
            LeSerial(static_cast<int>(std::max<std::int64_t>(limite - AgoraMs(), 1)));
            // A last read cut short by the deadline does not turn what the
            // scale did say (overload, negative) into "no reply".
            if (fpUltimoPesoLido != kPesoSemResposta) {
                respondido = fpUltimoPesoLido;
                resposta = fpUltimaResposta;
            }
            // Less time than a quiet gap of the line can only catch a
            // piece of a frame.
        } while (fpUltimoPesoLido <= 0 && limite - AgoraMs() >= kLeituraMinimaMs);
        fpUltimoPesoLido = respondido;
        fpUltimaResposta = resposta;
        return fpUltimoPesoLido;
    }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const std::string status = Copy(r, 1, 2);
        if (status == "ST") {
            // The weight's place is fixed by the protocol: the positions a
            // model change hands over do not move it.
            double v = 0;
            return TentaDecimal(Copy(r, kPosIni, kPosFim), v) ? v : kPesoVazio;
        }
        if (status == "OL")
            return Char(r, 7) == '-' ? kPesoNegativo : kPesoSobrecarga;
        if (status == "US")
            return kPesoInstavel;
        return kPesoVazio;
    }

private:
    static constexpr int kLeituraMinimaMs = 100;
    static constexpr int kPosIni = 7;
    static constexpr int kPosFim = 9;
};

class TZarBALLibratekWT3000IR : public TZarBALClass {
public:
    explicit TZarBALLibratekWT3000IR(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Libratek WT3000IR"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const std::string t = Trim(Copy(r, 1, 19));
        const std::string status = Copy(t, 1, 2);
        if (status == "ST") {
            double v = 0;
            return TentaDecimal(Copy(t, 8, 8), v) ? v : kPesoSemResposta;
        }
        if (status == "OL")
            return Char(r, 7) == '-' ? kPesoNegativo : kPesoSobrecarga;
        if (status == "US")
            return kPesoInstavel;
        return kPesoSemResposta;
    }
};

// 18 Micheletti, 19 Alfa -----------------------------------------------------------

class TZarBALMicheletti : public TZarBALClass {
public:
    explicit TZarBALMicheletti(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Micheletti"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        double v = 0;
        return TentaDecimal(Trim(Copy(Copy(r, 1, 10), 4, 7)), v) ? v : kPesoVazio;
    }
};

class TZarBALAlfa : public TZarBALClass {
public:
    explicit TZarBALAlfa(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Alfa"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const std::string t = Trim(Copy(Copy(r, 1, 10), 5, 6));
        if (t.empty())
            return kPesoVazio;
        double v = 0;
        if (RegraDecimal(t, 100, v))
            return v;
        return CodigoLetra(t, kPesoVazio);
    }
};

// 20 Toledo 9091 8530 8540 -------------------------------------------------------------

class TZarBALToledo9091 : public TZarBALClass {
public:
    explicit TZarBALToledo9091(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Toledo 9091 8530 8540"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        if (r.empty() || Pos(std::string(1, STX), r) == 0)
            return kPesoSemResposta;
        const std::string t = Copy(r, Char(r, 4) == ' ' ? 5 : 4, 6);
        double v = 0;
        return TentaInteiro(t, v) ? v : kPesoVazio;  // whole units, as the scale sends them
    }
};

// 21 Weightech WT1000, 23 WT3000_ABS ------------------------------------------------------

class TZarBALWeightech : public TDriverSimples<true> {
public:
    TZarBALWeightech(TZarBAL *o, const char *modelo, int tamanho, int posPeso)
        : TDriverSimples(o, modelo), m_tamanho(tamanho), m_posPeso(posPeso)
    {
    }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int lf = Pos(std::string(1, LF), r);
        const std::string t = lf > 0 ? Copy(r, lf + 1, m_tamanho) : r;
        if (static_cast<int>(t.size()) != m_tamanho)
            return kPesoVazio;
        if (t.front() == '1')
            return kPesoInstavel;
        double v = 0;
        return TentaDecimal(Copy(t, m_posPeso, 7), v) ? v : kPesoVazio;
    }

private:
    int m_tamanho;
    int m_posPeso;
};

// 22 Marel CG62XL ---------------------------------------------------------------------

class TZarBALMarelCG62XL : public TDriverSimples<true> {
public:
    explicit TZarBALMarelCG62XL(TZarBAL *o) : TDriverSimples(o, "Marel") {}
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int stx = LastPos(std::string(1, STX), r);
        fpUltimaResposta = Copy(r, stx, static_cast<int>(r.size()));
        const std::string t = Trim(Copy(fpUltimaResposta, 15, 9));
        if (t.empty())
            return kPesoSemResposta;
        double v = 0;
        if (RegraDecimal(t, 1, v))
            return v;
        return CodigoLetra(t, kPesoSemResposta);
    }
};

// 24 Toledo 2090N ------------------------------------------------------------------------

class TZarBALToledo2090N : public TZarBALClass {
public:
    explicit TZarBALToledo2090N(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Toledo 2090N"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int stx = Pos(std::string(1, STX), r);
        if (Pos(std::string(1, ETX), r, stx + 1) > 0)
            m_protocolo = "Protocolo Eth";
        const std::string w = Trim(Copy(r, stx + 4, 6));
        const std::string tara = Trim(Copy(r, stx + 10, 6));
        if (w.empty())
            return kPesoVazio;
        double peso = 0, t = 0;
        if (!RegraDecimal(w, 1000, peso) || !RegraDecimal(tara, 1000, t))
            return kPesoVazio;
        const char status = static_cast<char>(std::tolower(static_cast<unsigned char>(Char(r, 3))));
        if (t <= 0)
            return status == 'x' ? kPesoInstavel : status == 'r' ? kPesoNegativo : status == 's' ? kPesoSobrecarga : peso;
        return status == 'y' ? kPesoInstavel : status == 's' ? kPesoVazio : peso;
    }

private:
    std::string m_protocolo;
};

// 25 Toledo BCS21 ---------------------------------------------------------------------------

class TZarBALToledoBCS21 : public TZarBALClass {
public:
    explicit TZarBALToledoBCS21(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Toledo BCS21"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int stx = LastPos(std::string(1, STX), r);
        const int cr = Pos(std::string(1, CR), r, stx + 1);
        const std::string t = cr > 0 ? Trim(Copy(r, stx + 1, cr - stx - 1)) : std::string{};
        const std::string s = Upper(Copy(t, 1, 2));
        if (s == "S+") {
            double v = 0;
            return TentaDecimal(Copy(t, 3, 8), v) ? v : kPesoSemResposta;
        }
        if (s == "S-")
            return kPesoNegativo;
        if (s == "D+" || s == "D-")
            return kPesoInstavel;
        return kPesoVazio;
    }
};

// 26 Precision ---------------------------------------------------------------------------------

class TZarBALPrecision : public TDriverSemPedido {
public:
    explicit TZarBALPrecision(TZarBAL *o) : TDriverSemPedido(o, "Precision") {}
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int stx = Pos(std::string(1, STX), r);
        const int cr = Pos(std::string(1, CR), r, stx + 1);
        const std::string texto = Copy(r, stx + 1, (cr > 0 ? cr : static_cast<int>(r.size()) + 1) - stx - 1);
        const char status = static_cast<char>(std::toupper(static_cast<unsigned char>(Char(texto, 1))));
        std::string w = Trim(Copy(r, stx + 2, 6));
        if (w.empty())
            return kPesoVazio;
        if (std::string_view("HILMT").find(Char(texto, 1)) != std::string_view::npos)
            w = "-" + w;
        double v = 0;
        if (!RegraDecimal(w, 1000, v))
            return kPesoVazio;
        switch (status) {
        case 'G':
        case 'F': return kPesoVazio;
        case 'A':
        case '@': return kPesoInstavel;
        case 'H':
        case 'T':
        case 'M':
        case 'L':
        case 'I': return kPesoNegativo;
        default: return v;
        }
    }
};

// 30 Weightech WT27R ETH -------------------------------------------------------------------------

class TZarBALWeightechWT27R_ETH : public TZarBALClass {
public:
    explicit TZarBALWeightechWT27R_ETH(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "WeightechWT27R_ETH"; }
    double InterpretarRepostaPeso(const std::string &resposta) override
    {
        const std::string r = Trim(resposta);
        if (Char(r, 1) == 'I')
            return kPesoInstavel;
        if (Char(r, 9) == '-')
            return kPesoNegativo;
        const std::string t = Trim(Copy(r, 10, 6));
        if (t.size() != 6)
            return kPesoVazio;
        if (t == "999999")
            return kPesoSobrecarga;
        const bool emKg = Upper(Copy(r, 4, 2)) == "KG";
        double v = 0;
        return RegraDecimal(t, emKg ? 1 : 1000, v) ? v : kPesoVazio;
    }
};

// 31 Capital ------------------------------------------------------------------------------------

class TZarBALCapital : public TZarBALClass {
public:
    explicit TZarBALCapital(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Capital"; }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int e = LastPos("E", r);
        const int cr = Pos(std::string(1, CR), r, e + 1);
        const std::string t =
            Trim(cr > 0 ? Copy(r, e + 1, cr - e - 3) : Copy(r, e + 1, static_cast<int>(r.size())));
        double v = 0;
        return TentaDecimal(t, v) ? v : kPesoVazio;
    }
};

// 32 Marte ----------------------------------------------------------------------------------------

class TZarBALMarte : public TZarBALClass {
public:
    explicit TZarBALMarte(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Marte"; }
    void SolicitarPeso() override
    {
        TZarBALClass::SolicitarPeso();
        EnviaComando("D05");
    }
};

// 33 Lenke LK2500 -----------------------------------------------------------------------------------

class TZarBALLenkeLK2500 : public TDriverSemPedido {
public:
    explicit TZarBALLenkeLK2500(TZarBAL *o) : TDriverSemPedido(o, "Lenke LK2500") {}
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int stx = Pos(std::string(1, STX), r);
        const int cr = Pos(std::string(1, CR), r, stx + 1);
        const std::string texto = Copy(r, stx, (cr > 0 ? cr : static_cast<int>(r.size()) + 1) - stx);
        std::string w = Trim(Copy(texto, 1, 8));
        if (w.empty())
            return kPesoVazio;
        if (Pos("MN", texto) > 0)
            w = "-" + w;
        double v = 0;
        if (!RegraDecimal(w, 1000, v))
            return kPesoVazio;
        const std::string status = Upper(Copy(texto, 9, 2));
        if (status == "MP")
            return kPesoInstavel;
        if (status == "MN")
            return kPesoNegativo;
        return v;
    }
};

// 34 Weigh TRU-Test ------------------------------------------------------------------------------------

class TZarBALWeighTRUTest : public TDriverSimples<true> {
public:
    explicit TZarBALWeighTRUTest(TZarBAL *o) : TDriverSimples(o, "Weigh TRU-Test") {}
    void SolicitarPeso() override { EnviaComando("{RW}"); }
    void LeSerial(int) override { TZarBALClass::LeSerial(200); }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const std::string t = Trim(Remove(Remove(r, "["), "]"));
        if (t.empty())
            return kPesoSemResposta;
        if (t.front() == 'U')
            return kPesoInstavel;
        double v = 0;  // "." or ",", read here without touching the process's settings
        return TentaDecimal(t, v) ? v : kPesoVazio;
    }
};

// 36 Siciliano ------------------------------------------------------------------------------------------

class TZarBALSiciliano : public TZarBALClass {
public:
    explicit TZarBALSiciliano(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Siciliano"; }
    void LeSerial(int t) override
    {
        fpUltimoPesoLido = 0;
        fpUltimaResposta.clear();
        try {
            fpUltimaResposta = LePacote(t);
            GravaLog(Hora() + " RX <- " + fpUltimaResposta);
            fpUltimoPesoLido = InterpretarRepostaPeso(fpUltimaResposta);
        } catch (...) {
            fpUltimoPesoLido = kPesoSemResposta;
        }
        GravaResultado(" - Protocolo: " + fpProtocolo);
    }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        const int stx = Pos(std::string(1, STX), r);
        const int etx = Pos(std::string(1, ETX), r, stx + 1);
        std::string t;
        if ((Char(r, 1) == STX && Char(r, 15) == ETX) || (stx > 0 && etx > 0 && etx - stx - 1 == 14)) {
            fpProtocolo = "Protocolo IP09";
            const std::string quadro = Copy(r, stx, etx - stx + 1);
            t = Char(quadro, 5) == '-' ? "N" : Copy(quadro, 6, 6);
        } else {
            fpProtocolo = "Protocolo IP10";
            const std::string g = Copy(r, 5, 6);
            double bruto = 0, tara = 0;
            if (Char(r, 4) == '-') {
                t = "N";
            } else if (TentaDecimal(g, bruto) && TentaDecimal(Copy(r, 16, 6), tara)) {
                if (bruto < tara)
                    return kPesoNegativo;
                return bruto - tara > 0 ? bruto - tara : bruto;
            } else {
                t = g;
            }
        }
        double v = 0;
        if (TentaDecimal(t, v))
            return v;
        return CodigoLetra(t, kPesoVazio);
    }

private:
    std::string fpProtocolo = "Não Definido";
};

// 37 Trentin -----------------------------------------------------------------------------------------------

class TZarBALTrentin : public TZarBALClass {
public:
    explicit TZarBALTrentin(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Trentin"; }
    double LePeso(int t) override
    {
        SolicitarPeso();
        Espera(200);
        fpUltimoPesoLido = 0;
        fpUltimaResposta.clear();
        try {
            fpUltimaResposta = LePacote(t);
            fpUltimoPesoLido = InterpretarRepostaPeso(fpUltimaResposta);
        } catch (...) {
            fpUltimoPesoLido = kPesoSemResposta;
        }
        GravaResultado(" - Protocolo: " + fpProtocolo);
        return fpUltimoPesoLido;
    }
    double InterpretarRepostaPeso(const std::string &r) override
    {
        std::string t;
        if (const int stx = Pos(std::string(1, STX), r); stx > 0) {
            fpProtocolo = "Protocolo Condec";
            const int cr = Pos(std::string(1, CR), r, stx + 1);
            const std::string quadro = Copy(r, stx, (cr > 0 ? cr : static_cast<int>(r.size())) - stx + 1);
            t = Copy(quadro, 3, 7);
        } else {
            const int cr = Pos(std::string(1, CR), r);
            t = cr > 0 ? SoDigitos(Copy(r, cr - 6, 6 + std::min(0, cr - 7))) : "0";
        }
        t = Trim(t);
        double v = 0;
        if (RegraDecimal(t, fpDecimais, v))
            return v;
        std::string alinhado = t;
        while (alinhado.size() < 3)
            alinhado.insert(alinhado.begin(), ' ');
        return alinhado.front() == 'M' ? -11 : alinhado.front() == 'O' ? kPesoSobrecarga : kPesoVazio;
    }

private:
    std::string fpProtocolo = "Não Definido";
    int fpDecimais = 1000;
};

// 38 Weightech WT3000IR ABS ---------------------------------------------------------------------------------

class TZarBALWeightechWT3000IR_ABS : public TZarBALClass {
public:
    explicit TZarBALWeightechWT3000IR_ABS(TZarBAL *o) : TZarBALClass(o) { fpModeloStr = "Weightech WT3000IR_ABS"; }
    double InterpretarRepostaPeso(const std::string &r) override { return TFormatoFm1Fm2Fm9Util::InterpretarReposta(r); }
};

} // namespace

// ---- self-checkout commands ------------------------------------------------------

void TZarBALSelfCheckout::Comando(char c, const std::string &descricao)
{
    fpDevice.EnviaString(std::string(1, c));
    GravaLog(Hora() + descricao);
}

void TZarBALSelfCheckout::AtivarTara() { Comando('T', " Ativar Tara"); }
void TZarBALSelfCheckout::DesativarTara() { Comando('T', " Desativar Tara"); }
void TZarBALSelfCheckout::ZerarDispositivo() { Comando('Z', " Zerar Dispositivo"); }
void TZarBALSelfCheckout::LigarDisplay() { Comando('L', " LigarDisplay"); }
void TZarBALSelfCheckout::DesligarDisplay() { Comando('L', " DesligarDisplay"); }

// ---- Toledo ----------------------------------------------------------------------------

TZarBALToledo::TZarBALToledo(TZarBAL *AOwner) : TZarBALSelfCheckout(AOwner)
{
    fpModeloStr = "Toledo";
}

void TZarBALToledo::LeSerial(int MillisecTimeOut)
{
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    try {
        fpUltimaResposta = LePacote(MillisecTimeOut);
        GravaLog(Hora() + " RX <- " + fpUltimaResposta);
        fpUltimoPesoLido = InterpretarRepostaPeso(fpUltimaResposta);
    } catch (...) {
        fpUltimoPesoLido = kPesoSemResposta;
    }
    GravaResultado(" - Protocolo: " + fpProtocolo);
}

double TZarBALToledo::InterpretarRepostaPeso(const std::string &r)
{
    if (r.empty())
        return kPesoVazio;
    const std::string stxs(1, STX);
    const int stx = LastPos(stxs, r);  // 0 without one: the reply from its start
    std::string t;
    if (Copy(r, stx + 1, 2) == "02" && Char(r, stx + 60) == ETX) {
        fpProtocolo = "Protocolo Eth";
        const int etx = Pos(std::string(1, ETX), r, stx + 1);
        fpUltimaResposta = Copy(r, stx, etx - stx);
        t = Trim(Copy(r, stx + 6, 6));
    } else if (Char(r, stx + 21) == CR) {
        fpProtocolo = "Protocolo A";
        t = Trim(Copy(r, stx + 2, 6));
        // Each reply of this protocol says whether it carries two decimals.
        fpDecimais = (static_cast<unsigned char>(Char(r, 9)) & 0x08) ? 100 : 1000;
    } else if (stx > 0 && Pos(std::string(1, ETX), r, stx + 1) > 0) {
        fpProtocolo = "Protocolo B";
        const int etx = Pos(std::string(1, ETX), r, stx + 1);
        t = Trim(Copy(r, stx + 1, etx - stx - 1));
    } else if (const int primeiro = Pos(stxs, r);
               primeiro > 0 && ((primeiro == 1 && Char(r, 17) == CR) ||
                                Pos(std::string(1, CR), r, primeiro + 1) == primeiro + 16)) {
        fpProtocolo = "Protocolo P03";
        const int cr = Pos(std::string(1, CR), r, primeiro + 1);
        const std::string quadro = Copy(r, primeiro, cr - primeiro + 1);
        fpDecimais = (static_cast<unsigned char>(Char(quadro, 2)) & 0x08) ? 100 : 1000;
        t = Copy(quadro, 5, 6);
    } else {
        fpProtocolo = "Protocolo C";
        const int cr = Pos(std::string(1, CR), r, stx + 1);
        t = Remove(Trim(Copy(r, stx + 1, (cr > 0 ? cr : static_cast<int>(r.size()) + 1) - stx - 1)), "kg");
    }
    t = Trim(t);
    if (t == "+III,III")
        t = "IIIII";
    else if (t == "-III,III")
        t = "NNNNN";
    else if (t == "+SSS,SSS")
        t = "SSSSS";
    // A weight below zero is not goods on the scale.
    if (!t.empty() && t.front() == '-')
        return kPesoNegativo;
    t = Remove(Remove(t, "+"), "-");
    if (t.empty())
        return kPesoVazio;
    double v = 0;
    if (RegraDecimal(t, fpDecimais, v))
        return v;
    const std::string u = Trim(t);
    switch (u.empty() ? ' ' : u.front()) {
    case 'I': return kPesoInstavel;
    case 'N': return kPesoNegativo;
    case 'S': return kPesoSobrecarga;
    case 'C': return -11;
    case 'E': return -12;
    default: return kPesoVazio;
    }
}

bool TZarBALToledo::EnviarPrecoKg(int aMillisecTimeOut, double aValor)
{
    const long long centavos = std::llround(aValor * 100);
    std::string digitos = std::to_string(centavos < 0 ? 0 : centavos);
    while (digitos.size() < 6)
        digitos.insert(digitos.begin(), '0');
    EnviaComando(std::string(1, STX) + digitos + ETX);
    Espera(200);
    std::string resposta;
    try {
        resposta = LePacote(aMillisecTimeOut);
    } catch (const device::EZarDeviceException &) {
        return false;  // the scale said nothing
    }
    GravaLog(Hora() + " RX <- " + resposta);
    return resposta == std::string(1, ACK);
}

// ---- Fm1/Fm2/Fm9 --------------------------------------------------------------------------

double TFormatoFm1Fm2Fm9Util::InterpretarReposta(const std::string &aResposta)
{
    std::string r = Trim(aResposta);
    if (r.size() > 18 && r.find(LF) != std::string::npos)
        r = Trim(r.substr(r.rfind(LF) + 1));
    r = Copy(r, 1, 19);
    if (r.size() != 19)
        return kPesoSemResposta;
    const std::string status = Upper(Copy(r, 1, 2));
    const std::string tipo = Upper(Copy(r, 4, 2));
    const char sinal = Char(r, 7);
    if ((status != "ST" && status != "US" && status != "OL") || (tipo != "GS" && tipo != "NT" && tipo != "TR") ||
        (sinal != '+' && sinal != '-'))
        return kPesoSemResposta;
    if (status == "ST") {
        double v = 0;
        return TentaDecimal(Copy(r, 8, 8), v) ? v : kPesoVazio;
    }
    if (status == "US")
        return kPesoInstavel;
    return sinal == '+' ? kPesoSobrecarga : kPesoNegativo;
}

// ---- the factory ---------------------------------------------------------------------------

std::unique_ptr<TZarBALClass> CriarDriverBalanca(int AModelo, TZarBAL &AOwner)
{
    TZarBAL *o = &AOwner;
    switch (AModelo) {
    case balFilizola: return std::make_unique<TZarBALFilizola>(o);
    case balToledo: return std::make_unique<TZarBALToledo>(o);
    case balToledo2090: return std::make_unique<TZarBALToledo2090>(o);
    case balToledo2180: return std::make_unique<TZarBALToledo2180>(o);
    case balUrano: return std::make_unique<TZarBALUrano>(o);
    case balLucasTec: return std::make_unique<TZarBALLucasTec>(o);
    case balMagna: return std::make_unique<TZarBALMagna>(o);
    case balDigitron: return std::make_unique<TZarBALDigitron>(o);
    case balMagellan: return std::make_unique<TZarBALMagellan>(o);
    case balUranoPOP: return std::make_unique<TZarBALUranoPOP>(o);
    case balLider: return std::make_unique<TZarBALLider>(o);
    case balRinnert: return std::make_unique<TZarBALRinnert>(o);
    case balMuller: return std::make_unique<TZarBALRinnert>(o, "Muller", true);
    case balSaturno: return std::make_unique<TZarBALSaturno>(o);
    case balAFTS: return std::make_unique<TZarBALAFTS>(o);
    case balLibratek: return std::make_unique<TZarBALLibratek>(o);
    case balMicheletti: return std::make_unique<TZarBALMicheletti>(o);
    case balAlfa: return std::make_unique<TZarBALAlfa>(o);
    case balToledo9091_8530_8540: return std::make_unique<TZarBALToledo9091>(o);
    case balWeightechWT1000: return std::make_unique<TZarBALWeightech>(o, "Weightech WT1000", 25, 19);
    case balMarelCG62XL: return std::make_unique<TZarBALMarelCG62XL>(o);
    case balWeightechWT3000_ABS: return std::make_unique<TZarBALWeightech>(o, "Weightech WT3000_ABS", 16, 8);
    case balToledo2090N: return std::make_unique<TZarBALToledo2090N>(o);
    case balToledoBCS21: return std::make_unique<TZarBALToledoBCS21>(o);
    case balPrecision: return std::make_unique<TZarBALPrecision>(o);
    case balDigitron_UL: return std::make_unique<TZarBALDigitron_UL>(o);
    case balLibratekWT3000IR: return std::make_unique<TZarBALLibratekWT3000IR>(o);
    case balToledoTi420: return std::make_unique<TZarBALToledo2180>(o, "Toledo Ti420");
    case balWeightechWT27R_ETH: return std::make_unique<TZarBALWeightechWT27R_ETH>(o);
    case balCapital: return std::make_unique<TZarBALCapital>(o);
    case balMarte: return std::make_unique<TZarBALMarte>(o);
    case balLenkeLK2500: return std::make_unique<TZarBALLenkeLK2500>(o);
    case balWeighTRUTest: return std::make_unique<TZarBALWeighTRUTest>(o);
    case balUranoUDC: return std::make_unique<TZarBALUranoUDC>(o);
    case balSiciliano: return std::make_unique<TZarBALSiciliano>(o);
    case balTrentin: return std::make_unique<TZarBALTrentin>(o);
    case balWeightechWT3000IR_ABS: return std::make_unique<TZarBALWeightechWT3000IR_ABS>(o);
    default: return std::make_unique<TZarBALClass>(o);  // balNenhum, balGenerica and unknown models
    }
}

} // namespace zel::scale
