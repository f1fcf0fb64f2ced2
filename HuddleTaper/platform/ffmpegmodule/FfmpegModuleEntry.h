#pragma once

class AssetWriterFactory;

// The one symbol of the parlotte-ffmpeg module: a new FfmpegAssetWriterFactory, owned by the
// caller. Any thread.
extern "C" {
using ParlotteCreateAssetWriterFactory = AssetWriterFactory* (*)();
AssetWriterFactory* parlotteCreateAssetWriterFactory();
}

inline constexpr const char* kParlotteCreateAssetWriterFactorySymbol =
    "parlotteCreateAssetWriterFactory";
