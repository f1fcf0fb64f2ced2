/*
 * Draws named one-colour symbols from vector paths, at any pixel size. registry() maps a name to a
 * function that fills paths on a 100-unit canvas; image() looks the name up, scales a painter from
 * that canvas to the pixels and calls the function, and icon() collects several such images. The
 * background stays transparent, and details inside a filled symbol are cut out rather than painted
 * in a second colour. To add a symbol, add an entry to the table; lookup, scaling and colour need
 * no change.
 */
#include "Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

using Draw = std::function<void(QPainter&, const QColor&)>;

// Every symbol is drawn on a 100 × 100 canvas.
void circleWithCutout(QPainter& p, const QColor& c, const QPainterPath& cutout) {
    QPainterPath disc;
    // Radius 46, which leaves 4 units free to the canvas edge.
    disc.addEllipse(QRectF(4, 4, 92, 92));
    // Subtracting leaves real holes, so whatever lies behind the symbol shows through. The cutout
    // must enclose an area; a bare line has to be stroked first.
    p.fillPath(disc.subtracted(cutout), c);
}

// Built from offsets around centre, each multiplied by scale. At scale 0.95 around (50, 50) the
// capsule's corner (-9, -30) lands on (41.45, 21.5).
QPainterPath micShape(qreal scale = 1.0, QPointF centre = {50, 50}) {
    QPainterPath path;
    auto s = [&](qreal x, qreal y) {
        return QPointF(centre.x() + x * scale, centre.y() + y * scale);
    };
    path.addRoundedRect(QRectF(s(-9, -30), s(9, 8)), 9 * scale, 9 * scale);
    QPainterPath cup;
    QPainterPathStroker stroker;
    // The line width scales too, so the proportions hold at each scale.
    stroker.setWidth(6 * scale);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath arc;
    arc.moveTo(s(-17, -4));
    // The curve does not reach its control points at 22: its lowest point is at 15.5, so the stem
    // starting at 15 joins it without a gap.
    arc.cubicTo(s(-17, 22), s(17, 22), s(17, -4));
    arc.moveTo(s(0, 15));
    arc.lineTo(s(0, 26));
    arc.moveTo(s(-10, 26));
    arc.lineTo(s(10, 26));
    path.addPath(stroker.createStroke(arc));
    // The stem and the base overlap; under odd-even filling their crossing would be a hole.
    path.setFillRule(Qt::WindingFill);
    // Merges the parts into one outline without crossings, ready to be filled or subtracted as a
    // whole.
    return path.simplified();
}

// Turns a centre line into an outline that can be filled, half the width on either side. The round
// caps add that half to open ends as well, which counts when a line comes near the canvas edge.
QPainterPath strokePath(const QPainterPath& path, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

const QHash<QString, Draw>& registry() {
    // Built on the first call and kept for the life of the program, so the references handed out
    // stay valid. Names must match exactly, case included.
    static const QHash<QString, Draw> symbols = {
        {QStringLiteral("mic.circle.fill"),
         [](QPainter& p, const QColor& c) { circleWithCutout(p, c, micShape(0.95)); }},
        {QStringLiteral("record.circle.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath ring;
             ring.addEllipse(QRectF(18, 18, 64, 64));
             QPainterPath dot;
             dot.addEllipse(QRectF(26, 26, 48, 48));
             // The cutout is only the band between the radii 32 and 24, so a dot of radius 24
             // stays in the middle of the disc.
             circleWithCutout(p, c, ring.subtracted(dot));
         }},
        {QStringLiteral("mic.fill"),
         [](QPainter& p, const QColor& c) {
             // At scale 1.5 the capsule's top is at 45 - 30 × 1.5 = 0, right at the canvas edge; a
             // larger scale or a higher centre would clip it.
             p.fillPath(micShape(1.5, {50, 45}), c);
         }},
        {QStringLiteral("record.circle"),
         [](QPainter& p, const QColor& c) {
             QPainterPath ring;
             ring.addEllipse(QRectF(6, 6, 88, 88));
             // The line runs at radius 44 and is 7 wide, so the ring ends at 47.5 and stays on the
             // canvas.
             p.fillPath(strokePath(ring, 7), c);
             QPainterPath dot;
             dot.addEllipse(QRectF(26, 26, 48, 48));
             p.fillPath(dot, c);
         }},
        {QStringLiteral("stop.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath sq;
             sq.addRoundedRect(QRectF(18, 18, 64, 64), 10, 10);
             p.fillPath(sq, c);
         }},
        {QStringLiteral("checkmark.circle.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath tick;
             tick.moveTo(30, 52);
             tick.lineTo(44, 66);
             tick.lineTo(71, 36);
             // The tick is an open line without area, so it is stroked before it can be cut out.
             circleWithCutout(p, c, strokePath(tick, 9));
         }},
        {QStringLiteral("xmark.circle.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath x;
             x.moveTo(34, 34);
             x.lineTo(66, 66);
             // A new moveTo starts the second arm on its own, without a line joining it to the
             // first.
             x.moveTo(66, 34);
             x.lineTo(34, 66);
             circleWithCutout(p, c, strokePath(x, 9));
         }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath tri;
             tri.moveTo(50, 6);
             tri.lineTo(96, 90);
             tri.lineTo(4, 90);
             tri.closeSubpath();
             QPainterPath mark;
             mark.moveTo(50, 34);
             mark.lineTo(50, 60);
             // Stem and dot go into one cutout. The stem's round cap ends at 60 + 4.5 = 64.5,
             // which leaves 5.5 units of colour before the dot at 70.
             QPainterPath cut = strokePath(mark, 9);
             cut.addEllipse(QRectF(45, 70, 10, 10));
             p.fillPath(tri.subtracted(cut), c);
         }},
        {QStringLiteral("folder"),
         [](QPainter& p, const QColor& c) {
             QPainterPath f;
             f.moveTo(8, 24);
             f.lineTo(38, 24);
             f.lineTo(46, 32);
             f.lineTo(92, 32);
             f.lineTo(92, 82);
             f.lineTo(8, 82);
             f.closeSubpath();
             // Only the outline is filled, so the folder's inside stays transparent.
             p.fillPath(strokePath(f, 7), c);
         }},
        {QStringLiteral("gearshape"),
         [](QPainter& p, const QColor& c) {
             QPainterPath gear;
             for (int i = 0; i < 8; ++i) {
                 QPainterPath tooth;
                 tooth.addRoundedRect(QRectF(43, 4, 14, 22), 3, 3);
                 QTransform t;
                 // Qt applies the last call to a point first: the canvas centre moves to the
                 // origin, the tooth turns there, and it moves back. Without the shifts it would
                 // turn around the canvas corner.
                 t.translate(50, 50);
                 t.rotate(45.0 * i);
                 t.translate(-50, -50);
                 gear.addPath(t.map(tooth));
             }
             QPainterPath body;
             body.addEllipse(QRectF(18, 18, 64, 64));
             // The teeth reach down to 26 and the body starts at 18, so they overlap and the union
             // has no gaps.
             gear = gear.united(body);
             QPainterPath hole;
             hole.addEllipse(QRectF(37, 37, 26, 26));
             // The hole is cut after the union, so no part of the body or a tooth can cover it.
             p.fillPath(gear.subtracted(hole), c);
         }},
        {QStringLiteral("sparkles"),
         [](QPainter& p, const QColor& c) {
             auto star = [](QPointF o, qreal r) {
                 QPainterPath s;
                 s.moveTo(o.x(), o.y() - r);
                 // The control point is the star's centre, which pulls each side inwards: with r =
                 // 36 the middle of a side is only 9 units right and 9 down from the centre.
                 s.quadTo(o, QPointF(o.x() + r, o.y()));
                 s.quadTo(o, QPointF(o.x(), o.y() + r));
                 s.quadTo(o, QPointF(o.x() - r, o.y()));
                 s.quadTo(o, QPointF(o.x(), o.y() - r));
                 return s;
             };
             p.fillPath(star({42, 56}, 36), c);
             // The tips reach r from the centre, so this one ends at 78 + 16 = 94, still on the
             // canvas.
             p.fillPath(star({78, 22}, 16), c);
             p.fillPath(star({80, 80}, 11), c);
         }},
        {QStringLiteral("doc.text"),
         [](QPainter& p, const QColor& c) {
             QPainterPath d;
             d.moveTo(20, 6);
             d.lineTo(62, 6);
             // The slanted step from (62, 6) to (80, 24) is the cut-off page corner.
             d.lineTo(80, 24);
             d.lineTo(80, 94);
             d.lineTo(20, 94);
             d.closeSubpath();
             QPainterPath lines;
             for (int y : {40, 56, 72}) {
                 // With their caps the lines run from 29 to 71, clear of the page outline, whose
                 // inner edges are at 23.5 and 76.5.
                 lines.moveTo(32, y);
                 lines.lineTo(68, y);
             }
             QPainterPath all = strokePath(d, 7);
             all.addPath(strokePath(lines, 6));
             p.fillPath(all, c);
         }},
        {QStringLiteral("speaker.wave.2.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath sp;
             sp.moveTo(8, 36);
             sp.lineTo(28, 36);
             // The box ends at 28; from there the cone widens from a height of 28 to 72.
             sp.lineTo(52, 14);
             sp.lineTo(52, 86);
             sp.lineTo(28, 64);
             sp.lineTo(8, 64);
             sp.closeSubpath();
             p.fillPath(sp, c);
             QPainterPath waves;
             // Angles are in degrees, counterclockwise from three o'clock: starting at -50 and
             // sweeping 100 gives an arc even above and below the middle. arcMoveTo() goes to its
             // start first; otherwise arcTo() would draw a line to it.
             waves.arcMoveTo(QRectF(40, 30, 30, 40), -50);
             waves.arcTo(QRectF(40, 30, 30, 40), -50, 100);
             waves.arcMoveTo(QRectF(36, 14, 52, 72), -55);
             waves.arcTo(QRectF(36, 14, 52, 72), -55, 110);
             p.fillPath(strokePath(waves, 7), c);
         }},
        {QStringLiteral("note.text"),
         [](QPainter& p, const QColor& c) {
             QPainterPath n;
             n.addRoundedRect(QRectF(10, 14, 80, 72), 10, 10);
             QPainterPath lines;
             for (int y : {36, 52, 68}) {
                 lines.moveTo(24, y);
                 // The three lines are 16 units apart and centred on 52, slightly below the middle
                 // of the sheet.
                 lines.lineTo(76, y);
             }
             QPainterPath all = strokePath(n, 7);
             all.addPath(strokePath(lines, 6));
             p.fillPath(all, c);
         }},
        // The menu popover: the record button while recording, the latest recording's button.
        {QStringLiteral("stop.circle.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath sq;
             // Runs from 33 to 67 on both axes, so it is centred in the disc.
             sq.addRoundedRect(QRectF(33, 33, 34, 34), 6, 6);
             circleWithCutout(p, c, sq);
         }},
        // Pause and resume: the popover's button, the tray icon while paused.
        {QStringLiteral("pause.circle"),
         [](QPainter& p, const QColor& c) {
             QPainterPath ring;
             // The same ring as in record.circle and play.circle; keeping them equal stops the
             // outline from jumping when one replaces another.
             ring.addEllipse(QRectF(6, 6, 88, 88));
             p.fillPath(strokePath(ring, 7), c);
             QPainterPath bars;
             // The bars cover 35 to 46 and 54 to 65, an even 4 units on either side of the middle.
             bars.addRoundedRect(QRectF(35, 30, 11, 40), 3, 3);
             bars.addRoundedRect(QRectF(54, 30, 11, 40), 3, 3);
             p.fillPath(bars, c);
         }},
        {QStringLiteral("pause.circle.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath bars;
             bars.addRoundedRect(QRectF(35, 30, 11, 40), 3, 3);
             bars.addRoundedRect(QRectF(54, 30, 11, 40), 3, 3);
             // The bars have the size and place of those in pause.circle, here as holes.
             circleWithCutout(p, c, bars);
         }},
        {QStringLiteral("play.circle"),
         [](QPainter& p, const QColor& c) {
             QPainterPath ring;
             ring.addEllipse(QRectF(6, 6, 88, 88));
             p.fillPath(strokePath(ring, 7), c);
             QPainterPath triangle;
             // Centred by weight, not by its box: the corners' mean x is (40 + 70 + 40) / 3 = 50,
             // although the box runs from 40 to 70.
             triangle.moveTo(40, 30);
             triangle.lineTo(70, 50);
             triangle.lineTo(40, 70);
             triangle.closeSubpath();
             p.fillPath(triangle, c);
         }},
        {QStringLiteral("folder.badge.plus"),
         [](QPainter& p, const QColor& c) {
             QPainterPath f;
             // The outline is left open: it starts on the bottom edge at 54, runs round by the
             // left and top, and stops at (92, 50), which frees the lower right corner for the
             // plus.
             f.moveTo(54, 82);
             f.lineTo(8, 82);
             f.lineTo(8, 24);
             f.lineTo(38, 24);
             f.lineTo(46, 32);
             f.lineTo(92, 32);
             f.lineTo(92, 50);
             QPainterPath plus;
             plus.moveTo(76, 62);
             plus.lineTo(76, 94);
             plus.moveTo(60, 78);
             plus.lineTo(92, 78);
             QPainterPath all = strokePath(f, 7);
             all.addPath(strokePath(plus, 8));
             // Simplified after joining, so the outline and the plus are filled as one shape
             // wherever their strokes meet.
             p.fillPath(all.simplified(), c);
         }},
        // The templates page: list rows and its buttons.
        {QStringLiteral("circle"),
         [](QPainter& p, const QColor& c) {
             QPainterPath ring;
             ring.addEllipse(QRectF(8, 8, 84, 84));
             p.fillPath(strokePath(ring, 7), c);
         }},
        {QStringLiteral("plus"),
         [](QPainter& p, const QColor& c) {
             QPainterPath cross;
             cross.moveTo(50, 14);
             // The round caps add 5 units at each end, so the arms reach from 9 to 91.
             cross.lineTo(50, 86);
             cross.moveTo(14, 50);
             cross.lineTo(86, 50);
             p.fillPath(strokePath(cross, 10), c);
         }},
        {QStringLiteral("eye"),
         [](QPainter& p, const QColor& c) {
             QPainterPath lid;
             lid.moveTo(6, 50);
             // The lid does not reach the control point at 4: its highest point is 0.5 × 50 + 0.5
             // × 4 = 27, and the lower one mirrors it at 73.
             lid.quadTo(50, 4, 94, 50);
             lid.quadTo(50, 96, 6, 50);
             lid.closeSubpath();
             QPainterPath all = strokePath(lid, 7);
             // The pupil is added as a solid shape, not stroked; its top at 35 stays clear of the
             // lid's inner edge at 30.5.
             all.addEllipse(QRectF(35, 35, 30, 30));
             p.fillPath(all.simplified(), c);
         }},
        {QStringLiteral("pencil"),
         [](QPainter& p, const QColor& c) {
             QPainterPath body;
             body.moveTo(66, 12);
             body.lineTo(88, 34);
             body.lineTo(36, 86);
             body.lineTo(12, 88);
             body.lineTo(14, 64);
             body.closeSubpath();
             QPainterPath seam;
             // Parallel to the pencil's blunt end, moved 10 units left and 10 down.
             seam.moveTo(56, 22);
             seam.lineTo(78, 44);
             QPainterPath all = strokePath(body, 7);
             all.addPath(strokePath(seam, 6));
             p.fillPath(all.simplified(), c);
         }},
        {QStringLiteral("square.and.arrow.up"),
         [](QPainter& p, const QColor& c) {
             QPainterPath tray;
             // The box is open at the top between 36 and 64, so the arrow's shaft at 50 passes
             // through without touching it.
             tray.moveTo(36, 40);
             tray.lineTo(20, 40);
             tray.lineTo(20, 92);
             tray.lineTo(80, 92);
             tray.lineTo(80, 40);
             tray.lineTo(64, 40);
             QPainterPath arrow;
             arrow.moveTo(50, 62);
             arrow.lineTo(50, 8);
             arrow.moveTo(34, 24);
             // Drawn through the tip in one go, so the two sides get a round join where they meet
             // the shaft.
             arrow.lineTo(50, 8);
             arrow.lineTo(66, 24);
             QPainterPath all = strokePath(tray, 7);
             all.addPath(strokePath(arrow, 7));
             p.fillPath(all.simplified(), c);
         }},
        {QStringLiteral("trash"),
         [](QPainter& p, const QColor& c) {
             QPainterPath can;
             // The sides narrow from 56 units at the top to 44 at the bottom. The top stays open
             // because the lid line closes it.
             can.moveTo(22, 26);
             can.lineTo(28, 92);
             can.lineTo(72, 92);
             can.lineTo(78, 26);
             QPainterPath lid;
             lid.moveTo(12, 24);
             lid.lineTo(88, 24);
             lid.moveTo(38, 24);
             lid.lineTo(40, 10);
             lid.lineTo(60, 10);
             lid.lineTo(62, 24);
             QPainterPath ribs;
             ribs.moveTo(42, 40);
             // The ribs lean inwards by 1 unit to follow the sloping sides.
             ribs.lineTo(43, 78);
             ribs.moveTo(58, 40);
             ribs.lineTo(57, 78);
             QPainterPath all = strokePath(can, 7);
             all.addPath(strokePath(lid, 7));
             all.addPath(strokePath(ribs, 6));
             p.fillPath(all.simplified(), c);
         }},
        // The settings window: sidebar icons and the AI & Privacy section.
        {QStringLiteral("gear"),
         [](QPainter& p, const QColor& c) {
             QPainterPath gear;
             for (int i = 0; i < 10; ++i) {
                 QPainterPath tooth;
                 // The tooth narrows from 14 units at its base to 10 at its tip. The base at 20
                 // lies inside the body, which starts at 16, so the union closes the joint.
                 tooth.moveTo(43, 20);
                 tooth.lineTo(45, 6);
                 tooth.lineTo(55, 6);
                 tooth.lineTo(57, 20);
                 tooth.closeSubpath();
                 QTransform t;
                 t.translate(50, 50);
                 // Ten teeth, so each turns 36 degrees further.
                 t.rotate(36.0 * i);
                 t.translate(-50, -50);
                 gear.addPath(t.map(tooth));
             }
             QPainterPath body;
             body.addEllipse(QRectF(16, 16, 68, 68));
             gear = gear.united(body);
             QPainterPath hole;
             hole.addEllipse(QRectF(31, 31, 38, 38));
             QPainterPath hub;
             hub.addEllipse(QRectF(40, 40, 20, 20));
             // The order counts: the hub lies wholly inside the hole and would be cut away if it
             // were added first. It leaves a clear ring 9 units wide.
             p.fillPath(gear.subtracted(hole).united(hub), c);
         }},
        {QStringLiteral("brain"),
         [](QPainter& p, const QColor& c) {
             // Two hemispheres of lobes around a central fissure, drawn as outlines.
             QPainterPath lobes;
             for (const QRectF& r :
                  {QRectF(14, 14, 40, 40), QRectF(46, 14, 40, 40), QRectF(6, 36, 36, 36),
                   QRectF(58, 36, 36, 36), QRectF(18, 52, 32, 34), QRectF(50, 52, 32, 34)}) {
                 QPainterPath e;
                 e.addEllipse(r);
                 // Uniting drops the arcs that lie inside a neighbouring lobe; stroking the
                 // ellipses one by one would show them all.
                 lobes = lobes.united(e);
             }
             QPainterPath folds;
             folds.moveTo(50, 20);
             folds.lineTo(50, 82);
             // The left and right folds mirror each other around x = 50, as the lobes do.
             folds.moveTo(30, 34);
             folds.quadTo(40, 40, 38, 52);
             folds.moveTo(70, 34);
             folds.quadTo(60, 40, 62, 52);
             QPainterPath all = strokePath(lobes, 7);
             all.addPath(strokePath(folds, 6));
             p.fillPath(all.simplified(), c);
         }},
        {QStringLiteral("waveform"),
         [](QPainter& p, const QColor& c) {
             QPainterPath bars;
             // One height per bar, in canvas units; the loop's bound of 9 must match the list.
             const int heights[] = {16, 36, 60, 84, 48, 70, 30, 52, 20};
             for (int i = 0; i < 9; ++i) {
                 const qreal x = 10 + i * 10;
                 // Each bar is centred on 50: the one of height 84 runs from 8 to 92, and its caps
                 // take it to 5 and 95.
                 bars.moveTo(x, 50 - heights[i] / 2.0);
                 bars.lineTo(x, 50 + heights[i] / 2.0);
             }
             p.fillPath(strokePath(bars, 6), c);
         }},
        {QStringLiteral("cloud.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath cloud;
             // A radius of half the height makes the base a pill; the ellipses on top only shape
             // the upper edge.
             cloud.addRoundedRect(QRectF(8, 50, 84, 30), 15, 15);
             for (const QRectF& r :
                  {QRectF(18, 38, 34, 34), QRectF(36, 20, 44, 44), QRectF(62, 40, 28, 28)}) {
                 QPainterPath e;
                 e.addEllipse(r);
                 cloud = cloud.united(e);
             }
             p.fillPath(cloud, c);
         }},
        // The onboarding steps and their navigation.
        {QStringLiteral("mic.badge.plus"),
         [](QPainter& p, const QColor& c) {
             QPainterPath plus;
             plus.moveTo(80, 8);
             plus.lineTo(80, 40);
             plus.moveTo(64, 24);
             plus.lineTo(96, 24);
             // Moved left and down to free the corner for the plus. The cup's right edge is at 42
             // + 17 × 1.45 + 4.35 = 71, short of the plus's shaft, which starts at 76.
             QPainterPath all = micShape(1.45, {42, 54});
             all.addPath(strokePath(plus, 8));
             // The two bars of the plus cross at (80, 24); under odd-even filling that crossing
             // would be a hole.
             all.setFillRule(Qt::WindingFill);
             p.fillPath(all.simplified(), c);
         }},
        {QStringLiteral("speaker.wave.3.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath sp;
             sp.moveTo(4, 38);
             sp.lineTo(20, 38);
             // Narrower than the speaker with two waves, so that the third arc still fits.
             sp.lineTo(40, 18);
             sp.lineTo(40, 82);
             sp.lineTo(20, 62);
             sp.lineTo(4, 62);
             sp.closeSubpath();
             p.fillPath(sp, c);
             QPainterPath waves;
             for (const QRectF& r :
                  {QRectF(34, 36, 20, 28), QRectF(32, 24, 40, 52), QRectF(30, 10, 62, 80)}) {
                 // The three ellipses share the middle line y = 50, and their right edges are at
                 // 54, 72 and 92, so the waves nest at nearly even steps.
                 waves.arcMoveTo(r, -55);
                 waves.arcTo(r, -55, 110);
             }
             p.fillPath(strokePath(waves, 6), c);
         }},
        {QStringLiteral("brain.head.profile"),
         [](QPainter& p, const QColor& c) {
             // A head facing right, with a small brain inside.
             QPainterPath head;
             // Runs from the back of the neck over the skull to the nose at (96, 60) and down the
             // front. It stays open, so the neck has no line across its end.
             head.moveTo(30, 94);
             head.lineTo(30, 74);
             head.cubicTo(14, 64, 10, 46, 14, 34);
             head.cubicTo(20, 12, 44, 4, 62, 8);
             head.cubicTo(80, 12, 90, 28, 88, 44);
             head.lineTo(96, 60);
             head.lineTo(88, 62);
             head.lineTo(88, 74);
             head.cubicTo(88, 80, 82, 82, 72, 80);
             head.lineTo(72, 94);
             QPainterPath brain;
             for (const QRectF& r : {QRectF(30, 20, 22, 22), QRectF(46, 20, 22, 22),
                                     QRectF(26, 34, 22, 20), QRectF(50, 34, 22, 20)}) {
                 QPainterPath e;
                 e.addEllipse(r);
                 // The lobes are filled here, not outlined, and mirror each other around x = 49,
                 // where the fissure runs.
                 brain = brain.united(e);
             }
             QPainterPath all = strokePath(head, 7);
             all.addPath(brain);
             QPainterPath fissure;
             fissure.moveTo(49, 24);
             fissure.lineTo(49, 52);
             // The fissure is cut last, once the brain has been merged in; its groove is 4 units
             // wide and stays open.
             p.fillPath(all.simplified().subtracted(strokePath(fissure, 4)), c);
         }},
        {QStringLiteral("menubar.rectangle"),
         [](QPainter& p, const QColor& c) {
             QPainterPath frame;
             frame.addRoundedRect(QRectF(8, 18, 84, 64), 8, 8);
             QPainterPath bar;
             bar.addRoundedRect(QRectF(8, 18, 84, 18), 8, 8);
             // Covers the bar's two lower rounded corners, which take up 28 to 36, so the bar ends
             // in a straight edge while its top follows the frame.
             bar.addRect(QRectF(8, 28, 84, 8));
             QPainterPath all = strokePath(frame, 7);
             all.addPath(bar);
             p.fillPath(all.simplified(), c);
         }},
        {QStringLiteral("menubar.arrow.up.rectangle"),
         [](QPainter& p, const QColor& c) {
             QPainterPath frame;
             frame.addRoundedRect(QRectF(8, 14, 84, 72), 8, 8);
             QPainterPath bar;
             bar.addRoundedRect(QRectF(8, 14, 84, 16), 8, 8);
             // Squares off the lower corners again; with a bar of 16 units they lie between 22 and
             // 30.
             bar.addRect(QRectF(8, 22, 84, 8));
             QPainterPath arrow;
             arrow.moveTo(50, 74);
             // The tip's round join reaches up to 38.5, so it stays clear of the bar, which ends
             // at 30.
             arrow.lineTo(50, 42);
             arrow.moveTo(38, 54);
             arrow.lineTo(50, 42);
             arrow.lineTo(62, 54);
             QPainterPath all = strokePath(frame, 7);
             all.addPath(bar);
             all.addPath(strokePath(arrow, 7));
             p.fillPath(all.simplified(), c);
         }},
        {QStringLiteral("arrow.clockwise"),
         [](QPainter& p, const QColor& c) {
             QPainterPath arc;
             arc.arcMoveTo(QRectF(16, 16, 68, 68), 70);
             // The negative sweep runs clockwise. From 70 degrees it goes round to 110, which
             // leaves a gap of 40 degrees centred on the top.
             arc.arcTo(QRectF(16, 16, 68, 68), 70, -320);
             QPainterPath head;
             // The head sits at the arc's start, about (61.6, 18.1), and moves with it. Its
             // offsets always point it right, so another start angle would need other offsets.
             const QPointF tip = arc.pointAtPercent(0.0);
             head.moveTo(tip + QPointF(-4, -14));
             head.lineTo(tip + QPointF(14, 0));
             head.lineTo(tip + QPointF(-4, 14));
             head.closeSubpath();
             QPainterPath all = strokePath(arc, 8);
             all.addPath(head);
             p.fillPath(all.simplified(), c);
         }},
        {QStringLiteral("arrow.right"),
         [](QPainter& p, const QColor& c) {
             QPainterPath arrow;
             arrow.moveTo(12, 50);
             arrow.lineTo(86, 50);
             arrow.moveTo(58, 22);
             // The head's sides meet at the shaft's end; the round join takes the tip to 90.5.
             arrow.lineTo(86, 50);
             arrow.lineTo(58, 78);
             p.fillPath(strokePath(arrow, 9), c);
         }},
    };
    return symbols;
}

} // namespace

namespace Symbols {

bool has(const QString& name) {
    return registry().contains(name);
}

QImage image(const QString& name, int sidePx, const QColor& color) {
    const auto it = registry().constFind(name);
    // An unknown name or a side of zero or less gives a null image, so callers can pass a name
    // without asking has() first.
    if (it == registry().constEnd() || sidePx <= 0)
        return {};
    QImage img(sidePx, sidePx, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so they must be cleared before drawing on them.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(sidePx / 100.0, sidePx / 100.0);
    (*it)(p, color);
    return img;
}

QIcon icon(const QString& name, const QColor& color) {
    // Without this check an unknown name would render six null images for nothing.
    if (!has(name))
        return {};
    QIcon result;
    // Each size is drawn from the paths, so small ones are not shrunk from a large one. QIcon
    // picks the size that suits the request but does not enlarge a pixmap, so 128 px is the
    // largest it can give.
    for (int side : {16, 24, 32, 48, 64, 128})
        result.addPixmap(QPixmap::fromImage(image(name, side, color)));
    return result;
}

} // namespace Symbols
