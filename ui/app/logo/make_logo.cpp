// Draws the launcher's 512×512 window icon: the monogram of BrandMark.qml in
// gold on a rounded dark tile. The monogram's vertices are read from the QML
// so the badge in the window and the icon can never disagree.
//
//   kestrin-make-logo <BrandMark.qml> <out.png>

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegularExpression>
#include <cstdio>

namespace {

constexpr int kSize = 512;

// The `monogram: [[x, y], ...]` list of BrandMark.qml.
QPolygonF read_monogram(const QString& qml_path, QString& error) {
    QFile file(qml_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("reading %1: %2").arg(qml_path, file.errorString());
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression list(QStringLiteral(R"(monogram:\s*\[(.*?)\]\s*\n\s*readonly)"),
                                  QRegularExpression::DotMatchesEverythingOption);
    const auto list_match = list.match(text);
    if (!list_match.hasMatch()) {
        error = QStringLiteral("reading %1: no monogram list").arg(qml_path);
        return {};
    }
    QPolygonF polygon;
    const QRegularExpression point(QStringLiteral(R"(\[\s*([0-9.]+)\s*,\s*([0-9.]+)\s*\])"));
    for (auto it = point.globalMatch(list_match.captured(1)); it.hasNext();) {
        const auto m = it.next();
        polygon << QPointF(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    if (polygon.size() != 10) {
        error = QStringLiteral("reading %1: the monogram has %2 vertices, expected 10")
                    .arg(qml_path)
                    .arg(polygon.size());
        return {};
    }
    return polygon;
}

QImage draw_icon(const QPolygonF& monogram) {
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // The tile: dark, slightly lighter at the top, with a thin rim.
    const QRectF tile(24, 24, kSize - 48, kSize - 48);
    QLinearGradient tile_fill(tile.topLeft(), tile.bottomLeft());
    tile_fill.setColorAt(0.0, QColor("#1a1d24"));
    tile_fill.setColorAt(1.0, QColor("#0b0c0f"));
    painter.setPen(QPen(QColor("#2c303a"), 4));
    painter.setBrush(tile_fill);
    painter.drawRoundedRect(tile, 104, 104);

    // The monogram, in the artwork's own coordinates, in gold.
    QLinearGradient gold(QPointF(0, 156), QPointF(0, 356));
    gold.setColorAt(0.0, QColor("#f6d67a"));
    gold.setColorAt(0.55, QColor("#d9a937"));
    gold.setColorAt(1.0, QColor("#a8741a"));
    QPainterPath path;
    path.addPolygon(monogram);
    path.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(gold);
    painter.drawPath(path);
    painter.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrin-make-logo <BrandMark.qml> <out.png>\n");
        return 2;
    }
    QString error;
    const QPolygonF monogram = read_monogram(QString::fromLocal8Bit(argv[1]), error);
    if (monogram.isEmpty()) {
        std::fprintf(stderr, "kestrin-make-logo: %s\n", qPrintable(error));
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    if (!draw_icon(monogram).save(out, "PNG")) {
        std::fprintf(stderr, "kestrin-make-logo: writing %s failed\n", qPrintable(out));
        return 1;
    }
    return 0;
}
