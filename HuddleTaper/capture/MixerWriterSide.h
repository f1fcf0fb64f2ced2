#pragma once

#include "platform/AssetWriter.h"

// What the mixer needs of the writer side: whether a writer exists, a one-time setup at the
// first block, its state, and a place for mixed blocks. The engine implements it over its
// AssetWriter; tests implement it to watch the mixer. Engine queue only.
class MixerWriterSide {
public:
    virtual ~MixerWriterSide() = default;
    virtual bool hasWriter() const = 0;
    // Called once per recording, before the first block. True when a writer now exists.
    virtual bool setupWriterFromFirstMixedBlock() = 0;
    // Setup returned false: report and stop. The mixer returns right after this call, so it
    // may tear the mixer down.
    virtual void writerSetupFailed() = 0;
    virtual bool isWriting() const = 0;
    virtual bool hasInput() const = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    // On return `buffer` holds storage for the next block (one the writer is done with), or is
    // empty.
    virtual void appendSampleBuffer(PcmSampleBuffer& buffer) = 0;
};
