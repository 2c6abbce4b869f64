/*
 * Keeps the one current backend in a file-level pointer; CurrentBackend throws std::logic_error
 * while none is set.
 */
#include "ui/Backend.h"

#include <stdexcept>

namespace ui {
namespace {
Backend* current = nullptr;
}

Backend& CurrentBackend() {
    if (!current) throw std::logic_error("no dialog backend is set");
    return *current;
}

Backend* SetBackend(Backend* backend) {
    Backend* previous = current;
    current = backend;
    return previous;
}

}  // namespace ui
