// The type scale the windows take their text from, and the colours that follow a palette. The
// popover and onboarding lay out fixed frames around these sizes.
#include "ui/Style.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace {

// Each value stands for one Style function, so a data table can carry the style as a plain value.
// A new value also needs a case in font().
enum class Named { title, title2, headline, body, subheadline, caption, caption2 };

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// to a forgotten case.
QFont font(Named style, const QFont& base) {
    switch (style) {
    case Named::title:
        return Style::title(base);
    case Named::title2:
        return Style::title2(base);
    case Named::headline:
        return Style::headline(base);
    case Named::body:
        return Style::body(base);
    case Named::subheadline:
        return Style::subheadline(base);
    case Named::caption:
        return Style::caption(base);
    case Named::caption2:
        return Style::caption2(base);
    }
    // Reached only by a value outside the enumerators; it gives that path a return value.
    return base;
}

// Starts from the application font, so family and weight stay and only the size differs. Setting a
// point size also clears any pixel size, and pixelSize() then returns -1.
QFont points(qreal pt) {
    QFont f = QApplication::font();
    f.setPointSizeF(pt);
    return f;
}

} // namespace

// Lets a QVariant hold the enum, which addColumn and QFETCH need. The macro must stand outside any
// namespace, so it comes after the unnamed one is closed.
Q_DECLARE_METATYPE(Named)

class TestStyle : public QObject {
    Q_OBJECT
private slots:
    void pixelScale_data() {
        QTest::addColumn<int>("bodyPx");
        QTest::addColumn<Named>("style");
        QTest::addColumn<int>("expectedPx");
        // The popover's 13 px body.
        QTest::newRow("popover body") << 13 << Named::body << 13;
        QTest::newRow("popover subheadline") << 13 << Named::subheadline << 12;
        QTest::newRow("popover caption") << 13 << Named::caption << 11;
        QTest::newRow("popover caption 2") << 13 << Named::caption2 << 10;
        QTest::newRow("popover headline") << 13 << Named::headline << 13;
        // The onboarding window's 14 px body.
        QTest::newRow("onboarding title") << 14 << Named::title << 26;
        QTest::newRow("onboarding title 2") << 14 << Named::title2 << 20;
        // The ratio 12/13 from the point table gives 14 * 12 / 13 = 12.92, hence 13 whole pixels.
        // The caption below follows the same way: 14 * 11 / 13 = 11.85, hence 12.
        QTest::newRow("onboarding subheadline") << 14 << Named::subheadline << 13;
        QTest::newRow("onboarding caption") << 14 << Named::caption << 12;
        // A tiny body: nothing falls below 10 px.
        QTest::newRow("tiny caption 2") << 9 << Named::caption2 << 10;
        // Scaling alone would give 9 * 11 / 13 = 7.6. The minimum lifts it to 10, which is larger
        // than the 9 px body itself.
        QTest::newRow("tiny caption") << 9 << Named::caption << 10;
    }
    void pixelScale() {
        QFETCH(int, bodyPx);
        QFETCH(Named, style);
        QFETCH(int, expectedPx);
        const QFont f = font(style, Style::pixelBody(bodyPx));
        QCOMPARE(f.pixelSize(), expectedPx);
        // A style may change the size, but the family must stay that of the application font.
        // Headline has the body's size, so its weight is what sets it apart.
        QCOMPARE(f.family(), QApplication::font().family());
        QCOMPARE(f.weight(),
                 style == Named::headline ? QFont::Bold : QApplication::font().weight());
    }

    void pointScale_data() {
        QTest::addColumn<qreal>("bodyPt");
        QTest::addColumn<Named>("style");
        QTest::addColumn<qreal>("expectedPt");
        QTest::newRow("desktop body") << 11.0 << Named::body << 11.0;
        // Point sizes keep their fraction: about 15.71 here and 9.31 for the caption below, where
        // the pixel table expects whole numbers.
        QTest::newRow("desktop title 2") << 11.0 << Named::title2 << 11.0 * 20 / 14;
        QTest::newRow("desktop caption") << 11.0 << Named::caption << 11.0 * 11 / 13;
        // Small desktop fonts: captions stay at 8 pt, larger styles still scale.
        QTest::newRow("small caption") << 9.0 << Named::caption << 8.0;
        // The caption would scale to 9 * 11 / 13 = 7.62, and caption 2 is smaller still, so both
        // end at the 8 pt minimum.
        QTest::newRow("small caption 2") << 9.0 << Named::caption2 << 8.0;
        // About 8.31, just above the minimum, so the plain ratio still applies.
        QTest::newRow("small subheadline") << 9.0 << Named::subheadline << 9.0 * 12 / 13;
        QTest::newRow("small title") << 9.0 << Named::title << 9.0 * 26 / 14;
    }
    void pointScale() {
        QFETCH(qreal, bodyPt);
        QFETCH(Named, style);
        QFETCH(qreal, expectedPt);
        const QFont f = font(style, points(bodyPt));
        // Compared with a tolerance, because sizes such as 11 * 11 / 13 have no exact
        // floating-point form.
        QVERIFY2(qAbs(f.pointSizeF() - expectedPt) < 0.01,
                 qPrintable(QString::number(f.pointSizeF())));
    }

    void defaultBaseIsTheApplicationFont() {
        // The application font is shared by all tests in this process, and pixelScale() compares
        // against it, so it is put back at the end.
        const QFont saved = QApplication::font();
        QApplication::setFont(points(12));
        QCOMPARE(Style::body().pointSizeF(), 12.0);
        QCOMPARE(Style::caption().pointSizeF(), Style::caption(points(12)).pointSizeF());
        QApplication::setFont(saved);
    }

    void monospacedKeepsTheSize() {
        const QFont fixed = Style::monospaced(Style::pixelBody(11));
        QCOMPARE(fixed.pixelSize(), 11);
        // Every glyph one advance, whatever font the machine resolves it to.
        const QFontMetricsF fixedMetrics(fixed);
        // The sample mixes narrow and wide characters, whose advances would differ in a
        // proportional font.
        for (const QChar c : QStringLiteral("iWm.0:"))
            QCOMPARE(fixedMetrics.horizontalAdvance(c),
                     fixedMetrics.horizontalAdvance(QLatin1Char('M')));
        // Digits of one width: a ticking time keeps its place.
        const QFontMetricsF metrics(Style::withMonospacedDigits(Style::pixelBody(11)));
        // Comparing 1 to 9 with 0 covers all ten digits.
        for (char d = '1'; d <= '9'; ++d)
            QCOMPARE(metrics.horizontalAdvance(QLatin1Char(d)),
                     metrics.horizontalAdvance(QLatin1Char('0')));
    }

    void coloursFollowTheWidgetPalette() {
        QWidget dark;
        QPalette palette = dark.palette();
        // Changes this widget's palette only. The application palette keeps its own text colour,
        // which the last check reads by passing no widget.
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
        dark.setPalette(palette);

        const QColor secondary = Style::secondary(&dark);
        // rgb() reports full opacity whatever the alpha is, so this compares the colour alone; the
        // next line checks the transparency.
        QCOMPARE(secondary.rgb(), QColor(Qt::white).rgb());
        QVERIFY(secondary.alphaF() > 0.5 && secondary.alphaF() < 0.7);
        QCOMPARE(Style::accent(&dark), QColor(10, 132, 255));
        QCOMPARE(Style::secondary().rgb(),
                 QApplication::palette().color(QPalette::WindowText).rgb());
    }

    void css() {
        QCOMPARE(Style::css(Style::red()), QStringLiteral("rgba(215, 38, 30, 1.000)"));
        // Both opacities multiply: 128 / 255 = 0.502, times 0.5 gives 0.251.
        QCOMPARE(Style::css(QColor(0, 0, 0, 128), 0.5), QStringLiteral("rgba(0, 0, 0, 0.251)"));
    }

    void buttonSymbolsTakeTheLabelColour() {
        QPushButton prominent(QStringLiteral("Record"));
        Style::applyProminentBordered(&prominent, Style::red(), 8);
        Style::setSymbol(&prominent, QStringLiteral("record.circle"));
        QCOMPARE(prominent.property("tint").value<QColor>(), Style::red());
        QCOMPARE(prominent.property("symbol").toString(), QStringLiteral("record.circle"));
        QCOMPARE(inkColour(prominent), QColor(Qt::white).rgb());

        QPushButton bordered(QStringLiteral("Open"));
        Style::applyBordered(&bordered);
        Style::setTrailingSymbol(&bordered, QStringLiteral("folder"));
        // The symbol gets behind the text by reversing the button's layout direction, since a
        // button draws its icon on the leading side.
        QCOMPARE(bordered.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(inkColour(bordered), QApplication::palette().color(QPalette::ButtonText).rgb());
    }

private:
    // The colour of the opaque pixels of the button's symbol; 0 when they are not of one colour.
    static QRgb inkColour(const QPushButton& button) {
        // This format does not premultiply, so a pixel's colour values are stored undarkened by
        // its alpha.
        const QImage image =
            button.icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        std::optional<QRgb> ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Leaves out the soft edges of the drawing, where smoothing makes pixels partly
                // transparent.
                if (qAlpha(p) < 250)
                    continue;
                // Alpha is forced to 255 on both sides, so pixels with alpha 250 and 255 of one
                // colour match, and the result can be compared with QColor::rgb().
                if (ink && *ink != (p | 0xff000000))
                    return 0;
                ink = p | 0xff000000;
            }
        // Also 0 when no pixel was opaque, as with a button that has no icon. An opaque colour has
        // 255 in its top byte, so 0 cannot be mistaken for one.
        return ink.value_or(0);
    }
};

// Needs a full QApplication, because the tests use widgets, fonts and palettes.
QTEST_MAIN(TestStyle)
#include "tst_style.moc"
