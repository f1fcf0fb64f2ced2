#pragma once

#include "platform/AudioBuffer.h"

#include <cstddef>

// A delivered buffer without owning its bytes: what the mixer reads. data is null when the
// buffer had none; description null when it had none.
struct AudioBufferView {
    double presentationTimeSeconds = 0;
    const AudioStreamDescription* description = nullptr;
    const std::byte* data = nullptr;
    std::size_t size = 0;

    static AudioBufferView of(const AudioBuffer& buffer) {
        AudioBufferView v;
        v.presentationTimeSeconds = buffer.presentationTimeSeconds;
        v.description = buffer.description ? &*buffer.description : nullptr;
        if (buffer.data) {
            v.data = buffer.data->data();
            v.size = buffer.data->size();
            if (!v.data)
                v.data = reinterpret_cast<const std::byte*>(""); // present but empty
        }
        return v;
    }
};
