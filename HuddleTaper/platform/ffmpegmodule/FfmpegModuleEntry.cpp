/*
 * Exports one unmangled function that hands the caller a new FFmpeg writer factory.
 */
#include "platform/ffmpegmodule/FfmpegModuleEntry.h"

#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"

extern "C" __attribute__((visibility("default"))) AssetWriterFactory*
parlotteCreateAssetWriterFactory() {
    return new FfmpegAssetWriterFactory();
}
