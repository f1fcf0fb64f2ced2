/*
 * Exercises a queue that carries audio buffers from a pushing side to a reading side, with one
 * limit in bytes and one in number of buffers. Each test pushes buffers, looks at the oldest one
 * through front() and releases it with pop(), comparing contents before the pop. pendingFrames()
 * and droppedCount() show what is waiting and what was refused. The first three tests stay on one
 * thread; the last one pushes from a second thread while the test's own thread reads.
 */
#include "MixerTestSupport.h"
#include "capture/FragmentInbox.h"
#include "support/CountingAllocator.h"

#include <QTest>

#include <thread>

using namespace mixertest;

class TestFragmentInbox : public QObject {
    Q_OBJECT

private slots:
    void keepsEachBufferWhole_data();
    void keepsEachBufferWhole();
    void fullInboxDropsAndRecovers();
    void pushAllocatesNothing();
    void oneProducerOneConsumer();
};

void TestFragmentInbox::keepsEachBufferWhole_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("stereo floats") << "stereo";
    QTest::newRow("no data") << "no data";
    QTest::newRow("empty data") << "empty";
    QTest::newRow("no description") << "no description";
    QTest::newRow("server lost") << "lost";
}

// What goes in comes out: time, description, bytes, whether data was present, the loss mark.
// Past the ring's end several times, so a buffer that would straddle it is moved to its start.
void TestFragmentInbox::keepsEachBufferWhole() {
    QFETCH(QString, kind);
    FragmentInbox inbox(10000, 4); // room for one 1000-frame stereo buffer at a time
    for (int round = 0; round < 12; ++round) {
        // Within a round the values rise to 1999 at most, and rounds are 10000 apart, so bytes
        // left from an earlier round cannot pass the comparison below.
        AudioBuffer b = floatBuffer(round * 0.5, 1000, 2, [round](std::int64_t f, int c) {
            return float(round * 10000 + f * 2 + c);
        });
        if (kind == "no data")
            b.data.reset();
        // Unlike reset() above, this leaves a present but empty block of data, which must come out
        // with a non-null pointer.
        if (kind == "empty")
            b.data.emplace();
        if (kind == "no description")
            b.description.reset();
        if (kind == "lost")
            b.serverLostSince = std::chrono::system_clock::time_point(std::chrono::seconds(round));
        QVERIFY(inbox.push(b));
        // Frames are counted only when there are both bytes and a description; "no description"
        // gives 0 although its bytes are stored.
        QCOMPARE(inbox.pendingFrames(),
                 std::int64_t(kind == "stereo" || kind == "lost" ? 1000 : 0));
        const auto f = inbox.front();
        QVERIFY(f);
        QCOMPARE(f->view.presentationTimeSeconds, round * 0.5);
        QCOMPARE(f->view.description != nullptr, b.description.has_value());
        QCOMPARE(f->view.data != nullptr, b.data.has_value());
        QCOMPARE(f->serverLostSince, b.serverLostSince);
        if (kind == "stereo") {
            QCOMPARE(f->frameCount, std::int64_t(1000));
            // 1000 frames of 2 channels at 4 bytes each.
            QCOMPARE(f->view.size, std::size_t(8000));
            QVERIFY(std::memcmp(f->view.data, b.data->data(), 8000) == 0);
        }
        inbox.pop();
        QVERIFY(!inbox.front());
        QCOMPARE(inbox.pendingFrames(), std::int64_t(0));
    }
    QCOMPARE(inbox.droppedCount(), std::uint64_t(0));
}

void TestFragmentInbox::fullInboxDropsAndRecovers() {
    // A hundred slots for three buffers or so, so only the bytes can run out here.
    FragmentInbox bytesBound(20000, 100);
    QVERIFY(bytesBound.push(constant(0.0, 1000, 0.1f)));
    QVERIFY(bytesBound.push(constant(0.1, 1000, 0.2f)));
    QVERIFY(!bytesBound.push(constant(0.2, 1000, 0.3f))); // 24000 bytes > 20000
    QVERIFY(!bytesBound.push(constant(0.2, 3000, 0.3f))); // larger than the whole ring
    QCOMPARE(bytesBound.droppedCount(), std::uint64_t(2));
    QCOMPARE(bytesBound.pendingFrames(), std::int64_t(2000)); // what was dropped is not waiting
    bytesBound.pop();
    // The waiting buffer leaves too little room behind it (4000 bytes), so this one needs the 8000
    // that pop() just freed at the start.
    QVERIFY(bytesBound.push(constant(0.3, 1000, 0.4f)));
    QCOMPARE(bytesBound.pendingFrames(), std::int64_t(2000));
    QCOMPARE(bytesBound.front()->view.presentationTimeSeconds, 0.1);

    // The reverse case: a megabyte for 10-frame buffers, so the two slots run out first.
    FragmentInbox headersBound(1 << 20, 2);
    QVERIFY(headersBound.push(constant(0.0, 10, 0.1f)));
    QVERIFY(headersBound.push(constant(0.1, 10, 0.1f)));
    QVERIFY(!headersBound.push(constant(0.2, 10, 0.1f)));
    headersBound.pop();
    QVERIFY(headersBound.push(constant(0.3, 10, 0.1f)));
}

void TestFragmentInbox::pushAllocatesNothing() {
    FragmentInbox inbox(1 << 20, 64);
    AudioBuffer b = constant(1.0, 4800, 0.25f);
    b.serverLostSince = std::chrono::system_clock::now();
    // Counted from here because building the inbox and the buffer may allocate; only push, front
    // and pop may not.
    const std::size_t before = countingallocator::allocations();
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(inbox.push(b));
        QVERIFY(inbox.front());
        inbox.pop();
    }
    QCOMPARE(countingallocator::allocations() - before, std::size_t(0));
}

// A producer thread pushing as fast as it can against a consumer: every buffer that was not
// dropped arrives once, in order, with its bytes.
void TestFragmentInbox::oneProducerOneConsumer() {
    // Either limit can be hit: eleven of the largest buffers (700 frames, 5600 bytes) fill the
    // bytes, while short ones run out of the 32 slots first.
    FragmentInbox inbox(64 * 1024, 32);
    constexpr int kBuffers = 20000;
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < kBuffers; ++i) {
            const std::int64_t frames = 1 + i % 700;
            if (inbox.push(floatBuffer(i, frames, 2,
                                       [i](std::int64_t f, int c) { return float(i + f + c); })))
                ++pushed;
        }
    });
    int received = 0;
    double last = -1;
    bool producing = true;
    while (producing || inbox.front()) {
        // The producer raises its count after push() has returned, so the sum reaches 20000 only
        // once the last buffer is in or refused. An empty inbox alone proves nothing, as the
        // consumer may just be faster. After this the loop only drains what is left.
        if (producing && pushed.load() + int(inbox.droppedCount()) == kBuffers)
            producing = false;
        const auto f = inbox.front();
        if (!f) {
            std::this_thread::yield();
            continue;
        }
        const double i = f->view.presentationTimeSeconds;
        // The time is the buffer's index. Dropped buffers leave gaps, but a repeated or reordered
        // one would not be greater than the last.
        QVERIFY(i > last);
        last = i;
        QCOMPARE(f->frameCount, std::int64_t(1 + int(i) % 700));
        const float* samples = reinterpret_cast<const float*>(f->view.data);
        QCOMPARE(samples[0], float(i));
        // Last frame, second channel: i + (frameCount - 1) + 1. For i = 5 there are 6 frames, so
        // samples[11] holds 11.
        QCOMPARE(samples[2 * (f->frameCount - 1) + 1], float(i + f->frameCount));
        inbox.pop();
        ++received;
    }
    producer.join();
    QCOMPARE(received, pushed.load());
    QCOMPARE(std::uint64_t(received) + inbox.droppedCount(), std::uint64_t(kBuffers));
}

QTEST_APPLESS_MAIN(TestFragmentInbox)
#include "tst_fragmentinbox.moc"
