/*
 * Rescales a tree of widgets from the sizes they were drawn at. ScaleLayout works out the ratios,
 * leaves the type scale on the root as a dynamic property and walks down through plain containers;
 * each placed child carries its own drawn geometry and style in properties, so no table outlives
 * the widgets. LayoutScale reads the scale back from a widget's window, so it finds one only where
 * the root was that window.
 */
#include "kit/scaled_layout.h"

#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zel::checkout {

namespace {

constexpr const char *kGeometria = "zelGeometriaDesenhada";
constexpr const char *kEstilo = "zelEstiloDesenhado";
constexpr const char *kEscala = "zelEscalaTipo";

// Plain containers are walked into; anything else is a leaf.
bool conteiner(const QWidget *w)
{
    // The exact class name is compared, so a subclass with its own Q_OBJECT counts as a leaf.
    const QByteArray classe = w->metaObject()->className();
    return classe == "QWidget" || classe == "QFrame";
}

QString estiloEscalado(const QString &estilo, double escala)
{
    // Matches whole numbers only; a size such as 12.5px stays as written.
    static const QRegularExpression tamanho(R"(font-size:\s*(\d+)(px|pt))");
    QString saida;
    qsizetype ultimo = 0;
    for (auto it = tamanho.globalMatch(estilo); it.hasNext();) {
        const auto m = it.next();
        saida += estilo.mid(ultimo, m.capturedStart() - ultimo);
        const int desenhado = m.captured(1).toInt();
        // Points are left to scale as drawn: no text here is drawn in them.
        const int novo = m.captured(2) == "px" ? TipoEscalado(desenhado, escala)
                                               : std::max(1, int(std::lround(desenhado * escala)));
        saida += QString("font-size: %1%2").arg(novo).arg(m.captured(2));
        ultimo = m.capturedEnd();
    }
    return saida + estilo.mid(ultimo);
}

void escala(QWidget *pai, double sx, double sy, double tipo)
{
    for (QObject *o : pai->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow())
            continue;
        if (!pai->layout()) {
            // An invalid property marks the first visit, the one moment when geometry and style
            // are still the drawn ones.
            QVariant desenhada = w->property(kGeometria);
            if (!desenhada.isValid()) {
                desenhada = w->geometry();
                w->setProperty(kGeometria, desenhada);
                w->setProperty(kEstilo, w->styleSheet());
            }
            const QRect g = desenhada.toRect();
            const int x = int(std::lround(g.x() * sx)), y = int(std::lround(g.y() * sy));
            // Both edges are rounded and the width is their difference, so neighbours still touch:
            // at 0.75, x 10 and width 10 give 8 to 15, and a widget drawn at 20 starts at 15.
            w->setGeometry(x, y, int(std::lround((g.x() + g.width()) * sx)) - x,
                           int(std::lround((g.y() + g.height()) * sy)) - y);
            const QString estilo = w->property(kEstilo).toString();
            if (!estilo.isEmpty())
                w->setStyleSheet(estiloEscalado(estilo, tipo));
        }
        if (conteiner(w))
            escala(w, sx, sy, tipo);
    }
}

} // namespace

void ScaleLayout(QWidget *root, QSize base)
{
    // An empty base would divide by zero below.
    if (!root || base.isEmpty() || root->size().isEmpty())
        return;
    const double sx = double(root->width()) / base.width(), sy = double(root->height()) / base.height();
    const double tipo = std::min(sx, sy);
    root->setProperty(kEscala, tipo);
    escala(root, sx, sy, tipo);
}

int TipoEscalado(int desenhadoPx, double escala)
{
    return std::max(kTipoMinimoPx, int(std::lround(desenhadoPx * escala)));
}

int TipoEscalado(int desenhadoPx, const QWidget *w)
{
    return TipoEscalado(desenhadoPx, LayoutScale(w));
}

double LayoutScale(const QWidget *w)
{
    const QWidget *janela = w ? w->window() : nullptr;
    const QVariant v = janela ? janela->property(kEscala) : QVariant();
    return v.isValid() ? v.toDouble() : 1.0;
}

} // namespace zel::checkout
