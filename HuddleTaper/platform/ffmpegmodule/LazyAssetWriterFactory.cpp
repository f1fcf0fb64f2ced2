/*
 * Puts off loading the FFmpeg module until a writer is requested or a folder shows leftovers to
 * recover. The public calls go through factory(), which tries the module paths in order and, under
 * the mutex, caches either the created factory or the load error. Recovery first scans the folder
 * by file name, so an ordinary start with nothing to recover loads nothing.
 */
#include "platform/ffmpegmodule/LazyAssetWriterFactory.h"

#include "platform/ffmpegmodule/FfmpegModuleEntry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr const char* kModuleName = "parlotte-ffmpeg.so";

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The writer's in-progress files are ".<name>.part"; a cheap look before loading anything.
bool holdsInProgressFile(const std::string& folder) {
    // A folder that cannot be opened counts as holding nothing, so it never causes a load.
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        for (const std::string suffix : {".part", ".unfinished"})
            if (name.size() > 1 + suffix.size() && name[0] == '.' &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
    }
    return false;
}

} // namespace

LazyAssetWriterFactory::LazyAssetWriterFactory(std::vector<std::string> modulePaths)
    : m_modulePaths(std::move(modulePaths)) {}

// The factory is released, the module is not: a finishing writer's thread may still run in it.
LazyAssetWriterFactory::~LazyAssetWriterFactory() = default;

std::vector<std::string> LazyAssetWriterFactory::defaultModulePaths() {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    // readlink adds no terminator, so its count sets the length. "/opt/app/bin/tool" then becomes
    // "/opt/app/bin".
    std::string dir(exe, std::size_t(n));
    dir.erase(dir.rfind('/'));
    return modulePathsBeside(dir);
}

std::vector<std::string> LazyAssetWriterFactory::modulePathsBeside(const std::string& binaryDir) {
    // Beside the binary in the build tree; <prefix>/lib/parlotte/ for <prefix>/bin when installed.
    return {binaryDir + "/" + kModuleName, binaryDir + "/../lib/parlotte/" + kModuleName};
}

// Takes the non-recursive mutex, so it must not be called by code that already holds it, such as
// factory().
bool LazyAssetWriterFactory::isLoaded() const {
    std::lock_guard lock(m_mutex);
    return m_factory != nullptr;
}

// The lock is held through the whole load, so threads that arrive together wait for one attempt
// and share its outcome.
Result<AssetWriterFactory*> LazyAssetWriterFactory::factory() {
    std::lock_guard lock(m_mutex);
    if (m_factory)
        return m_factory.get();
    if (m_loadError)
        return *m_loadError; // one attempt: the files do not change while we run
    std::string reasons;
    for (const std::string& path : m_modulePaths) {
        // A path that is absent or unreadable is skipped without a reason; if that goes for all of
        // them, the final message says the module was not found.
        if (::access(path.c_str(), R_OK) != 0)
            continue;
        // RTLD_NOW makes unresolved functions fail here, where the next path can still be tried,
        // rather than at a later call. RTLD_LOCAL keeps the module's symbols from resolving those
        // of libraries loaded afterwards.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            // A later failure overwrites an earlier one, so the error shows the reason for the
            // last path that failed.
            reasons = why ? why : path;
            continue;
        }
        auto create = reinterpret_cast<ParlotteCreateAssetWriterFactory>(
            ::dlsym(handle, kParlotteCreateAssetWriterFactorySymbol));
        AssetWriterFactory* made = create ? create() : nullptr;
        if (!made) {
            ::dlclose(handle);
            reasons = path + " is not the Parlotte FFmpeg module";
            continue;
        }
        m_handle = handle;
        m_factory.reset(made);
        return made;
    }
    m_loadError =
        Error{"dlopen", 0,
              "The audio encoder could not be loaded: " +
                  (reasons.empty() ? std::string(kModuleName) + " was not found" : reasons) + "."};
    return *m_loadError;
}

Result<std::unique_ptr<AssetWriter>> LazyAssetWriterFactory::makeWriter(const std::string& path) {
    auto f = factory();
    if (!f)
        return f.error();
    return (*f)->makeWriter(path);
}

std::vector<std::string>
LazyAssetWriterFactory::recoverUnfinishedRecordings(const std::string& folder) {
    std::vector<std::string> lost;
    return recoverUnfinishedRecordings(folder, lost);
}

std::vector<std::string>
LazyAssetWriterFactory::recoverUnfinishedRecordings(const std::string& folder,
                                                    std::vector<std::string>& lost) {
    // Once the module is loaded the scan would save nothing, so it is skipped. isLoaded() has
    // released the mutex by the time factory() takes it again.
    if (!isLoaded() && !holdsInProgressFile(folder))
        return {};
    auto f = factory();
    // A failed load gives an empty result and leaves lost untouched; the leftover files stay where
    // they are.
    if (!f)
        return {};
    return (*f)->recoverUnfinishedRecordings(folder, lost);
}

RecoveryReport LazyAssetWriterFactory::recoverLeftovers(const std::string& folder) {
    if (!isLoaded() && !holdsInProgressFile(folder))
        return {};
    auto f = factory();
    if (!f)
        return {};
    return (*f)->recoverLeftovers(folder);
}
