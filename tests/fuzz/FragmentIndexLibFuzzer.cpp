// libFuzzer entry: any input that breaks a check aborts, so the fuzzer keeps it.
#include "FragmentIndexFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failed = FragmentIndexFuzz::check(data, size);
    if (!failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        std::abort();
    }
    return 0;
}
