// Recovery of damaged leftovers: a real leftover of a killed writer, then one mutation a row.
// Every whole fragment is kept in order, what was lost is said, the parser's work stays bounded
// by the file's size, and a leftover that holds a whole fragment is never deleted.
#include "WriterTestSupport.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"
#include "platform/ffmpeg/FragmentIndex.h"
#include "platform/ffmpeg/RecordingPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace WriterTestSupport;

namespace {

// The rows spell this count out in their lists {1, 2, 3, 4, 5} and {5, 4, 3, 2, 1}, and describe()
// refuses a leftover with any other number, so these have to change together.
constexpr int kFragments = 5;
// Frames of coder lead-in at the start of the media, trimmed from a finished file: the frame count
// expected is the summed fragment durations less this.
constexpr int kPriming = 1024;
const QString kFinalName = "Meeting.m4a";
const QString kPartName = ".Meeting.m4a.part";
// Ends in the same name as kFinalName; the two have to stay equal, or the direct scan looks for
// another recording's mark.
const std::string kMark = "parlotte-recording:Meeting.m4a";

// The leftover every row starts from, and where its pieces are.
struct Leftover {
    QByteArray bytes;
    qint64 moov = 0;
    // One past the last byte of the moov, so header() takes everything from byte 0 up to here.
    qint64 headerEnd = 0;
    struct Fragment {
        // File offsets: the start of the moof, the start of the mdat and one past its last byte.
        qint64 moof = 0, mdat = 0, end = 0;
        qint64 mfhd = 0, tfhd = 0, tfdt = 0, trun = 0; // offsets of these boxes
        qint64 duration = 0;                           // media time units
    };
    QList<Fragment> fragments; // 1-based in the rows: fragments[k - 1]

    QByteArray header() const { return bytes.left(headerEnd); }
    // k counts from 1, as the rows do; 0 would index before the list.
    QByteArray fragment(int k) const {
        const Fragment& f = fragments[k - 1];
        return bytes.mid(f.moof, f.end - f.moof);
    }
    // Skips the 8 bytes of size and type, so it counts on an mdat with a plain 32-bit size.
    QByteArray payload(int k) const {
        const Fragment& f = fragments[k - 1];
        return bytes.mid(f.mdat + 8, f.end - f.mdat - 8);
    }
    // The order may leave numbers out or repeat them; the removed, duplicated, swapped and
    // reversed rows are all built this way, with each fragment's bytes unchanged.
    QByteArray join(const QList<int>& order) const {
        QByteArray out = header();
        for (int k : order)
            out += fragment(k);
        return out;
    }
};

// Filled once by initTestCase(), which Qt runs before the data functions; these read the offsets
// from it, and the test functions take the expected audio from it. Nothing writes to it later.
Leftover s_leftover;

// Walks sibling boxes from one size field to the next, without going into them, and gives the
// offset of the first of the type, or -1. To look inside a box, the caller passes its offset + 8.
qint64 childAt(const QByteArray& bytes, qint64 from, qint64 end, const QByteArray& type) {
    for (qint64 at = from; at + 8 <= end;) {
        const qint64 size = qFromBigEndian<quint32>(bytes.constData() + at);
        // A size below 8 cannot even cover its own header; stopping here also keeps a size of 0
        // from looping for ever.
        if (size < 8)
            break;
        if (bytes.mid(at + 4, 4) == type)
            return at;
        at += size;
    }
    return -1;
}

// Finds the header and, for each moof, the box right after it, which is taken as its mdat. The
// start of that box also bounds the search for the moof's children. False unless every wanted box
// is there and the count is exact, since the rows patch bytes at these offsets.
bool describe(Leftover& l) {
    const QList<BoxSpan> boxes = boxesOf(l.bytes);
    for (int i = 0; i < boxes.size(); ++i) {
        if (boxes[i].type == "moov") {
            l.moov = boxes[i].offset;
            l.headerEnd = boxes[i].offset + boxes[i].size;
        }
        // A moof that is the last box has no audio after it and is not counted.
        if (boxes[i].type != "moof" || i + 1 >= boxes.size())
            continue;
        Leftover::Fragment f;
        f.moof = boxes[i].offset;
        f.mdat = boxes[i + 1].offset;
        f.end = f.mdat + boxes[i + 1].size;
        f.mfhd = childAt(l.bytes, f.moof + 8, f.mdat, "mfhd");
        const qint64 traf = childAt(l.bytes, f.moof + 8, f.mdat, "traf");
        f.tfhd = childAt(l.bytes, traf + 8, f.mdat, "tfhd");
        f.tfdt = childAt(l.bytes, traf + 8, f.mdat, "tfdt");
        f.trun = childAt(l.bytes, traf + 8, f.mdat, "trun");
        // The sample count sits after 8 bytes of box header and 4 of version and flags. Each AAC
        // sample is 1024 frames, so a count of 47 gives 48128 units.
        f.duration = qint64(qFromBigEndian<quint32>(l.bytes.constData() + f.trun + 12)) * 1024;
        if (traf < 0 || f.mfhd < 0 || f.tfhd < 0 || f.tfdt < 0 || f.trun < 0)
            return false;
        l.fragments.append(f);
    }
    return l.headerEnd > 0 && l.fragments.size() == kFragments;
}

// Takes the bytes by value: data() detaches the copy, so the shared leftover stays as it was for
// the next row. The four bytes at the offset must exist.
QByteArray withBe32(QByteArray bytes, qint64 at, quint32 value) {
    qToBigEndian(value, bytes.data() + at);
    return bytes;
}

QByteArray withByte(QByteArray bytes, qint64 at, char value) {
    bytes[at] = value;
    return bytes;
}

// The payload of the file's mdat: what a finished recording holds.
QByteArray mdatPayload(const QString& path) {
    // Gives the first mdat only; a file that cannot be opened and one without an mdat both give an
    // empty array.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    for (const BoxSpan& box : boxesOf(bytes))
        if (box.type == "mdat")
            return bytes.mid(box.offset + 8, box.size - 8);
    return {};
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& dir) {
    // Hidden is needed to see the dot names and System to see the named pipe; without them a stray
    // file would go unnoticed. Dot names sort first.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// finished leaves one plain file under the final name, and removed leaves neither name and reports
// the recording as lost. keptAside moves the bytes to a .damaged name with a notice; leftAlone
// changes nothing and says nothing.
enum class Outcome { finished, removed, keptAside, leftAlone };

// Lays a leftover as the writer does: the in-progress file, private, and the final name as
// a second link to it.
bool plant(const QString& dir, const QByteArray& bytes) {
    const QString part = dir + "/" + kPartName;
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    // Closing first puts buffered bytes into the file before it gets its mode and its second name.
    f.close();
    // The mode is set explicitly so that the umask has no say: a file others may write to would be
    // refused, as foreignLeftoversAreLeftAlone() shows.
    return ::chmod(QFile::encodeName(part).constData(), 0600) == 0 &&
           ::link(QFile::encodeName(part).constData(),
                  QFile::encodeName(dir + "/" + kFinalName).constData()) == 0;
}

} // namespace
// Lets the enum be a test data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Outcome)

class RecoveryTest : public QObject {
    Q_OBJECT
public:
    // Path of the helper program, set by main() before the tests run.
    static inline QString s_writerChild;

private slots:
    void initTestCase();
    void mutatedLeftover_data();
    void mutatedLeftover();
    void foreignLeftoversAreLeftAlone_data();
    void foreignLeftoversAreLeftAlone();
};

void RecoveryTest::initTestCase() {
    QVERIFY2(runTool("ffmpeg", {"-version"}).exitCode == 0, "ffmpeg is needed");
    QTemporaryDir dir;
    // Recorded under the same final name that plant() later gives it. Only the bytes are kept; the
    // directory goes away at the end of this function.
    s_leftover.bytes = killedWriterLeftover(s_writerChild, dir.filePath(kFinalName), kFragments);
    QVERIFY2(!s_leftover.bytes.isEmpty(), "the writer left no leftover");
    QVERIFY(describe(s_leftover));
}

// Each row gives the mutated bytes and what recovery must make of them. The columns are read by
// position, so the order and the exact types of the values have to match the declarations.
void RecoveryTest::mutatedLeftover_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QList<int>>("kept"); // fragments whose audio the finished file holds
    QTest::addColumn<int>("tornOf");      // a fragment of which a whole-sample prefix follows
    QTest::addColumn<qint64>("damaged");  // media time units said to be damaged; -1: no notice
    // The damage is at the end, where no later fragment tells its length: estimated from its
    // bytes at the kept audio's rate.
    QTest::addColumn<bool>("estimated");

    const Leftover& l = s_leftover;
    const QList<int> all{1, 2, 3, 4, 5};
    const qint64 second = l.fragments[0].duration; // every fragment holds the same
    // Removes by value, not by index: without(2) is 1, 3, 4, 5.
    auto without = [&](int k) {
        QList<int> rest = all;
        rest.removeAll(k);
        return rest;
    };
    // The return type is spelled out because the lambda would otherwise return the row by value
    // instead of by reference.
    auto row = [](const QString& name) -> QTestData& { return QTest::newRow(qPrintable(name)); };
    // A named qint64, because a bare -1 is an int and would not match the type of the damaged
    // column.
    const qint64 none = -1;

    row("intact") << l.bytes << Outcome::finished << all << 0 << none << false;
    // No audio was ever written, so nothing is kept, and the recording is reported as lost.
    row("header only: removed") << l.header() << Outcome::removed << QList<int>{} << 0 << none
                                << false;
    row("header and garbage: kept aside")
        << l.header() + QByteArray(40000, '\x5a') << Outcome::keptAside << QList<int>{} << 0 << none
        << false;
    row("truncated in the ftyp: not provably ours")
        << l.bytes.left(12) << Outcome::leftAlone << QList<int>{} << 0 << none << false;
    row("truncated in the moov: not provably ours")
        << l.bytes.left(l.headerEnd / 2) << Outcome::leftAlone << QList<int>{} << 0 << none
        << false;
    for (int k = 1; k <= kFragments; ++k) {
        const Leftover::Fragment& f = l.fragments[k - 1];
        // The fragments ahead of k, which no cut at k can touch; empty for k = 1.
        const QList<int> before = all.mid(0, k - 1);
        // Goes into the estimated column where the damage hides the fragment's own length: for the
        // last one no later decode time gives it away.
        const bool last = k == kFragments;
        // Each box of the fragment cut by the end of the file, as a crash leaves it.
        row(QString("truncated in moof %1").arg(k))
            << l.bytes.left(f.moof + 100) << (k == 1 ? Outcome::removed : Outcome::finished)
            << before << 0 << none << false;
        // Half the mdat is left, so even for k = 1 there are whole samples to finish. A cut end is
        // what a crash leaves and brings no damage notice.
        row(QString("truncated in mdat %1").arg(k))
            << l.bytes.left(f.mdat + (f.end - f.mdat) / 2) << Outcome::finished << before << k
            << none << false;
        // Header bytes of its boxes, and sizes 0, 1 and huge.
        for (const auto& [box, offset] : {std::pair{"moof", f.moof},
                                          {"mfhd", f.mfhd},
                                          {"tfhd", f.tfhd},
                                          {"tfdt", f.tfdt},
                                          {"trun", f.trun},
                                          {"mdat", f.mdat}}) {
            // Changes the second letter of the type, so that moof reads as mXof while the size
            // stays right.
            row(QString("%1 %2: type byte flipped").arg(box).arg(k))
                << withByte(l.bytes, offset + 5, 'X') << Outcome::finished << without(k) << 0
                << second << last;
            // 0 stands for a box that runs to the end of the file, 1 for a 64-bit size that
            // follows, and 0xfffffff0 reaches far past the end.
            for (quint32 size : {0u, 1u, 0xfffffff0u}) {
                // A larger mdat still holds its samples, which are kept.
                const bool stillWhole = QByteArray(box) == "mdat" && size > 8;
                // In the row of the huge mdat the last column may still be true; it is not looked
                // at when no damage is expected.
                row(QString("%1 %2: size %3").arg(box).arg(k).arg(size))
                    << withBe32(l.bytes, offset, size) << Outcome::finished
                    << (stillWhole ? all : without(k)) << 0 << (stillWhole ? none : second) << last;
            }
        }
        // A run of 2^32 - 1 samples without a table, with a stated size and with none.
        QByteArray huge =
            withBe32(withBe32(l.bytes, f.trun + 8, 0x000001), f.trun + 12, 0xffffffffu);
        // The new flags word leaves no per-sample sizes, so the count can't be checked against a
        // table. Stepping through 4294967295 samples would break the bound on work.
        row(QString("trun %1: count 0xffffffff without a table").arg(k))
            << huge << Outcome::finished << without(k) << 0 << second << last;
        // With a size of 0, all those samples together take no bytes, so a check against the
        // mdat's length alone would let them through.
        row(QString("trun %1: count 0xffffffff, default size 0").arg(k))
            << withBe32(huge, f.tfhd + 20, 0) << Outcome::finished << without(k) << 0 << second
            << last;
        // Changes the second lowest byte of the duration: 1024 (0x0400) becomes 5120 (0x1400).
        row(QString("tfhd %1: default duration byte flipped").arg(k))
            << withByte(l.bytes, f.tfhd + 18, 0x14) << Outcome::finished << without(k) << 0
            << second << last;
        // Whole fragments out of place: their own length is known.
        row(QString("mfhd %1: sequence huge").arg(k))
            << withBe32(l.bytes, f.mfhd + 12, 0x01000000u + k) << Outcome::finished << without(k)
            << 0 << second << false;
        row(QString("tfdt %1: decode time byte flipped").arg(k))
            << withByte(l.bytes, f.tfdt + 18, 0x55) << Outcome::finished << without(k) << 0
            << second << false;
        // A last fragment that is gone leaves nothing that tells of it.
        row(QString("fragment %1 removed").arg(k))
            << l.join(without(k)) << Outcome::finished << without(k) << 0 << (last ? none : second)
            << false;
        QList<int> twice = all;
        // Puts the copy right behind the original: k = 2 gives 1, 2, 2, 3, 4, 5. The audio is all
        // kept, but the copy's second is still said to be damaged.
        twice.insert(k, k);
        row(QString("fragment %1 duplicated").arg(k))
            << l.join(twice) << Outcome::finished << all << 0 << second << false;
        if (k < kFragments) {
            QList<int> swapped = all;
            // k = 2 gives 1, 3, 2, 4, 5. Once 3 is accepted, 2 comes too late and is left out; the
            // gap before 3 and the dropped 2 are the same second and count once.
            swapped.swapItemsAt(k - 1, k);
            row(QString("fragments %1 and %2 swapped").arg(k).arg(k + 1))
                << l.join(swapped) << Outcome::finished << without(k) << 0 << second << false;
        }
    }
    row("moov: size 0") << withBe32(l.bytes, l.moov, 0) << Outcome::finished << all << 0 << none
                        << false;
    // The stated end now lies one byte inside the first moof, so the first fragment has to be
    // found without trusting this size.
    row("moov: size + 1") << withBe32(l.bytes, l.moov, quint32(l.headerEnd - l.moov + 1))
                          << Outcome::finished << all << 0 << none << false;
    row("moov: size huge") << withBe32(l.bytes, l.moov, 0xfffffff0u) << Outcome::finished << all
                           << 0 << none << false;
    row("moov: type byte flipped")
        << withByte(l.bytes, l.moov + 5, 'X') << Outcome::finished << all << 0 << none << false;
    row("ftyp: size 0") << withBe32(l.bytes, 0, 0) << Outcome::finished << all << 0 << none
                        << false;
    // After 5, each of the others lies earlier in time and is dropped. The gap before 5 and those
    // four fragments are the same audio, hence four seconds and not eight.
    row("fragments reversed: the first in the file is kept")
        << l.join({5, 4, 3, 2, 1}) << Outcome::finished << QList<int>{5} << 0 << 4 * second
        << false;
}

void RecoveryTest::mutatedLeftover() {
    QFETCH(QByteArray, bytes);
    QFETCH(Outcome, outcome);
    QFETCH(QList<int>, kept);
    QFETCH(int, tornOf);
    QFETCH(qint64, damaged);
    QFETCH(bool, estimated);
    QTemporaryDir dir;
    QVERIFY(plant(dir.path(), bytes));
    const QString part = dir.filePath(kPartName);
    const QString final = dir.filePath(kFinalName);

    // Bounded: the parser counts its reads and steps, and stays within its bound.
    {
        const int fd = ::open(QFile::encodeName(part).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Scans before recovery runs, because recovery may replace, rename or remove the file.
        auto index = FragmentIndex::scan(fd, kMark);
        ::close(fd);
        // No index means the scan did not take the file for one of ours; the outcome below still
        // has to hold.
        if (index) {
            QVERIFY2(index->work <=
                         FragmentIndex::kWorkPerByte * bytes.size() + FragmentIndex::kWorkBase,
                     qPrintable(QString::number(index->work)));
            // A torn fragment counts as one more, since its whole samples are kept.
            QCOMPARE(index->fragments.size(), qsizetype(kept.size() + (tornOf ? 1 : 0)));
        }
    }

    FfmpegAssetWriterFactory factory;
    const RecoveryReport report = factory.recoverLeftovers(dir.path().toStdString());
    QStringList said;
    for (const auto& notice : report.notices)
        said << QString::fromStdString(notice.message);

    switch (outcome) {
    case Outcome::finished: {
        QCOMPARE(report.finished, std::vector<std::string>{final.toStdString()});
        // The in-progress name is gone, and no working file is left beside the result.
        QCOMPARE(entries(dir.path()), QStringList{kFinalName});
        QByteArray expected;
        for (int k : kept)
            expected += s_leftover.payload(k);
        const QByteArray payload = mdatPayload(final);
        if (tornOf) {
            // What the crash left of that fragment: its whole samples, a prefix of its audio.
            QVERIFY(payload.startsWith(expected));
            const QByteArray rest = payload.mid(expected.size());
            // Non-empty, so the torn fragment was not simply dropped, and a prefix, so none of its
            // bytes were invented or moved.
            QVERIFY(!rest.isEmpty() && s_leftover.payload(tornOf).startsWith(rest));
        } else {
            // Sizes first, for a failure message with numbers; the bytes are then compared without
            // printing them.
            QCOMPARE(payload.size(), expected.size());
            QVERIFY(payload == expected);
        }
        QVERIFY(!topLevelBoxes(final).contains("moof"));
        const Decoded d = decode(final);
        QVERIFY2(d.clean, qPrintable(d.errors));
        qint64 duration = 0;
        for (int k : kept)
            duration += s_leftover.fragments[k - 1].duration;
        // Five fragments of 48128 units would make 240640, less the lead-in 239616 frames, give or
        // take one coder frame. A torn fragment has no known length to add here.
        if (!tornOf)
            QVERIFY2(qAbs(d.frameCount() - (duration - kPriming)) <= 1024,
                     qPrintable(QString::number(d.frameCount())));
        if (damaged < 0) {
            QCOMPARE(said, QStringList{});
        } else if (!estimated) {
            // The length is known, so the whole text must match, built by the factory's own
            // function from recovered frames, damaged frames and rate.
            QCOMPARE(said,
                     QStringList{QString::fromStdString(FfmpegAssetWriterFactory::damageMessage(
                         duration - kPriming, damaged, 48000))});
        } else {
            QCOMPARE(said.size(), 1);
            const QRegularExpression form(
                "^Recovered (\\d+\\.\\d) s of an interrupted recording; (\\d+\\.\\d) s was "
                "damaged\\.$");
            const auto match = form.match(said.first());
            QVERIFY2(match.hasMatch(), qPrintable(said.first()));
            // Recovered time is rounded down to a tenth, which is 4800 frames: 191488 frames are
            // 39.89 tenths and read as 3.9.
            QCOMPARE(match.captured(1).toDouble(), std::floor((duration - kPriming) / 4800.0) / 10);
            // The damaged time was worked out from a byte count, so it may be off by up to 0.2 s.
            QVERIFY2(qAbs(match.captured(2).toDouble() - damaged / 48000.0) <= 0.2,
                     qPrintable(said.first()));
        }
        break;
    }
    case Outcome::removed:
        QCOMPARE(report.lost, std::vector<std::string>{final.toStdString()});
        QCOMPARE(entries(dir.path()), QStringList{});
        break;
    case Outcome::keptAside: {
        // Neither finished nor lost: the bytes are still there, only under another name.
        QVERIFY(report.finished.empty() && report.lost.empty());
        const QString aside = dir.filePath(".Meeting.m4a.damaged");
        QCOMPARE(entries(dir.path()), QStringList{".Meeting.m4a.damaged"});
        QVERIFY(contents(aside) == bytes);
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains("\u201C.Meeting.m4a.damaged\u201D"),
                 qPrintable(said.first()));
        break;
    }
    case Outcome::leftAlone:
        QVERIFY(report.finished.empty() && report.lost.empty() && said.isEmpty());
        // The extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(entries(dir.path()), (QStringList{kPartName, kFinalName}));
        QVERIFY(contents(part) == bytes);
        break;
    }

    // Nothing is tried again at the next start.
    const QStringList after = entries(dir.path());
    // A second pass must find nothing to do and say nothing, whatever the first one made of the
    // leftover.
    const RecoveryReport again = factory.recoverLeftovers(dir.path().toStdString());
    QVERIFY(again.finished.empty() && again.lost.empty() && again.notices.empty());
    QCOMPARE(entries(dir.path()), after);
}

void RecoveryTest::foreignLeftoversAreLeftAlone_data() {
    // Either an octal mode for the planted file or a word that selects another way of setting it
    // up.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("because");
    QTest::newRow("writable by others") << "0666"
                                        << "other users may write to it";
    QTest::newRow("writable by the group") << "0620"
                                           << "other users may write to it";
    QTest::newRow("a symbolic link") << "link"
                                     << "it is a symbolic link";
    QTest::newRow("a named pipe") << "fifo"
                                  << "it is not a regular file";
    // Only root can give a file away.
    if (::geteuid() == 0)
        QTest::newRow("another user's") << "owner"
                                        << "it belongs to another user";
}

// Only the user's own private regular files are recovered; anything else under our names stays
// byte for byte, named with the same key at every pass (the caller says it once).
void RecoveryTest::foreignLeftoversAreLeftAlone() {
    QFETCH(QString, kind);
    QFETCH(QString, because);
    // The link's target lives in a second directory, so that the pass over the first can reach it
    // only through the link.
    QTemporaryDir dir, elsewhere;
    const QString part = dir.filePath(kPartName);
    const QByteArray partPath = QFile::encodeName(part);
    if (kind == "link") {
        const QString target = elsewhere.filePath("target.m4a");
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(s_leftover.bytes) > 0);
        f.close();
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), partPath.constData()), 0);
    } else if (kind == "fifo") {
        // Opening a pipe for reading waits until a writer comes, so recovery that simply opened it
        // would hang here.
        QCOMPARE(::mkfifo(partPath.constData(), 0600), 0);
    } else {
        QVERIFY(plant(dir.path(), s_leftover.bytes));
        if (kind == "owner") {
            QCOMPARE(::chown(partPath.constData(), 65534, 65534), 0);
        } else {
            // Read in base 8, so "0620" is the mode 0620. Both names are links to one file, so
            // both get it.
            QCOMPARE(::chmod(partPath.constData(), mode_t(kind.toInt(nullptr, 8))), 0);
        }
    }
    const QStringList before = entries(dir.path());

    FfmpegAssetWriterFactory factory;
    const RecoveryReport first = factory.recoverLeftovers(dir.path().toStdString());
    const RecoveryReport second = factory.recoverLeftovers(dir.path().toStdString());
    QVERIFY(first.finished.empty() && first.lost.empty());
    QCOMPARE(first.notices.size(), std::size_t(1));
    const QString message = QString::fromStdString(first.notices.front().message);
    QVERIFY2(message.contains(kPartName) && message.contains(because), qPrintable(message));
    QVERIFY(!first.notices.front().onceKey.empty());
    QCOMPARE(second.notices.size(), std::size_t(1));
    // The same key on both passes is what lets a caller recognise a notice it has already shown.
    QCOMPARE(second.notices.front().onceKey, first.notices.front().onceKey);
    QCOMPARE(entries(dir.path()), before);
    // Reads the target itself: recovery must not have written through the link. The pipe has no
    // contents to compare, and reading it would block.
    if (kind == "link")
        QVERIFY(contents(elsewhere.filePath("target.m4a")) == s_leftover.bytes);
    else if (kind != "fifo")
        QVERIFY(contents(part) == s_leftover.bytes);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // applicationDirPath() needs the application object, so this comes after it and before the
    // tests start.
    RecoveryTest::s_writerChild = QCoreApplication::applicationDirPath() + "/writer_child";
    RecoveryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RecoveryTest.moc"
