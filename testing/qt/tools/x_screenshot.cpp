// The whole screen of an X server as a PNG file, as a screenshot tool takes
// it, for the tests that drive a program of their own on Xvfb:
//
//   x-screenshot FILE.png [--contraste X,Y,W,H]...
//
// With --contraste, prints for each rectangle one line "contraste R": the
// contrast ratio (WCAG) between the rectangle's commonest colour (its
// background) and its text: the contrast the darkest (or lightest) 0.5 %
// of its pixels reach against that background.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

double luminancia(QRgb c)
{
    const auto canal = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * canal(qRed(c)) + 0.7152 * canal(qGreen(c)) + 0.0722 * canal(qBlue(c));
}

double contraste(QRgb a, QRgb b)
{
    const double la = luminancia(a), lb = luminancia(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double contrasteDe(const QImage &tela, const QRect &r)
{
    std::map<QRgb, int> cores;
    std::vector<QRgb> pixels;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (tela.rect().contains(x, y)) {
                const QRgb c = tela.pixel(x, y) | 0xFF000000u;
                ++cores[c];
                pixels.push_back(c);
            }
    if (cores.empty())
        return 0;
    const auto fundo = std::max_element(cores.begin(), cores.end(),
                                        [](const auto &a, const auto &b) { return a.second < b.second; })->first;
    // The text's colour is that of its strokes' cores, not of the shades
    // smoothing their edges: the contrast that 0.5 % of the pixels reach.
    std::vector<double> contrastes;
    contrastes.reserve(pixels.size());
    for (QRgb c : pixels)
        contrastes.push_back(contraste(fundo, c));
    std::sort(contrastes.begin(), contrastes.end(), std::greater<>());
    return contrastes[contrastes.size() / 200];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: x-screenshot ARQUIVO.png [--contraste X,Y,W,H]...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    const QImage tela = screen->grabWindow(0).toImage();
    if (tela.isNull() || !tela.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "x-screenshot: a tela não pôde ser gravada em %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i + 1 < argc; i += 2) {
        if (QString(argv[i]) != "--contraste")
            continue;
        const QStringList p = QString(argv[i + 1]).split(',');
        if (p.size() != 4)
            return 2;
        std::printf("contraste %.2f\n", contrasteDe(tela, QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt())));
    }
    return 0;
}
