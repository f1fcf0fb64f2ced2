// FragmentIndex under a deterministic mutation loop over a real leftover: bytes flipped and
// set, header fields set to edge values, fragments cut, repeated, dropped and swapped. The
// loop is bounded by its count; every input must pass FragmentIndexFuzz::check.
#include "FragmentIndexFuzz.h"
#include "writer/WriterTestSupport.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

constexpr int kIterations = 20000;

// xorshift64*: the same sequence on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 2685821657736338717ull;
    }
    qsizetype below(qsizetype n) { return n > 0 ? qsizetype(next() % std::uint64_t(n)) : 0; }

private:
    std::uint64_t m_state;
};

// Offsets of every box header, down into moov, moof and traf, where a mutation does the most.
QList<qsizetype> boxOffsets(const QByteArray& bytes) {
    QList<qsizetype> offsets;
    std::function<void(qsizetype, qsizetype)> walk = [&](qsizetype from, qsizetype end) {
        for (qsizetype at = from; at + 8 <= end;) {
            const qsizetype size = qFromBigEndian<quint32>(bytes.constData() + at);
            if (size < 8 || size > end - at)
                return;
            offsets << at;
            const QByteArray type = bytes.mid(at + 4, 4);
            if (type == "moov" || type == "moof" || type == "traf" || type == "trak" ||
                type == "mdia" || type == "minf" || type == "stbl" || type == "mvex")
                walk(at + 8, at + size);
            at += size;
        }
    };
    walk(0, bytes.size());
    return offsets;
}

QByteArray mutated(const QByteArray& base, const QList<WriterTestSupport::BoxSpan>& fragments,
                   const QList<qsizetype>& boxes, Random& random) {
    QByteArray bytes = base;
    static constexpr quint32 kEdges[] = {0, 1, 7, 8, 9, 0x7fffffff, 0xffffffff, 0xfffffff0};
    const int count = 1 + int(random.below(4));
    for (int i = 0; i < count && !bytes.isEmpty(); ++i) {
        switch (random.below(8)) {
        case 0: // a bit
            bytes[random.below(bytes.size())] ^= char(1 << random.below(8));
            break;
        case 1: // a byte of a box header or the field after it
        {
            const qsizetype at = boxes[random.below(boxes.size())] + random.below(24);
            if (at < bytes.size())
                bytes[at] = char(random.next());
            break;
        }
        case 2: // a 32-bit field at a box header, set to an edge value
        {
            const qsizetype at = boxes[random.below(boxes.size())] + 4 * random.below(6);
            if (at + 4 <= bytes.size())
                qToBigEndian(kEdges[random.below(std::size(kEdges))], bytes.data() + at);
            break;
        }
        case 3: // cut anywhere
            bytes.truncate(random.below(bytes.size()));
            break;
        case 4: // a fragment repeated
        case 5: // a fragment dropped
        case 6: // a fragment moved elsewhere
        {
            const auto& f = fragments[random.below(fragments.size())];
            if (f.offset + f.size > bytes.size())
                break;
            const QByteArray piece = bytes.mid(f.offset, f.size);
            const qint64 choice = random.below(3);
            if (choice != 0)
                bytes.remove(f.offset, f.size);
            if (choice != 1) {
                const auto& to = fragments[random.below(fragments.size())];
                bytes.insert(std::min<qsizetype>(to.offset, bytes.size()), piece);
            }
            break;
        }
        default: // garbage inserted
            bytes.insert(random.below(bytes.size()), QByteArray(1 + random.below(64), char(0x6d)));
            break;
        }
    }
    return bytes;
}

} // namespace

class FragmentIndexFuzzTest : public QObject {
    Q_OBJECT
private slots:
    void mutationsKeepTheInvariants();
};

void FragmentIndexFuzzTest::mutationsKeepTheInvariants() {
    QTemporaryDir dir;
    const QByteArray leftover = WriterTestSupport::killedWriterLeftover(
        QStringLiteral(WRITER_CHILD_PATH), dir.filePath("Meeting.m4a"), 5);
    QVERIFY2(!leftover.isEmpty(), "the writer left no leftover");
    const QString intact = QString::fromStdString(FragmentIndexFuzz::check(
        reinterpret_cast<const std::uint8_t*>(leftover.constData()), leftover.size()));
    QVERIFY2(intact.isEmpty(), qPrintable(intact));

    // Whole fragments (a moof and the mdat after it) and every box header.
    QList<WriterTestSupport::BoxSpan> fragments;
    const auto top = WriterTestSupport::boxesOf(leftover);
    for (int i = 0; i + 1 < top.size(); ++i)
        if (top[i].type == "moof")
            fragments.append({"frag", top[i].offset, top[i].size + top[i + 1].size});
    QCOMPARE(fragments.size(), 5);
    const QList<qsizetype> boxes = boxOffsets(leftover);

    Random random(0x5eed);
    for (int i = 0; i < kIterations; ++i) {
        const QByteArray input = mutated(leftover, fragments, boxes, random);
        const std::string failed = FragmentIndexFuzz::check(
            reinterpret_cast<const std::uint8_t*>(input.constData()), std::size_t(input.size()));
        QVERIFY2(
            failed.empty(),
            qPrintable(QString("iteration %1: %2").arg(i).arg(QString::fromStdString(failed))));
    }
}

QTEST_GUILESS_MAIN(FragmentIndexFuzzTest)
#include "tst_fragmentindex_fuzz.moc"
