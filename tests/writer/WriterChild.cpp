// writer_child FINAL_PATH SECONDS: records SECONDS of test tone through the real writer as fast
// as it accepts it, prints "appended", then waits to be killed without finishing.
#include "WriterSignals.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    FfmpegAssetWriterFactory factory;
    auto writer = factory.makeWriter(argv[1]);
    if (!writer) {
        std::fprintf(stderr, "%s\n", writer.error().message.c_str());
        return 1;
    }
    auto input = (*writer)->makeInput(AudioOutputSettings{});
    (*writer)->addInput(input);
    if (!(*writer)->startWriting())
        return 1;
    (*writer)->startSessionAtSourceTime(0, WriterSignals::kRate);
    const std::int64_t total = static_cast<std::int64_t>(std::atof(argv[2]) * WriterSignals::kRate);
    for (std::int64_t f = 0; f < total; f += WriterSignals::kBlockFrames) {
        while (!input->isReadyForMoreMediaData())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        input->appendSampleBuffer(
            WriterSignals::block(WriterSignals::tone, f, WriterSignals::kBlockFrames));
    }
    std::printf("appended\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
