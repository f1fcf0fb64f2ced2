#pragma once

#include "platform/Services.h"

// Installs a test's own services in the process registry and puts back what was there when the
// test ends, so one test's fakes never leak into the next.
class ScopedServices {
public:
    ScopedServices() : m_saved(services()) {}
    ~ScopedServices() { services() = m_saved; }
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

    Services* operator->() { return &services(); }

private:
    Services m_saved;
};
