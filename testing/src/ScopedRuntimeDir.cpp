/*
 * Creates a unique directory under /tmp with mkdtemp, which makes it mode 0700, and points
 * XDG_RUNTIME_DIR at it. The destructor undoes both.
 */
#include "orbisel/testing/ScopedRuntimeDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace orbisel::testing {

ScopedRuntimeDir::ScopedRuntimeDir() {
    std::string pattern = "/tmp/orbisel-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Records whether the variable was set at all, so the destructor unsets it rather than setting
    // an empty value.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    // Tests may have taken permissions away inside; give them back so everything goes.
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinks are neither followed nor changed, so only real directories inside the tree get
        // owner rwx back before remove_all.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

}  // namespace orbisel::testing
