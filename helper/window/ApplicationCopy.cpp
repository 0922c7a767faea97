#include "ApplicationCopy.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>

namespace orbisel {

namespace fs = std::filesystem;

namespace {

std::string describe(const fs::path& path, const std::error_code& error) {
    return path.string() + ": " + error.message();
}

// Copies one item, a directory with everything below it; on failure `failedAt` is the
// item that could not be copied.
bool copyItem(const fs::path& from, const fs::path& to, std::error_code& error, fs::path& failedAt) {
    failedAt = from;
    const fs::file_status status = fs::symlink_status(from, error);
    if (error) return false;
    switch (status.type()) {
    case fs::file_type::symlink: fs::copy_symlink(from, to, error); return !error;
    case fs::file_type::regular: fs::copy_file(from, to, fs::copy_options::none, error); return !error;
    case fs::file_type::directory: {
        if (!fs::create_directory(to, error)) {
            failedAt = to;
            if (!error) error = std::make_error_code(std::errc::file_exists);
            return false;
        }
        fs::directory_iterator it(from, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error))
            if (!copyItem(it->path(), to / it->path().filename(), error, failedAt)) return false;
        if (error) {
            failedAt = from;  // listing it failed
            return false;
        }
        failedAt = to;
        // Last, so a read-only directory could still be filled.
        fs::permissions(to, status.permissions(), error);
        return !error;
    }
    default:
        error = std::make_error_code(std::errc::not_supported);  // a device, socket or pipe
        return false;
    }
}

}  // namespace

bool moveToTrash(const fs::path& path, std::string& error) {
    QFile file(QString::fromStdString(path.string()));
    if (file.moveToTrash()) return true;
    error = path.string() + ": " + file.errorString().toStdString();
    return false;
}

std::optional<std::string> copyApplicationFolder(const fs::path& source, const fs::path& target,
                                                 const TrashFunction& trash) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) {
        // The same folder under another name: trashing it would trash the source too.
        if (fs::equivalent(source, target, error))
            return describe(target, std::make_error_code(std::errc::file_exists));
        std::string trashError;
        if (!trash(target, trashError)) return trashError;
    }

    // Hidden, beside the target, so the rename stays on one file system. (Appended piece by
    // piece: g++ 12 at -O3 warns wrongly about "." + string.)
    std::string name(1, '.');
    name += target.filename().string();
    name += ".copy-XXXXXX";
    std::string pattern = (target.parent_path() / name).string();
    if (!::mkdtemp(pattern.data())) return describe(target.parent_path(), std::error_code(errno, std::generic_category()));
    const fs::path partial = pattern;

    fs::path failedAt = source;  // until an item fails: the listing of the folder itself
    for (fs::directory_iterator it(source, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (!copyItem(it->path(), partial / it->path().filename(), error, failedAt)) break;
    if (!error) {
        const fs::perms mode = fs::status(source, error).permissions();
        failedAt = error ? source : partial;
        if (!error) fs::permissions(partial, mode, error);
    }
    if (!error) {
        failedAt = target;
        // Never over an item that appeared at the target meanwhile.
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            error = std::error_code(errno, std::generic_category());
    }
    if (!error) return std::nullopt;
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return describe(failedAt, error);
}

}  // namespace orbisel
