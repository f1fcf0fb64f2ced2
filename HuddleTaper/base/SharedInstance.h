#pragma once

#include <QtGlobal>

// The process-wide instance of T that the composition root built and installed. Reading it
// before it was installed is a wiring fault, never something to paper over with a default:
// it stops the process with the type's name. Main thread.
template <class T> class SharedInstance {
public:
    static T& get(const char* typeName) {
        T* instance = slot();
        if (!instance)
            qFatal("%s::shared() was used before the composition root installed it", typeName);
        return *instance;
    }
    static void install(T* instance) { slot() = instance; }
    static bool isInstalled() { return slot() != nullptr; }

private:
    static T*& slot() {
        static T* instance = nullptr;
        return instance;
    }
};
